import { buildDiffRows, buildDiffRowsInSlices } from "./diffRows";
import { editScript, Op, runToEnd } from "./editScript";
import type { DiffRow } from "./diffRows";

// A line keeps its break ("\n" or "\r\n"); the last piece of a text without a final
// break is a line too, and differs from the same characters with a break.
function splitLines(text: string): string[] {
  const lines: string[] = [];
  let start = 0;
  for (;;) {
    const end = text.indexOf("\n", start);
    if (end < 0) break;
    lines.push(text.slice(start, end + 1));
    start = end + 1;
  }
  if (start < text.length) lines.push(text.slice(start));
  return lines;
}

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
      "empty old text, blank lines, a carriage return and no final break",
      "",
      "\n\na\r\nb",
      [ctx("@@ -0,0 +1,4 @@"), add("", 1), add("", 2), add("a\r", 3), add("b", 4)],
    ],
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
    [
      "a line shared by both ends is kept where the search meets it first",
      "y\nb\nx\nb\n",
      "b\n",
      [ctx("@@ -1,4 +1,1 @@"), rem("y", 1), ctx("b", 2, 1), rem("x", 3), rem("b", 4)],
    ],
    [
      "lines of equal hash are still told apart",
      "Aa\nBB\n",
      "BB\nAa\n",
      [ctx("@@ -1,2 +1,2 @@"), rem("Aa", 1), ctx("BB", 2, 1), add("Aa", 2)],
    ],
  ])("%s", (_name, original, modified, expected) => {
    expect(buildDiffRows(original, modified)).toEqual(expected);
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

describe("buildDiffRowsInSlices", () => {
  it("gives the event loop turns between slices and ends with the same rows", async () => {
    const original = lines(1, 30000);
    const modified = original.replace("l5\n", "five\n").replace("l29000\n", "");
    let turns = 0;
    const yieldTo = () => {
      turns++;
      return Promise.resolve();
    };
    const rows = await buildDiffRowsInSlices(original, modified, { sliceMs: 0, yieldTo });
    expect(turns).toBeGreaterThan(1);
    expect(rows).toEqual(buildDiffRows(original, modified));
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

  it("keeps exactly the lines the plain search keeps, on thousands of pairs with repeated lines", () => {
    const next = rng(2024);
    const pick = (n: number) => Math.floor(next() * n);
    for (let round = 0; round < 5000; round++) {
      // Few distinct lines, so equally short scripts abound and the tie-breaks decide;
      // some lines (ids from 100 up) occur in one text only.
      const alphabet = 1 + pick(6);
      const ids = (n: number, own: number) =>
        Int32Array.from({ length: n }, () => (next() < 0.2 ? own + pick(20) : pick(alphabet)));
      const a = ids(pick(round < 4000 ? 14 : 60), 100);
      const b = next() < 0.3 ? mutate(a, next, 100 + 50) : ids(pick(round < 4000 ? 14 : 60), 150);
      const why = JSON.stringify({ a: [...a], b: [...b] });
      const reference = keptPairs(referenceScript(a, b));
      expect(keptPairs(shortestEditScript(a, b)), why).toEqual(reference);
      // The search narrowed to the diagonals within reach of the end, from its start or
      // from a later step, keeps the same lines.
      expect(keptPairs(shortestEditScript(a, b, pick(8))), why).toEqual(reference);
    }
  }, 30000);

  it("keeps the same lines on long texts of few distinct lines, the length worked out first", () => {
    const next = rng(7);
    const pick = (n: number) => Math.floor(next() * n);
    for (let round = 0; round < 12; round++) {
      const alphabet = 2 + pick(4);
      const ids = (n: number) => Int32Array.from({ length: n }, () => (next() < 0.05 ? 10 + pick(40) : pick(alphabet)));
      const a = ids(100 + pick(300));
      const b = round % 2 ? mutate(a, next, 60) : ids(100 + pick(300));
      const why = JSON.stringify({ a: [...a], b: [...b] });
      expect(keptPairs(shortestEditScript(a, b, pick(20))), why).toEqual(keptPairs(referenceScript(a, b)));
    }
  }, 30000);
});

// A copy of a with a few lines replaced, inserted or removed, so long runs stay equal.
function mutate(a: Int32Array, next: () => number, own: number): Int32Array {
  const out = Array.from(a);
  const edits = Math.floor(next() * 4);
  for (let e = 0; e < edits; e++) {
    const at = Math.floor(next() * (out.length + 1));
    const r = next();
    if (r < 0.33) out.splice(at, 1);
    else if (r < 0.66) out.splice(at, 0, next() < 0.5 ? own + e : Math.floor(next() * 3));
    else out[at] = Math.floor(next() * 3);
  }
  return Int32Array.from(out.filter((x) => x !== undefined));
}

// The (old, new) index pairs a script keeps unchanged: they alone decide the rows, since
// a run of changes shows all its removals before all its additions.
// The search over two id lists, run straight through.
function shortestEditScript(a: Int32Array, b: Int32Array, lengthFrom?: number): Uint8Array {
  let idCount = 0;
  for (const id of [...a, ...b]) idCount = Math.max(idCount, id + 1);
  return runToEnd(editScript(a, b, idCount, lengthFrom));
}

function keptPairs(script: Uint8Array): string {
  const kept: string[] = [];
  let x = 0;
  let y = 0;
  for (const op of script) {
    if (op === Op.Keep) kept.push(`${x++}:${y++}`);
    else if (op === Op.Remove) x++;
    else y++;
  }
  return kept.join(" ");
}

// The plain greedy search over the whole texts, every step's furthest points kept.
function referenceScript(a: Int32Array, b: Int32Array): Uint8Array {
  const n = a.length;
  const m = b.length;
  const v = new Map<number, number>();
  const trace: Map<number, number>[] = [];
  const go = (k: number, d: number): number => {
    if (d === 0) return 0;
    const up = v.get(k + 1) ?? -1;
    const left = v.get(k - 1) ?? -1;
    const canAdd = up >= 0 && up - (k + 1) < m;
    const canRemove = left >= 0 && left < n;
    if (canAdd && (!canRemove || left < up)) return up;
    return canRemove ? left + 1 : -1;
  };
  search: for (let d = 0; ; d++) {
    const now = new Map<number, number>();
    for (let k = Math.max(-d, -m); k <= Math.min(d, n); k++) {
      if ((k + d) % 2 !== 0) continue;
      let x = go(k, d);
      if (x < 0) {
        now.set(k, -1);
        continue;
      }
      while (x < n && x - k < m && a[x] === b[x - k]) x++;
      now.set(k, x);
    }
    for (const [k, x] of now) v.set(k, x);
    trace.push(new Map(v));
    if (v.get(n - m) === n) break search;
  }
  const ops: number[] = [];
  let x = n;
  let k = n - m;
  for (let d = trace.length - 1; d > 0; d--) {
    const prev = trace[d - 1];
    const up = prev.get(k + 1) ?? -1;
    const left = prev.get(k - 1) ?? -1;
    const add = up >= 0 && up - (k + 1) < m && !(left >= 0 && left < n && left >= up);
    const startX = add ? up : left + 1;
    for (let i = x; i > startX; i--) ops.push(Op.Keep);
    ops.push(add ? Op.Add : Op.Remove);
    k += add ? 1 : -1;
    x = add ? up : left;
  }
  for (let i = x; i > 0; i--) ops.push(Op.Keep);
  return Uint8Array.from(ops.reverse());
}
