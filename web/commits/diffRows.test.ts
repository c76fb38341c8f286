import { buildDiffRows, shortestEditScript, splitLines, unifiedDiff } from "./diffRows";
import type { DiffRow } from "./records";

const ctx = (content: string, oldLine: number | null = null, newLine: number | null = null): DiffRow => ({
  type: "context",
  content,
  oldLine,
  newLine,
});
const add = (content: string, newLine: number): DiffRow => ({ type: "add", content, oldLine: null, newLine });
const rem = (content: string, oldLine: number): DiffRow => ({ type: "remove", content, oldLine, newLine: null });

const lines = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => `l${from + i}\n`).join("");

describe("buildDiffRows", () => {
  it.each<[string, string, string, DiffRow[]]>([
    ["two empty texts", "", "", []],
    ["identical texts", "a\nb\n", "a\nb\n", []],
    ["empty old text", "", "a\nb\n", [ctx("@@ -0,0 +1,2 @@"), add("a", 1), add("b", 2)]],
    ["empty new text", "a\nb\n", "", [ctx("@@ -1,2 +0,0 @@"), rem("a", 1), rem("b", 2)]],
    [
      "swap: removal first, then the kept line, then the addition",
      "a\nb\n",
      "b\na\n",
      [ctx("@@ -1,2 +1,2 @@"), rem("a", 1), ctx("b", 2, 1), add("a", 2)],
    ],
    [
      "only the final break differs; the marker line gives no row",
      "x\ny",
      "x\ny\n",
      [ctx("@@ -1,2 +1,2 @@"), ctx("x", 1, 1), rem("y", 2), add("y", 2)],
    ],
    [
      "carriage returns stay part of the line",
      "a\r\nb\r\n",
      "a\r\nc\r\n",
      [ctx("@@ -1,2 +1,2 @@"), ctx("a\r", 1, 1), rem("b\r", 2), add("c\r", 2)],
    ],
    [
      "marker-like line texts and blank lines are ordinary rows",
      "k\n--gone\n\nz\n",
      "k\n++new\n\n\nz\n",
      [
        ctx("@@ -1,4 +1,5 @@"),
        ctx("k", 1, 1),
        rem("--gone", 2),
        add("++new", 2),
        ctx("", 3, 3),
        add("", 4),
        ctx("z", 4, 5),
      ],
    ],
    [
      "changed run inside a change group: all removals before all additions",
      "a\nb\nc\n",
      "x\ny\nz\n",
      [ctx("@@ -1,3 +1,3 @@"), rem("a", 1), rem("b", 2), rem("c", 3), add("x", 1), add("y", 2), add("z", 3)],
    ],
  ])("%s", (_name, original, modified, expected) => {
    expect(buildDiffRows(original, modified, "f.txt")).toEqual(expected);
  });

  it("takes at most three lines of context and no trailing context after a final change", () => {
    const rows = buildDiffRows(lines(1, 10), lines(1, 9) + "changed\n");
    expect(rows).toEqual([
      ctx("@@ -7,4 +7,4 @@"),
      ctx("l7", 7, 7),
      ctx("l8", 8, 8),
      ctx("l9", 9, 9),
      rem("l10", 10),
      add("changed", 10),
    ]);
  });

  it("joins changes 6 unchanged lines apart into one hunk and splits them 7 apart", () => {
    // Lines 1 and 8 change: 6 unchanged lines (2..7) between them.
    const old6 = lines(1, 12);
    const new6 = old6.replace("l1\n", "A\n").replace("l8\n", "B\n");
    const joined = buildDiffRows(old6, new6).filter((r) => r.content.startsWith("@@"));
    expect(joined.map((r) => r.content)).toEqual(["@@ -1,11 +1,11 @@"]);

    // Lines 1 and 9 change: 7 unchanged lines (2..8); line 5 belongs to no hunk.
    const old7 = lines(1, 14);
    const new7 = old7.replace("l1\n", "A\n").replace("l9\n", "B\n");
    const rows = buildDiffRows(old7, new7);
    expect(rows.filter((r) => r.content.startsWith("@@")).map((r) => r.content)).toEqual([
      "@@ -1,4 +1,4 @@",
      "@@ -6,7 +6,7 @@",
    ]);
    expect(rows.some((r) => r.content === "l5")).toBe(false);
  });

  it("numbers a later hunk's new lines after an earlier addition, as its header says", () => {
    const original = lines(1, 20);
    const modified = original.replace("l2\n", "l2\nnew\n").replace("l18\n", "X\n");
    const rows = buildDiffRows(original, modified);
    const headers = rows.filter((r) => r.oldLine === null && r.newLine === null && r.type === "context");
    expect(headers.map((r) => r.content)).toEqual(["@@ -1,5 +1,6 @@", "@@ -15,6 +16,6 @@"]);
    expect(rows.find((r) => r.content === "l15")).toEqual(ctx("l15", 15, 16));
    expect(rows[rows.length - 1]).toEqual(ctx("l20", 20, 21));
  });
});

describe("unifiedDiff", () => {
  it("writes the marker line after a line without a final break, and both counts always", () => {
    expect(unifiedDiff("a\n", "b", "p.json")).toBe(
      "--- p.json\n+++ p.json\n@@ -1,1 +1,1 @@\n-a\n+b\n\\ No newline at end of file\n",
    );
    expect(unifiedDiff("same", "same")).toBe("");
  });
});

// Independent minimal edit distance (removed plus added lines) by the LCS table.
function editDistance(a: string[], b: string[]): number {
  const prev = new Array<number>(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    let diag = 0;
    for (let j = 1; j <= b.length; j++) {
      const up = prev[j];
      prev[j] = a[i - 1] === b[j - 1] ? diag + 1 : Math.max(prev[j], prev[j - 1]);
      diag = up;
    }
  }
  return a.length + b.length - 2 * prev[b.length];
}

// Small deterministic generator so a failure can be replayed.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function randomText(next: () => number): string {
  const n = Math.floor(next() * 14);
  let t = "";
  for (let i = 0; i < n; i++) {
    t += "abcd"[Math.floor(next() * 4)];
    // Mostly "\n", sometimes "\r\n", and sometimes no break on the last line.
    if (i < n - 1 || next() < 0.7) t += next() < 0.15 ? "\r\n" : "\n";
  }
  return t;
}

describe("line difference on random texts", () => {
  it("is minimal and numbers every row with its own line", () => {
    const next = rng(42);
    for (let round = 0; round < 400; round++) {
      const original = randomText(next);
      const modified = randomText(next);
      const a = splitLines(original);
      const b = splitLines(modified);
      const rows = buildDiffRows(original, modified);
      const changes = rows.filter((r) => r.type !== "context").length;
      const why = JSON.stringify({ original, modified });
      expect(changes, why).toBe(editDistance(a, b));
      expect(rows.length === 0, why).toBe(original === modified);
      for (const r of rows) {
        if (r.oldLine !== null) expect(a[r.oldLine - 1].replace(/\n$/, ""), why).toBe(r.content);
        if (r.newLine !== null) expect(b[r.newLine - 1].replace(/\n$/, ""), why).toBe(r.content);
      }
    }
  });

  it("gives the same script when only checkpoints of the search are kept", () => {
    const next = rng(7);
    const ids = (n: number) => Int32Array.from({ length: n }, () => Math.floor(next() * 5));
    for (let round = 0; round < 50; round++) {
      const a = ids(150 + Math.floor(next() * 100));
      const b = ids(150 + Math.floor(next() * 100));
      expect(shortestEditScript(a, b, 0)).toEqual(shortestEditScript(a, b));
    }
  });
});
