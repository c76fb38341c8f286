import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createHash } from "node:crypto";
import { chooseFolder } from "../service/native";
import { fsCalls } from "../testing/fsNative";
import { chooseNativeFolder, folderNameOf, walkFolder, webRelativePath } from "./folderWalk";

vi.mock("../service/native", async () => (await import("../testing/fsNative")).fsNative());

let root: string;
const text = (b: Uint8Array) => new TextDecoder().decode(b);

beforeEach(() => {
  fsCalls.length = 0;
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
});

describe("walkFolder", () => {
  it("reads depth first in listing order, relative paths without the folder's name, skipping unreadable and hidden files", async () => {
    const files = await walkFolder(root);
    expect(files.map((f) => f.path)).toEqual(["a.st", "b/deep/x.xml", "b/y.st", "c.bin"]);
    expect(files.map((f) => text(f.bytes))).toEqual(["top", "deepest", "nested", "\0\uFFFD\n"]);
    expect([...files[3].bytes]).toEqual([0, 255, 10]);
    expect(files.every((f) => f.type === undefined)).toBe(true);
    // Each remembers where it was read, so that the upload can send it from there.
    expect(files.map((f) => f.source)).toEqual(["a.st", "b/deep/x.xml", "b/y.st", "c.bin"].map((p) => `${root}/${p}`));
    // And the digest of the bytes read, which the shell checks before it sends the file in their place.
    expect(files.map((f) => f.sha256)).toEqual(files.map((f) => createHash("sha256").update(f.bytes).digest("hex")));
    // The unreadable link and the hidden file were tried and dropped without failing the walk.
    expect(fsCalls).toContain(`readFile ${root}/broken-link`);
    expect(fsCalls).toContain(`readFile ${root}/b/.secret`);
  });

  it("fails as a whole when a hidden folder cannot be listed", async () => {
    mkdirSync(join(root, "b", ".git"));
    writeFileSync(join(root, "b", ".git", "HEAD"), "ref");
    await expect(walkFolder(root)).rejects.toMatch(/^forbidden path: .*\/b\/\.git$/);
  });
});

describe("chooseNativeFolder", () => {
  it("asks the chooser with the import's title and gives its answer", async () => {
    vi.mocked(chooseFolder).mockResolvedValueOnce("/home/u/Project");
    await expect(chooseNativeFolder()).resolves.toBe("/home/u/Project");
    expect(chooseFolder).toHaveBeenCalledWith("Select Project Folder");
    vi.mocked(chooseFolder).mockRejectedValueOnce("the chooser is not available");
    await expect(chooseNativeFolder()).rejects.toBe("the chooser is not available");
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
