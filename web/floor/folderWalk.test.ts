import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chooseNativeFolder, folderNameOf, walkFolder, webRelativePath } from "./folderWalk";

// A bridge over the real file system that refuses hidden path components the way
// the shell's file-access scope does, and lists folders in name order.
function fsBridge(chooserAnswer: unknown = null) {
  const calls: string[] = [];
  const refuseHidden = (path: string) => {
    if (path.split("/").some((c) => c.startsWith("."))) throw `forbidden path: ${path}`;
  };
  const invoke = vi.fn(async (command: string, args?: unknown) => {
    const { path } = (args ?? {}) as { path: string };
    calls.push(`${command} ${path ?? ""}`.trim());
    switch (command) {
      case "plugin:dialog|open":
        return chooserAnswer;
      case "plugin:fs|read_dir":
        refuseHidden(path);
        try {
          return readdirSync(path, { withFileTypes: true })
            .sort((a, b) => (a.name < b.name ? -1 : 1))
            .map((e) => ({ name: e.name, isDirectory: e.isDirectory(), isFile: e.isFile(), isSymlink: e.isSymbolicLink() }));
        } catch (e) {
          throw String(e);
        }
      case "plugin:fs|read_file": {
        refuseHidden(path);
        let data: Buffer;
        try {
          data = readFileSync(path);
        } catch (e) {
          throw String(e);
        }
        return data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
      }
      default:
        throw `Command ${command} not found`;
    }
  });
  window.nativeBridge = { invoke: invoke as never };
  return { calls, invoke };
}

let root: string;
const text = (b: Uint8Array) => new TextDecoder().decode(b);

beforeEach(() => {
  root = join(mkdtempSync(join(tmpdir(), "floor-walk-")), "Project");
  mkdirSync(join(root, "b", "deep"), { recursive: true });
  writeFileSync(join(root, "a.st"), "top");
  writeFileSync(join(root, "b", "deep", "x.xml"), "deepest");
  writeFileSync(join(root, "b", "y.st"), "nested");
  writeFileSync(join(root, "c.bin"), Buffer.from([0, 255, 10]));
  writeFileSync(join(root, "b", ".secret"), "hidden");
  symlinkSync(join(root, "missing"), join(root, "broken-link"));
});

afterEach(() => {
  rmSync(join(root, ".."), { recursive: true, force: true });
  delete window.nativeBridge;
});

describe("walkFolder", () => {
  it("reads depth first in listing order, relative paths without the folder's name, skipping unreadable and hidden files", async () => {
    const { calls } = fsBridge();
    const files = await walkFolder(root);
    expect(files.map((f) => f.path)).toEqual(["a.st", "b/deep/x.xml", "b/y.st", "c.bin"]);
    expect(files.map((f) => text(f.bytes))).toEqual(["top", "deepest", "nested", "\0\uFFFD\n"]);
    expect([...files[3].bytes]).toEqual([0, 255, 10]);
    expect(files.every((f) => f.type === undefined)).toBe(true);
    // The unreadable link and the hidden file were tried and dropped without failing the walk.
    expect(calls).toContain(`plugin:fs|read_file ${root}/broken-link`);
    expect(calls).toContain(`plugin:fs|read_file ${root}/b/.secret`);
  });

  it("fails as a whole when a hidden folder cannot be listed", async () => {
    mkdirSync(join(root, "b", ".git"));
    writeFileSync(join(root, "b", ".git", "HEAD"), "ref");
    fsBridge();
    await expect(walkFolder(root)).rejects.toMatch(/^forbidden path: .*\/b\/\.git$/);
  });

  it("fails without a bridge", async () => {
    await expect(walkFolder(root)).rejects.toThrow();
    await expect(chooseNativeFolder()).rejects.toThrow();
  });
});

describe("chooseNativeFolder", () => {
  it.each([
    ["/home/u/Project", "/home/u/Project"],
    [null, null],
    [["/a", "/b"], null],
    ["", null],
  ])("answer %j gives %j", async (answer, expected) => {
    const { invoke } = fsBridge(answer);
    await expect(chooseNativeFolder()).resolves.toBe(expected);
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|open", {
      options: { directory: true, title: "Select Project Folder" },
    });
  });
});

describe("names", () => {
  it.each([
    ["/home/u/Project", "Project"],
    ["C:\\work\\Line 3", "Line 3"],
    ["/home/u/Project/", ""],
  ])("folderNameOf(%j) = %j", (path, name) => {
    expect(folderNameOf(path)).toBe(name);
  });

  it("drops the picked folder's own name from the web picker's paths", () => {
    const file = (name: string, rel: string) => {
      const f = new File(["x"], name);
      Object.defineProperty(f, "webkitRelativePath", { value: rel });
      return f;
    };
    expect(webRelativePath(file("b", "Project/a/b"))).toBe("a/b");
    expect(webRelativePath(file("top.st", "Project/top.st"))).toBe("top.st");
    expect(webRelativePath(file("loose.st", ""))).toBe("loose.st");
  });
});
