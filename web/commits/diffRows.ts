// Line difference of two texts, computed in the page: the lines cut and numbered,
// a shortest edit script (editScript.ts), hunks with three lines of context, and the
// numbered rows the diff table draws.
//
// The work is written as generators that pause between small pieces, so the same code
// runs straight through (`buildDiffRows`) or in slices that leave the window free
// between them (`diffRowsTask`, `buildDiffRowsInSlices`).

import { editScript, Op, runToEnd, type Steps } from "./editScript";

// One row of the line difference table.
export interface DiffRow {
  // "context" covers unchanged lines and hunk headers.
  type: "context" | "add" | "remove";
  content: string;
  oldLine: number | null;
  newLine: number | null;
}

const CONTEXT = 3;
// Rows written between two pauses.
const CHUNK = 4096;

// One text cut into lines: line i is text[starts[i], starts[i + 1]), and ids[i] numbers
// it in a table shared by both texts, so the search compares small integers.
interface Lines {
  text: string;
  starts: Int32Array;
  ids: Int32Array;
}

// Equal lines get equal numbers. An open-addressing table over a hash computed while
// the text is scanned for breaks: no line is copied out of its text, and only lines of
// equal hash are compared character by character.
class LineTable {
  size = 0;
  private slots = new Int32Array(1 << 12).fill(-1);
  private hashes = new Int32Array(1 << 11);
  private texts: string[] = [];
  private from = new Int32Array(1 << 11);
  private to = new Int32Array(1 << 11);

  id(hash: number, text: string, start: number, end: number): number {
    const mask = this.slots.length - 1;
    for (let slot = hash & mask; ; slot = (slot + 1) & mask) {
      const id = this.slots[slot];
      if (id < 0) {
        this.add(slot, hash, text, start, end);
        return this.size - 1;
      }
      if (this.hashes[id] === hash && this.same(id, text, start, end)) return id;
    }
  }

  private same(id: number, text: string, start: number, end: number): boolean {
    const other = this.texts[id];
    let i = this.from[id];
    if (this.to[id] - i !== end - start) return false;
    if (other === text && i === start) return true;
    for (let j = start; j < end; i++, j++) if (other.charCodeAt(i) !== text.charCodeAt(j)) return false;
    return true;
  }

  private add(slot: number, hash: number, text: string, start: number, end: number) {
    const id = this.size++;
    if (id === this.hashes.length) {
      const grow = (old: Int32Array) => {
        const next = new Int32Array(old.length * 2);
        next.set(old);
        return next;
      };
      this.hashes = grow(this.hashes);
      this.from = grow(this.from);
      this.to = grow(this.to);
    }
    this.hashes[id] = hash;
    this.texts[id] = text;
    this.from[id] = start;
    this.to[id] = end;
    this.slots[slot] = id;
    // Kept at most half full, so probe runs stay short.
    if (this.size * 2 > this.slots.length) {
      const slots = new Int32Array(this.slots.length * 2).fill(-1);
      const mask = slots.length - 1;
      for (let k = 0; k < this.size; k++) {
        let at = this.hashes[k] & mask;
        while (slots[at] >= 0) at = (at + 1) & mask;
        slots[at] = k;
      }
      this.slots = slots;
    }
  }
}

// Where the cutting of one text stands between two pieces.
interface Cut extends Lines {
  line: number;
  start: number;
  at: number;
  hash: number;
}

// The hot loops live in plain functions: the engines optimise a long-running loop
// inside a generator poorly, and a generator only hands out the pieces.
function cutUntil(cut: Cut, table: LineTable, stop: number) {
  const { text, starts, ids } = cut;
  let { line, start, hash } = cut;
  for (let i = cut.at; i < stop; i++) {
    const c = text.charCodeAt(i);
    hash = (Math.imul(hash, 31) + c) | 0;
    if (c === 10) {
      ids[line++] = table.id(hash ^ (hash >>> 15), text, start, i + 1);
      starts[line] = start = i + 1;
      hash = 0;
    }
  }
  cut.line = line;
  cut.start = start;
  cut.hash = hash;
  cut.at = stop;
}

function countLines(text: string): number {
  let count = 0;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) count++;
  return text.length > 0 && text.charCodeAt(text.length - 1) !== 10 ? count + 1 : count;
}

// Characters scanned between two pauses.
const CUT_PIECE = 1 << 18;

function* cutLines(text: string, table: LineTable): Steps<Lines> {
  const count = countLines(text);
  const cut: Cut = { text, starts: new Int32Array(count + 1), ids: new Int32Array(count), line: 0, start: 0, at: 0, hash: 0 };
  yield;
  while (cut.at < text.length) {
    cutUntil(cut, table, Math.min(text.length, cut.at + CUT_PIECE));
    yield;
  }
  if (cut.start < text.length) {
    cut.ids[cut.line++] = table.id(cut.hash ^ (cut.hash >>> 15), text, cut.start, text.length);
    cut.starts[cut.line] = text.length;
  }
  return { text, starts: cut.starts, ids: cut.ids };
}

// Runs of a script: unchanged stretches and change stretches (all removals before all
// additions).
type Run =
  | { same: true; oldAt: number; newAt: number; count: number }
  | { same: false; oldAt: number; removed: number; newAt: number; added: number };

function scriptRuns(script: Uint8Array): Run[] {
  const runs: Run[] = [];
  let x = 0;
  let y = 0;
  let i = 0;
  while (i < script.length) {
    const oldAt = x;
    const newAt = y;
    if (script[i] === Op.Keep) {
      const from = i;
      while (i < script.length && script[i] === Op.Keep) i++;
      x += i - from;
      y += i - from;
      runs.push({ same: true, oldAt, newAt, count: x - oldAt });
    } else {
      while (i < script.length && script[i] !== Op.Keep) {
        if (script[i] === Op.Remove) x++;
        else y++;
        i++;
      }
      runs.push({ same: false, oldAt, removed: x - oldAt, newAt, added: y - newAt });
    }
  }
  return runs;
}

// Writes the rows run by run: three lines of context around each run of changes, each
// hunk opened by a "context" row holding its header.
class RowWriter {
  rows: DiffRow[] = [];
  // The open hunk: its header row, first old and new line numbers, and counts.
  private header: DiffRow | null = null;
  private oldStart = 0;
  private oldCount = 0;
  private newStart = 0;
  private newCount = 0;

  constructor(
    private a: Lines,
    private b: Lines,
  ) {}

  run(run: Run, before: Run | null, last: boolean) {
    if (run.same) {
      if (!this.header) return;
      if (run.count <= 2 * CONTEXT && !last) {
        this.context(run.oldAt, run.newAt, run.count);
      } else {
        this.context(run.oldAt, run.newAt, Math.min(CONTEXT, run.count));
        this.close();
      }
      return;
    }
    if (!this.header) {
      this.header = { type: "context", content: "", oldLine: null, newLine: null };
      this.rows.push(this.header);
      const take = before && before.same ? Math.min(CONTEXT, before.count) : 0;
      this.oldStart = run.oldAt - take + 1;
      this.newStart = run.newAt - take + 1;
      this.oldCount = 0;
      this.newCount = 0;
      this.context(run.oldAt - take, run.newAt - take, take);
    }
    for (let j = run.oldAt; j < run.oldAt + run.removed; j++) {
      this.rows.push({ type: "remove", content: content(this.a, j), oldLine: j + 1, newLine: null });
    }
    for (let j = run.newAt; j < run.newAt + run.added; j++) {
      this.rows.push({ type: "add", content: content(this.b, j), oldLine: null, newLine: j + 1 });
    }
    this.oldCount += run.removed;
    this.newCount += run.added;
  }

  close() {
    if (!this.header) return;
    const { oldStart, oldCount, newStart, newCount } = this;
    this.header.content = `@@ -${oldCount ? oldStart : 0},${oldCount} +${newCount ? newStart : 0},${newCount} @@`;
    this.header = null;
  }

  private context(oldAt: number, newAt: number, count: number) {
    for (let j = 0; j < count; j++) {
      this.rows.push({ type: "context", content: content(this.a, oldAt + j), oldLine: oldAt + j + 1, newLine: newAt + j + 1 });
    }
    this.oldCount += count;
    this.newCount += count;
  }
}

// A line without its final line feed; a carriage return before it stays.
function content(lines: Lines, at: number): string {
  const end = lines.starts[at + 1];
  return lines.text.slice(lines.starts[at], lines.text.charCodeAt(end - 1) === 10 ? end - 1 : end);
}

// The lines of a text without their numbers in a table: where nothing can be kept (the
// other text is empty), no line needs comparing, and finding the breaks is all there is.
function linesOnly(text: string): Lines {
  const starts = [0];
  for (let end = text.indexOf("\n"); end >= 0; end = text.indexOf("\n", end + 1)) starts.push(end + 1);
  if (starts[starts.length - 1] < text.length) starts.push(text.length);
  return { text, starts: Int32Array.from(starts), ids: new Int32Array(starts.length - 1) };
}

function* rowSteps(original: string, modified: string): Steps<DiffRow[]> {
  if (original === modified) return [];
  let a: Lines;
  let b: Lines;
  let script: Uint8Array;
  if (original === "" || modified === "") {
    a = linesOnly(original);
    b = linesOnly(modified);
    script = new Uint8Array(a.ids.length + b.ids.length).fill(original === "" ? Op.Add : Op.Remove);
  } else {
    const table = new LineTable();
    a = yield* cutLines(original, table);
    b = yield* cutLines(modified, table);
    script = yield* editScript(a.ids, b.ids, table.size);
    // Each pass over all lines is a piece of its own: on texts of 200,000 lines one
    // pass in code the engine has not compiled yet takes tens of milliseconds.
    yield;
  }
  const runs = scriptRuns(script);
  yield;
  const writer = new RowWriter(a, b);
  let paused = 0;
  for (let r = 0; r < runs.length; r++) {
    writer.run(runs[r], r > 0 ? runs[r - 1] : null, r === runs.length - 1);
    if (writer.rows.length - paused >= CHUNK) {
      paused = writer.rows.length;
      yield;
    }
  }
  writer.close();
  return writer.rows;
}

// Rows of the diff table in display order: a "context" row holding each hunk's header,
// then its lines numbered in the old and the new text. Identical texts give no rows.
export function buildDiffRows(original: string, modified: string): DiffRow[] {
  return runToEnd(rowSteps(original, modified));
}

// A computation of the rows that can be carried on piece by piece.
export interface DiffRowsTask {
  // Works for about `ms` milliseconds (at least one piece); the rows once done, else null.
  advance(ms: number): DiffRow[] | null;
}

// The finished computation leaves a user-timing entry of this name for profilers and
// benches: it starts with the first slice, and its duration is the time the slices held
// the script thread, summed.
export const DIFF_TIMING = "line difference";

export function diffRowsTask(original: string, modified: string): DiffRowsTask {
  const steps = rowSteps(original, modified);
  let rows: DiffRow[] | null = null;
  let first = -1;
  let busy = 0;
  return {
    advance(ms) {
      const start = performance.now();
      if (first < 0) first = start;
      const until = start + ms;
      while (rows === null) {
        const r = steps.next();
        if (r.done) {
          rows = r.value;
          busy += performance.now() - start;
          try {
            performance.measure(DIFF_TIMING, { start: first, duration: busy });
          } catch {
            // A page without user timing has nothing to record.
          }
          return rows;
        }
        if (performance.now() >= until) break;
      }
      busy += performance.now() - start;
      return rows;
    },
  };
}

// Longest stretch the sliced computation keeps the script thread.
const SLICE_MS = 50;

// Lets the event loop run (input, drawing) before the next slice.
function nextTurn(): Promise<void> {
  return new Promise((resolve) => {
    // A message is not throttled the way nested timers are.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

export interface SliceOptions {
  sliceMs?: number;
  yieldTo?: () => Promise<void>;
  // Checked after each pause: true stops the work, and the promise gives null.
  cancelled?: () => boolean;
}

// Carries a task on in slices, giving the event loop a turn before each of them.
export async function finishInSlices(
  task: DiffRowsTask,
  { sliceMs = SLICE_MS, yieldTo = nextTurn, cancelled = () => false }: SliceOptions = {},
): Promise<DiffRow[] | null> {
  for (;;) {
    await yieldTo();
    if (cancelled()) return null;
    const rows = task.advance(sliceMs);
    if (rows) return rows;
  }
}

export async function buildDiffRowsInSlices(
  original: string,
  modified: string,
  options: SliceOptions = {},
): Promise<DiffRow[]> {
  const task = diffRowsTask(original, modified);
  return task.advance(options.sliceMs ?? SLICE_MS) ?? (await finishInSlices(task, options))!;
}
