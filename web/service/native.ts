// The native file-system, path and dialog services the features use: every
// command they send to the shell is built here. Relative paths name a place
// below a base folder; paths without a base are absolute. The system open action
// lives apart, in `systemOpen`, which is loaded only on its first use.
import { answerBytes, invokeNative } from "./nativeBridge";

// One entry of a folder listing.
export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

// The base folders the features use, by the bridge's number for each.
const BASE_DIRS = { appData: 14 } as const;
export type BaseDir = keyof typeof BASE_DIRS;

function placed(path: string, base: BaseDir | undefined, options: Record<string, unknown> = {}): Record<string, unknown> {
  return base === undefined ? { path } : { path, options: { baseDir: BASE_DIRS[base], ...options } };
}

function bytesOf(answer: unknown): Uint8Array {
  const bytes = answerBytes(answer);
  if (!bytes) throw new Error("unexpected answer to a file read");
  return bytes;
}

export function appDataDir(): Promise<string> {
  return invokeNative<string>("plugin:path|resolve_directory", { directory: BASE_DIRS.appData });
}

export function listDir(path: string, base?: BaseDir): Promise<DirEntry[]> {
  return invokeNative<DirEntry[]>("plugin:fs|read_dir", placed(path, base));
}

export async function readFile(path: string): Promise<Uint8Array> {
  return bytesOf(await invokeNative<unknown>("plugin:fs|read_file", { path }));
}

// Non-fatal decoding: invalid sequences become U+FFFD; a leading BOM is dropped.
export async function readTextFile(path: string, base?: BaseDir): Promise<string> {
  return new TextDecoder("utf-8").decode(bytesOf(await invokeNative<unknown>("plugin:fs|read_text_file", placed(path, base))));
}

// Creates the folder and any missing parents; an existing folder is fine.
export async function createDir(path: string, base: BaseDir): Promise<void> {
  await invokeNative("plugin:fs|mkdir", placed(path, base, { recursive: true }));
}

// Replaces the file's content. The text crosses the bridge as its UTF-8 bytes,
// the path and options as headers.
export async function writeTextFile(path: string, text: string, base: BaseDir): Promise<void> {
  await invokeNative("plugin:fs|write_text_file", new TextEncoder().encode(text), {
    headers: {
      path: encodeURIComponent(path),
      options: JSON.stringify({ baseDir: BASE_DIRS[base] }),
    },
  });
}

// The one folder chosen in the native chooser, or null when the user cancelled or
// the chooser answered with anything but a single non-empty path.
export async function chooseFolder(title: string): Promise<string | null> {
  const answer = await invokeNative<unknown>("plugin:dialog|open", { options: { directory: true, title } });
  return typeof answer === "string" && answer !== "" ? answer : null;
}
