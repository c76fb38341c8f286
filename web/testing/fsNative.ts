// Test support: a stand-in for `service/native` over the real file system, with
// the shell's refusal of any path component that begins with ".". Paths with a
// base lie below `fsPlaces.appData`; folders are listed in name order. Every
// call is logged as "<function> <path>".
//
// Use it in a test file with
//   vi.mock("../service/native", async () => (await import("./fsNative")).fsNative());
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type * as Native from "../service/native";

export const fsPlaces = { appData: "" };
export const fsCalls: string[] = [];

function resolve(path: string, base: Native.BaseDir | undefined): string {
  if (path.split("/").some((part) => part.startsWith("."))) {
    throw `forbidden path: ${base ? join(fsPlaces.appData, path) : path}`;
  }
  return base ? join(fsPlaces.appData, path) : path;
}

// Node's failures become bare texts, as the shell's do.
function bare<T>(work: () => T): T {
  try {
    return work();
  } catch (failure) {
    throw typeof failure === "string" ? failure : String(failure);
  }
}

export function fsNative(): typeof Native {
  const logged =
    <A extends unknown[], R>(name: string, work: (path: string, ...rest: A) => R) =>
    async (path: string, ...rest: A): Promise<R> => {
      fsCalls.push(`${name} ${path}`);
      return bare(() => work(path, ...rest));
    };
  return {
    appDataDir: vi.fn(async () => {
      fsCalls.push("appDataDir");
      return fsPlaces.appData;
    }),
    listDir: vi.fn(
      logged("listDir", (path: string, base?: Native.BaseDir) =>
        readdirSync(resolve(path, base), { withFileTypes: true })
          .sort((a, b) => (a.name < b.name ? -1 : 1))
          .map((e) => ({ name: e.name, isDirectory: e.isDirectory(), isFile: e.isFile(), isSymlink: e.isSymbolicLink() })),
      ),
    ),
    readFile: vi.fn(logged("readFile", (path: string) => new Uint8Array(readFileSync(resolve(path, undefined))))),
    readTextFile: vi.fn(
      logged("readTextFile", (path: string, base?: Native.BaseDir) => new TextDecoder().decode(readFileSync(resolve(path, base)))),
    ),
    createDir: vi.fn(
      logged("createDir", (path: string, base: Native.BaseDir) => {
        mkdirSync(resolve(path, base), { recursive: true });
      }),
    ),
    writeTextFile: vi.fn(
      logged("writeTextFile", (path: string, text: string, base: Native.BaseDir) => writeFileSync(resolve(path, base), text)),
    ),
    chooseFolder: vi.fn(async () => null),
  };
}
