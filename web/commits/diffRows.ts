// Unified line difference of two texts, computed in the page: Myers' O(ND) greedy
// search for a shortest edit script, hunks with three lines of context, and the
// numbered rows the diff table draws.
import type { DiffRow } from "./records";

const CONTEXT = 3;
const NO_NEWLINE = "\\ No newline at end of file";

// A line keeps its break ("\n" or "\r\n"); the last piece of a text without a final
// break is a line too, and differs from the same characters with a break.
export function splitLines(text: string): string[] {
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

// Maps equal lines of both texts to one small integer, so the search compares numbers.
function intern(a: string[], b: string[]): [Int32Array, Int32Array] {
  const ids = new Map<string, number>();
  const encode = (lines: string[]) => {
    const out = new Int32Array(lines.length);
    for (let i = 0; i < lines.length; i++) {
      let id = ids.get(lines[i]);
      if (id === undefined) {
        id = ids.size;
        ids.set(lines[i], id);
      }
      out[i] = id;
    }
    return out;
  };
  return [encode(a), encode(b)];
}

// Past this many stored path ends (about 64 MiB), only every CHECKPOINT-th step keeps
// its row; the backward walk recomputes the rows in between from the nearest one.
const FULL_TRACE_LIMIT = 1 << 24;
const CHECKPOINT = 64;

// Edit operations of a shortest script.
export const Op = { Keep: 0, Remove: 1, Add: 2 } as const;

// Shortest edit script of a against b. At a step where a path can be extended both by
// a removal and by an addition, the removal is taken unless the addition's path has
// come further in a; equal lines are followed along the diagonal as far as they go.
export function shortestEditScript(
  a: Int32Array,
  b: Int32Array,
  fullTraceLimit: number = FULL_TRACE_LIMIT,
): Uint8Array {
  const n = a.length;
  const m = b.length;
  const max = n + m;
  // V[k + offset] = furthest x reached on diagonal k (x - y = k); -1 = no path.
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3).fill(-1);
  // trace[d][(k + d) >> 1] = V[k] after step d, for k = -d, -d + 2, ..., d.
  const trace: (Int32Array | undefined)[] = [];
  let stored = 0;

  // One step of the forward search: fills V for the diagonals of step d from those of
  // step d - 1. Returns true once the end point (n, m) is reached.
  const step = (d: number, vv: Int32Array): boolean => {
    const lo = Math.max(-d, -m);
    const hi = Math.min(d, n);
    // Diagonals of the wrong parity near the clamps are never read.
    for (let k = lo + ((lo + d) & 1); k <= hi; k += 2) {
      let x: number;
      if (d === 0) {
        x = 0;
      } else {
        const up = vv[k + 1 + offset]; // addition: move down from diagonal k + 1
        const left = vv[k - 1 + offset]; // removal: move right from diagonal k - 1
        const canAdd = up >= 0 && up - (k + 1) < m;
        const canRemove = left >= 0 && left < n;
        if (canAdd && (!canRemove || left < up)) x = up;
        else if (canRemove) x = left + 1;
        else {
          vv[k + offset] = -1;
          continue;
        }
      }
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      vv[k + offset] = x;
      if (x === n && y === m) return true;
    }
    return false;
  };

  const keep = (d: number, vv: Int32Array): Int32Array => {
    const row = new Int32Array(d + 1);
    for (let i = 0; i <= d; i++) row[i] = vv[-d + 2 * i + offset];
    return row;
  };

  let dEnd = 0;
  for (let d = 0; d <= max; d++) {
    const done = step(d, v);
    if (stored + d + 1 <= fullTraceLimit || d % CHECKPOINT === 0 || done) {
      trace[d] = keep(d, v);
      stored += d + 1;
    }
    if (done) {
      dEnd = d;
      break;
    }
  }

  const at = (row: Int32Array, d: number, k: number): number => {
    if (k < -d || k > d) return -1;
    return row[(k + d) >> 1];
  };

  // Rebuilds the rows of steps after the checkpoint below `d` up to `d`.
  const restore = (d: number) => {
    const base = d - (d % CHECKPOINT);
    const vv = new Int32Array(2 * max + 3).fill(-1);
    const row = trace[base]!;
    for (let i = 0; i <= base; i++) vv[-base + 2 * i + offset] = row[i];
    for (let e = base + 1; e <= d; e++) {
      step(e, vv);
      if (trace[e] === undefined) trace[e] = keep(e, vv);
    }
  };

  // Walk back from (n, m), writing operations from the end.
  const script: number[] = [];
  let x = n;
  let k = n - m;
  for (let d = dEnd; d > 0; d--) {
    if (trace[d - 1] === undefined) restore(d - 1);
    const prev = trace[d - 1]!;
    const up = at(prev, d - 1, k + 1);
    const left = at(prev, d - 1, k - 1);
    const canAdd = up >= 0 && up - (k + 1) < m;
    const canRemove = left >= 0 && left < n;
    const add = canAdd && (!canRemove || left < up);
    const startX = add ? up : left + 1;
    for (let i = x; i > startX; i--) script.push(Op.Keep);
    script.push(add ? Op.Add : Op.Remove);
    k = add ? k + 1 : k - 1;
    x = add ? up : left;
    // The walk only goes down, so this step's row is done with.
    trace[d] = undefined;
  }
  for (let i = x; i > 0; i--) script.push(Op.Keep);
  script.reverse();
  return Uint8Array.from(script);
}

export interface HunkLine {
  // " " unchanged, "-" removed, "+" added.
  mark: " " | "-" | "+";
  // The line without its final line feed; a carriage return before it stays.
  text: string;
  // The line had no break at all: the unified text follows it with the marker line.
  noNewline: boolean;
  oldLine: number | null;
  newLine: number | null;
}

export interface Hunk {
  oldStart: number;
  oldCount: number;
  newStart: number;
  newCount: number;
  lines: HunkLine[];
}

function hunkLine(mark: HunkLine["mark"], line: string, oldLine: number | null, newLine: number | null): HunkLine {
  const noNewline = !line.endsWith("\n");
  return { mark, text: noNewline ? line : line.slice(0, -1), noNewline, oldLine, newLine };
}

export function hunkHeader(h: Hunk): string {
  return `@@ -${h.oldStart},${h.oldCount} +${h.newStart},${h.newCount} @@`;
}

// Hunks of the unified difference with three lines of context.
export function diffHunks(original: string, modified: string): Hunk[] {
  const a = splitLines(original);
  const b = splitLines(modified);
  const [ia, ib] = intern(a, b);
  const script = shortestEditScript(ia, ib);

  // Runs: unchanged stretches and change stretches (all removals before all additions).
  type Run =
    | { same: true; oldAt: number; newAt: number; count: number }
    | { same: false; oldAt: number; removed: number; newAt: number; added: number };
  const runs: Run[] = [];
  let x = 0;
  let y = 0;
  let i = 0;
  while (i < script.length) {
    if (script[i] === Op.Keep) {
      const oldAt = x;
      const newAt = y;
      while (i < script.length && script[i] === Op.Keep) {
        i++;
        x++;
        y++;
      }
      runs.push({ same: true, oldAt, newAt, count: x - oldAt });
    } else {
      const oldAt = x;
      const newAt = y;
      while (i < script.length && script[i] !== Op.Keep) {
        if (script[i] === Op.Remove) x++;
        else y++;
        i++;
      }
      runs.push({ same: false, oldAt, removed: x - oldAt, newAt, added: y - newAt });
    }
  }

  const hunks: Hunk[] = [];
  let open: Hunk | null = null;
  const context = (oldAt: number, newAt: number, count: number, into: Hunk) => {
    for (let j = 0; j < count; j++) {
      into.lines.push(hunkLine(" ", a[oldAt + j], oldAt + j + 1, newAt + j + 1));
    }
  };
  for (let r = 0; r < runs.length; r++) {
    const run = runs[r];
    if (run.same) {
      if (!open) continue;
      if (run.count <= 2 * CONTEXT && r !== runs.length - 1) {
        context(run.oldAt, run.newAt, run.count, open);
      } else {
        context(run.oldAt, run.newAt, Math.min(CONTEXT, run.count), open);
        hunks.push(open);
        open = null;
      }
      continue;
    }
    if (!open) {
      open = { oldStart: 0, oldCount: 0, newStart: 0, newCount: 0, lines: [] };
      const before = r > 0 ? runs[r - 1] : null;
      if (before && before.same) {
        const take = Math.min(CONTEXT, before.count);
        context(before.oldAt + before.count - take, before.newAt + before.count - take, take, open);
      }
    }
    for (let j = 0; j < run.removed; j++) {
      open.lines.push(hunkLine("-", a[run.oldAt + j], run.oldAt + j + 1, null));
    }
    for (let j = 0; j < run.added; j++) {
      open.lines.push(hunkLine("+", b[run.newAt + j], null, run.newAt + j + 1));
    }
  }
  if (open) hunks.push(open);

  for (const h of hunks) {
    for (const l of h.lines) {
      if (l.oldLine !== null) {
        if (h.oldCount === 0) h.oldStart = l.oldLine;
        h.oldCount++;
      }
      if (l.newLine !== null) {
        if (h.newCount === 0) h.newStart = l.newLine;
        h.newCount++;
      }
    }
  }
  return hunks;
}

// The unified text: file-header lines, then each hunk's header and lines; every line
// ends with a line feed.
export function unifiedDiff(original: string, modified: string, fileName = "file"): string {
  const hunks = diffHunks(original, modified);
  if (hunks.length === 0) return "";
  const out: string[] = [`--- ${fileName}`, `+++ ${fileName}`];
  for (const h of hunks) {
    out.push(hunkHeader(h));
    for (const l of h.lines) {
      out.push(l.mark + l.text);
      if (l.noNewline) out.push(NO_NEWLINE);
    }
  }
  return out.join("\n") + "\n";
}

// Rows of the diff table in display order: a "context" row holding each hunk's header,
// then its lines numbered in the old and the new text. Identical texts give no rows.
export function buildDiffRows(original: string, modified: string, fileName?: string): DiffRow[] {
  // The file name only labels the unified text's headers, which give no row.
  void fileName;
  const rows: DiffRow[] = [];
  for (const h of diffHunks(original, modified)) {
    rows.push({ type: "context", content: hunkHeader(h), oldLine: null, newLine: null });
    for (const l of h.lines) {
      const type = l.mark === "+" ? "add" : l.mark === "-" ? "remove" : "context";
      rows.push({ type, content: l.text, oldLine: l.oldLine, newLine: l.newLine });
    }
  }
  return rows;
}
