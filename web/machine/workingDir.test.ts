import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  assertComponentId,
  readWorkingFiles,
  safeName,
  workingDirPath,
  writeWorkingProgram,
} from "./workingDir";

// A stand-in for the shell's file-system and path services over a real folder,
// with the shell's refusal of any path component that begins with ".".
function installFsBridge(appData: string) {
  const calls: string[] = [];
  const resolve = (rel: string) => {
    if (rel.split("/").some((part) => part.startsWith("."))) throw `forbidden path: ${join(appData, rel)}`;
    return join(appData, rel);
  };
  const invoke = async (command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
    calls.push(command);
    const a = args as { path: string; options: { baseDir: number; recursive?: boolean } };
    switch (command) {
      case "plugin:path|resolve_directory":
        return appData;
      case "plugin:fs|mkdir":
        if (a.options.baseDir !== 14 || a.options.recursive !== true) throw "bad mkdir options";
        mkdirSync(resolve(a.path), { recursive: true });
        return null;
      case "plugin:fs|write_text_file": {
        const headers = options!.headers!;
        if (JSON.stringify(JSON.parse(headers.options)) !== '{"baseDir":14}') throw "bad write options";
        try {
          writeFileSync(resolve(decodeURIComponent(headers.path)), args as Uint8Array);
        } catch (e) {
          throw String(e);
        }
        return null;
      }
      case "plugin:fs|read_dir":
        try {
          return readdirSync(resolve(a.path), { withFileTypes: true }).map((d) => ({
            name: d.name,
            isDirectory: d.isDirectory(),
            isFile: d.isFile(),
            isSymlink: d.isSymbolicLink(),
          }));
        } catch (e) {
          throw String(e);
        }
      case "plugin:fs|read_text_file": {
        const bytes = readFileSync(resolve(a.path));
        return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
      }
      default:
        throw `Command ${command} not found`;
    }
  };
  window.nativeBridge = { invoke: invoke as never };
  return calls;
}

const ID = "0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4";
const UPPER_ID = "0F8E2B1C-3D4A-4B5C-8D6E-7F8091A2B3C4";

describe("safeName", () => {
  it.each([
    ["Main PLC #1", "Main_PLC__1"],
    ["a/../b", "a____b"],
    ["é", "_"],
    ["😀", "__"],
    ["", ""],
    ["Keep_this-One9", "Keep_this-One9"],
    ["  tabs\tand\nbreaks ", "__tabs_and_breaks_"],
  ])("%j -> %j", (name, cleaned) => {
    expect(safeName(name)).toBe(cleaned);
  });
});

describe("assertComponentId", () => {
  it.each([ID, UPPER_ID, "aBcDeF01-2345-6789-abcd-EF0123456789"])("accepts %s unchanged", (id) => {
    expect(assertComponentId(id)).toBe(id);
  });

  it.each([
    ["35 characters", ID.slice(1)],
    ["37 characters", ID + "0"],
    ["braces", `{${ID}}`],
    ["trailing line break", ID + "\n"],
    ["leading blank", " " + ID],
    ["non-hex letter", ID.replace("0f", "0g")],
    ["groups in other lengths", "0f8e2b1c3-d4a-4b5c-8d6e-7f8091a2b3c4"],
    ["path traversal", "../../etc/passwd"],
    ["empty", ""],
  ])("refuses %s", (_label, id) => {
    expect(() => assertComponentId(id)).toThrow("Invalid component ID");
  });
});

describe("working directories over the file-system bridge", () => {
  let appData: string;
  let calls: string[];
  const dirOf = (name: string, id = ID) => join(appData, "working", `${safeName(name)}-${id}`);

  beforeEach(() => {
    appData = mkdtempSync(join(tmpdir(), "hf-appdata-"));
    calls = installFsBridge(appData);
  });
  afterEach(() => {
    rmSync(appData, { recursive: true, force: true });
    delete window.nativeBridge;
  });

  it("writes program.st, replaces it on a second download and leaves other files alone", async () => {
    const first = await writeWorkingProgram("Main PLC #1", UPPER_ID, "first\n");
    writeFileSync(join(dirOf("Main PLC #1", UPPER_ID), "notes.txt"), "mine");
    const second = await writeWorkingProgram("Main PLC #1", UPPER_ID, "— second\n");

    expect(first).toBe(`${appData}/working/Main_PLC__1-${UPPER_ID}/program.st`);
    expect(second).toBe(first);
    expect(readFileSync(first, "utf8")).toBe("— second\n");
    expect(readFileSync(join(dirOf("Main PLC #1", UPPER_ID), "notes.txt"), "utf8")).toBe("mine");
  });

  it("builds the directory path without touching the disk; an empty name gives '-' + id", async () => {
    const path = await workingDirPath("", ID);
    expect(path).toBe(`${appData}/working/-${ID}`);
    expect(() => statSync(path)).toThrow();
  });

  it("checks the id before any file command, but after asking for the folder in workingDirPath", async () => {
    await expect(writeWorkingProgram("x", "../evil", "t")).rejects.toThrow("Invalid component ID");
    await expect(readWorkingFiles("x", ID + "\n")).rejects.toThrow("Invalid component ID");
    expect(calls).toEqual([]);
    await expect(workingDirPath("x", "nope")).rejects.toThrow("Invalid component ID");
    expect(calls).toEqual(["plugin:path|resolve_directory"]);
  });

  it("reads nested files depth first in listing order, with paths relative to the directory", async () => {
    const dir = dirOf("Cell");
    mkdirSync(join(dir, "src", "deep"), { recursive: true });
    mkdirSync(join(dir, "empty"));
    writeFileSync(join(dir, "a.st"), "A");
    writeFileSync(join(dir, "src", "b.st"), "B");
    writeFileSync(join(dir, "src", "deep", "c.st"), "C");
    writeFileSync(join(dir, "z.st"), "Z");

    const listingOrder = (sub: string) => readdirSync(join(dir, sub));
    const expected: string[] = [];
    const walk = (sub: string) => {
      for (const name of listingOrder(sub)) {
        const rel = sub ? `${sub}/${name}` : name;
        if (statSync(join(dir, rel)).isDirectory()) walk(rel);
        else expected.push(rel);
      }
    };
    walk("");

    const files = await readWorkingFiles("Cell", ID);
    expect(files.map((f) => f.path)).toEqual(expected);
    expect([...expected].sort()).toEqual(["a.st", "src/b.st", "src/deep/c.st", "z.st"]);
    expect(Object.fromEntries(files.map((f) => [f.path, f.content]))["src/deep/c.st"]).toBe("C");
  });

  it("gives an empty list for an empty directory and fails for one never created", async () => {
    mkdirSync(dirOf("Empty"), { recursive: true });
    await expect(readWorkingFiles("Empty", ID)).resolves.toEqual([]);
    await expect(readWorkingFiles("Never", ID)).rejects.toMatch(/ENOENT/);
  });

  it("decodes invalid UTF-8 with U+FFFD and drops a leading byte-order mark", async () => {
    const dir = dirOf("Bytes");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "bad.st"), Uint8Array.from([0x61, 0xff, 0x62, 0xc3]));
    writeFileSync(join(dir, "bom.st"), Uint8Array.from([0xef, 0xbb, 0xbf, 0x68, 0xc3, 0xa9]));
    const files = Object.fromEntries((await readWorkingFiles("Bytes", ID)).map((f) => [f.path, f.content]));
    expect(files["bad.st"]).toBe("a\uFFFDb\uFFFD");
    expect(files["bom.st"]).toBe("hé");
  });

  it("leaves hidden entries out instead of failing on the shell's refusal", async () => {
    const dir = dirOf("Hidden");
    mkdirSync(join(dir, ".git"), { recursive: true });
    writeFileSync(join(dir, ".git", "HEAD"), "x");
    writeFileSync(join(dir, ".program.st.swp"), "x");
    writeFileSync(join(dir, "program.st"), "P");
    await expect(readWorkingFiles("Hidden", ID)).resolves.toEqual([{ path: "program.st", content: "P" }]);
  });

  it("fails the whole read when one file cannot be read", async () => {
    const dir = dirOf("Broken");
    mkdirSync(join(dir, "sub"), { recursive: true });
    writeFileSync(join(dir, "ok.st"), "ok");
    // The second entry's read fails after the first succeeded: no partial list.
    window.nativeBridge = {
      invoke: (async (command: string, args: { path: string }) => {
        if (command === "plugin:fs|read_dir") {
          return [
            { name: "ok.st", isDirectory: false, isFile: true, isSymlink: false },
            { name: "sub", isDirectory: false, isFile: true, isSymlink: false },
          ];
        }
        if (command === "plugin:fs|read_text_file") {
          if (args.path.endsWith("/sub")) throw "failed to read file";
          return new TextEncoder().encode("ok").buffer;
        }
        throw "unexpected";
      }) as never,
    };
    await expect(readWorkingFiles("Broken", ID)).rejects.toBe("failed to read file");
  });
});
