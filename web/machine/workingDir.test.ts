import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { listDir, readTextFile } from "../service/native";
import { fsCalls, fsPlaces } from "../testing/fsNative";
import {
  assertComponentId,
  READS_AT_ONCE,
  readWorkingFiles,
  safeName,
  workingDirPath,
  writeWorkingProgram,
} from "./workingDir";

vi.mock("../service/native", async () => (await import("../testing/fsNative")).fsNative());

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

describe("working directories below the application-data folder", () => {
  let appData: string;
  const dirOf = (name: string, id = ID) => join(appData, "working", `${safeName(name)}-${id}`);

  beforeEach(() => {
    appData = mkdtempSync(join(tmpdir(), "hf-appdata-"));
    fsPlaces.appData = appData;
    fsCalls.length = 0;
  });
  afterEach(() => {
    rmSync(appData, { recursive: true, force: true });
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
    expect(fsCalls).toEqual([]);
    await expect(workingDirPath("x", "nope")).rejects.toThrow("Invalid component ID");
    expect(fsCalls).toEqual(["appDataDir"]);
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

  it("reads up to READS_AT_ONCE files at once and keeps the listing order whatever order the answers come in", async () => {
    const dir = dirOf("Many");
    const expected: string[] = [];
    for (const sub of ["a", "b", "c"]) {
      mkdirSync(join(dir, sub), { recursive: true });
      for (let i = 10; i < 30; i++) {
        writeFileSync(join(dir, sub, `f${i}.st`), `${sub}${i}`);
        expected.push(`${sub}/f${i}.st`);
      }
    }
    const real = vi.mocked(readTextFile).getMockImplementation()!;
    let inFlight = 0;
    let most = 0;
    let calls = 0;
    // Each answer comes sooner than the one asked for before it.
    vi.mocked(readTextFile).mockImplementation(async (path, base) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 10 - (calls++ % 10)));
      inFlight--;
      return real(path, base);
    });
    try {
      const files = await readWorkingFiles("Many", ID);
      expect(files.map((f) => f.path)).toEqual(expected);
      expect(files.every((f) => f.path.endsWith(`/f${f.content.slice(1)}.st`))).toBe(true);
      expect(most).toBe(READS_AT_ONCE);
    } finally {
      vi.mocked(readTextFile).mockImplementation(real);
    }
  });

  it("gives an empty list for an empty directory and fails for one never created", async () => {
    mkdirSync(dirOf("Empty"), { recursive: true });
    await expect(readWorkingFiles("Empty", ID)).resolves.toEqual([]);
    await expect(readWorkingFiles("Never", ID)).rejects.toMatch(/ENOENT/);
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
    vi.mocked(listDir).mockResolvedValueOnce([
      { name: "ok.st", isDirectory: false, isFile: true, isSymlink: false },
      { name: "sub", isDirectory: false, isFile: true, isSymlink: false },
    ]);
    vi.mocked(readTextFile).mockResolvedValueOnce("ok").mockRejectedValueOnce("failed to read file");
    await expect(readWorkingFiles("Broken", ID)).rejects.toBe("failed to read file");
  });

  it("sends no further command once one has failed", async () => {
    mkdirSync(dirOf("Stop"), { recursive: true });
    const many = Array.from({ length: 40 }, (_, i) => ({ name: `f${i}.st`, isDirectory: false, isFile: true, isSymlink: false }));
    vi.mocked(listDir).mockResolvedValueOnce(many);
    vi.mocked(readTextFile).mockRejectedValueOnce("failed to read file");
    const before = vi.mocked(readTextFile).mock.calls.length;
    await expect(readWorkingFiles("Stop", ID)).rejects.toBe("failed to read file");
    await new Promise((r) => setTimeout(r, 20));
    expect(vi.mocked(readTextFile).mock.calls.length - before).toBeLessThanOrEqual(READS_AT_ONCE);
  });
});
