// Unified line difference of two texts, computed in the page: Myers' O(ND) greedy
// search for a shortest edit script, hunks with three lines of context, and the
// numbered rows the diff table draws.
//
// The work is written as generators that pause between small pieces, so the same code
// runs straight through (`buildDiffRows`) or in slices that leave the window free
// between them (`diffRowsTask`, `buildDiffRowsInSlices`).

// One row of the line difference table.
export interface DiffRow {
  // "context" covers unchanged lines and hunk headers.
  type: "context" | "add" | "remove";
  content: string;
  oldLine: number | null;
  newLine: number | null;
}

const CONTEXT = 3;
const NO_NEWLINE = "\\ No newline at end of file";
// Rows written between two pauses.
const CHUNK = 4096;

type Steps<T> = Generator<void, T, void>;

function runToEnd<T>(steps: Steps<T>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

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

// Edit operations of a shortest script.
export const Op = { Keep: 0, Remove: 1, Add: 2 } as const;

// State of the greedy forward search. V[k + offset] = furthest x reached on diagonal k
// (x - y = k); -1 = no path. `a` and `b` end in two different values that no line has,
// so a run of equal lines stops at the end of either text without a bounds check.
interface Search {
  a: Int32Array;
  b: Int32Array;
  n: number;
  m: number;
  v: Int32Array;
  offset: number;
  // One bit per step and visited diagonal, from the step's lowest diagonal `low[d]` up:
  // set where the path came by an addition. The path is rebuilt from these alone, since
  // every point of it ends a longest run of equal lines; so nothing of the search is
  // kept or computed twice beyond this.
  added: Uint8Array[];
  low: number[];
  // Diagonals of the last step: the first and last visited, and those that still lead
  // anywhere.
  lastLo: number;
  lastHi: number;
  liveLo: number;
  liveHi: number;
  // Once known (else null): the length of the shortest script, and for every x and y
  // the longest common subsequence of a's lines from x on with all of b, and of b's
  // lines from y on with all of a.
  bound: Bound | null;
}

interface Bound {
  total: number;
  fromA: Int32Array;
  fromB: Int32Array;
}

// Step d of the search: fills V for the diagonals of step d from those of step d - 1.
// At a point that a path can reach both by a removal and by an addition, the removal is
// taken unless the addition's path has come further in a; equal lines are followed along
// the diagonal as far as they go. Returns true once the end point (n, m) is reached.
//
// Once the script's length is known, a point that cannot lie on a shortest script is
// dropped: one from which even the best case (every line of the shorter common
// subsequence of the rest of one text with the whole other text kept) needs more steps
// than are left. Each shortest path, and so the one rebuilt, passes only points that
// are kept, and a kept point's value and choice come from its predecessor on the path
// or from a point no further along; so the values and choices the path reads stay
// exactly those of the full search.
function searchStep(s: Search, d: number): boolean {
  const { a, b, v, offset, n, m, bound } = s;
  let lo = Math.max(-d, -m);
  let hi = Math.min(d, n);
  if (bound) {
    lo = Math.max(lo, n - m - (bound.total - d), s.liveLo - 1);
    hi = Math.min(hi, n - m + (bound.total - d), s.liveHi + 1);
  }
  // Diagonals of the wrong parity near the clamps are never read.
  lo += (lo + d) & 1;
  if (d > 0) {
    // Diagonals of the last step that it did not visit lead nowhere.
    if (lo - 1 < s.lastLo) v[lo - 1 + offset] = -1;
    if (hi + 1 > s.lastHi) v[hi + 1 + offset] = -1;
  }
  s.lastLo = lo;
  s.lastHi = hi;
  const bits = new Uint8Array(((hi - lo) >> 4) + 1);
  s.added.push(bits);
  s.low.push(lo);
  let liveLo = hi + 1;
  let liveHi = lo - 1;
  for (let k = lo; k <= hi; k += 2) {
    let x: number;
    if (d === 0) {
      x = 0;
    } else {
      const up = v[k + 1 + offset]; // addition: move down from diagonal k + 1
      const left = v[k - 1 + offset]; // removal: move right from diagonal k - 1
      const canAdd = up >= 0 && up - (k + 1) < m;
      const canRemove = left >= 0 && left < n;
      if (canAdd && (!canRemove || left < up)) {
        x = up;
        const i = (k - lo) >> 1;
        bits[i >> 3] |= 1 << (i & 7);
      } else if (canRemove) x = left + 1;
      else {
        v[k + offset] = -1;
        continue;
      }
    }
    let y = x - k;
    while (a[x] === b[y]) {
      x++;
      y++;
    }
    if (bound && d + n - x + m - y - 2 * Math.min(bound.fromA[x], bound.fromB[y]) > bound.total) {
      v[k + offset] = -1;
      continue;
    }
    v[k + offset] = x;
    if (x === n && y === m) return true;
    if (k < liveLo) liveLo = k;
    liveHi = k;
  }
  s.liveLo = liveLo;
  s.liveHi = liveHi;
  return false;
}

// The script of a finished search: walks back from (n, m) reading which way each step
// came, then forward again following the runs of equal lines.
function searchScript(s: Search): Uint8Array {
  const { a, b, added, low, n, m } = s;
  const dEnd = added.length - 1;
  const viaAdd = new Uint8Array(dEnd + 1);
  for (let d = dEnd, k = n - m; d > 0; d--) {
    const i = (k - low[d]) >> 1;
    viaAdd[d] = (added[d][i >> 3] >> (i & 7)) & 1;
    k += viaAdd[d] ? 1 : -1;
  }
  const script = new Uint8Array((n + m + dEnd) / 2);
  let at = 0;
  let x = 0;
  let y = 0;
  for (let d = 0; ; d++) {
    if (d > 0) {
      if (viaAdd[d]) {
        script[at++] = Op.Add;
        y++;
      } else {
        script[at++] = Op.Remove;
        x++;
      }
    }
    while (a[x] === b[y]) {
      script[at++] = Op.Keep;
      x++;
      y++;
    }
    if (d === dEnd) break;
  }
  return script;
}

// Rows of a between two pauses of the bound's computation.
const LCS_ROWS = 256;

// For every x, the length of a longest common subsequence of a's lines from x on (of the
// first n) with all of b (the first m), by the bit-parallel row recurrence run from the
// texts' ends: V holds one bit per line of b, cleared where the common subsequence grows
// along b, and each line of a updates all of V word by word:
// V = (V + (V & M)) | (V & ~M), with M marking b's lines equal to it. The length grows
// by one exactly when the addition carries out of the top. Lines of a value that b holds
// often get their M made once; for the others M is set from the positions of that value
// in b and cleared again after the line.
function* commonOfSuffixes(a: Int32Array, n: number, b: Int32Array, m: number, idCount: number): Steps<Int32Array> {
  const words = (m + 31) >> 5;
  const count = new Int32Array(idCount + 1);
  for (let j = 0; j < m; j++) count[b[j] + 1]++;
  for (let id = 0; id < idCount; id++) count[id + 1] += count[id];
  // Bit positions (b read from its end) of each value: where[count[id] .. count[id + 1]).
  const where = new Int32Array(m);
  const fill = count.slice(0, idCount);
  for (let j = 0; j < m; j++) where[fill[b[j]]++] = m - 1 - j;
  const dense = new Int32Array(idCount).fill(-1);
  let denseCount = 0;
  for (let id = 0; id < idCount; id++) if (count[id + 1] - count[id] >= 32) dense[id] = denseCount++;
  const masks = new Int32Array(denseCount * words);
  for (let id = 0; id < idCount; id++) {
    if (dense[id] < 0) continue;
    const base = dense[id] * words;
    for (let p = count[id]; p < count[id + 1]; p++) masks[base + (where[p] >> 5)] |= 1 << (where[p] & 31);
  }
  const scratch = new Int32Array(words);
  // The bits past m stay set: nothing in M marks them.
  const v = new Int32Array(words).fill(-1);
  const out = new Int32Array(n + 1);
  let common = 0;
  for (let i = n - 1; i >= 0; i--) {
    const id = a[i];
    if (dense[id] >= 0) {
      common += addRow(v, masks, dense[id] * words, words);
    } else {
      for (let p = count[id]; p < count[id + 1]; p++) scratch[where[p] >> 5] |= 1 << (where[p] & 31);
      common += addRow(v, scratch, 0, words);
      for (let p = count[id]; p < count[id + 1]; p++) scratch[where[p] >> 5] = 0;
    }
    out[i] = common;
    if ((n - i) % LCS_ROWS === 0) yield;
  }
  return out;
}

// One row of the recurrence; gives the carry out of the top.
function addRow(v: Int32Array, mask: Int32Array, base: number, words: number): number {
  let carry = 0;
  for (let w = 0; w < words; w++) {
    const x = v[w];
    const mk = mask[base + w];
    const sum = (x >>> 0) + ((x & mk) >>> 0) + carry;
    carry = sum > 0xffffffff ? 1 : 0;
    v[w] = sum | (x & ~mk);
  }
  return carry;
}

// Myers' greedy forward search for a shortest edit script, pausing between steps. Where
// the search grows long against the texts' size, the script's length and a bound on
// what each point still needs are worked out by a cheaper route, and the search goes on
// visiting only the points that can still lie on a shortest script.
function* myers(lines: Int32Array, other: Int32Array, idCount: number, lengthFrom?: number): Steps<Uint8Array> {
  const n = lines.length;
  const m = other.length;
  const a = new Int32Array(n + 1);
  a.set(lines);
  a[n] = -1;
  const b = new Int32Array(m + 1);
  b.set(other);
  b[m] = -2;
  const offset = n + m + 1;
  const search: Search = {
    a,
    b,
    n,
    m,
    v: new Int32Array(2 * offset + 1).fill(-1),
    offset,
    added: [],
    low: [],
    lastLo: 0,
    lastHi: 0,
    liveLo: 0,
    liveHi: 0,
    bound: null,
  };
  // Diagonals visited so far, about d * d / 2, against the cost of the bound, twice
  // n * m / 32 word steps: the bound is worked out once the search has spent about as
  // much as the bound costs, so a short script never pays for it.
  const boundCost = 2 * n * ((m + 31) >> 5);
  for (let d = 0; !searchStep(search, d); d++) {
    if (!search.bound && (lengthFrom === undefined ? d * d > boundCost : d >= lengthFrom)) {
      const fromA = yield* commonOfSuffixes(a, n, b, m, idCount);
      const fromB = yield* commonOfSuffixes(b, m, a, n, idCount);
      search.bound = { total: n + m - 2 * fromA[0], fromA, fromB };
    }
    yield;
  }
  return searchScript(search);
}

// The same script as the plain search over the whole texts, found faster by exact
// reductions: the common leading lines are the first run the search follows, so they
// are kept before it starts; and a line that occurs in only one of the two texts can
// never be kept, so it is left out of the search and put back as removed or added.
function* editScript(a: Int32Array, b: Int32Array, idCount: number, lengthFrom?: number): Steps<Uint8Array> {
  let p = 0;
  while (p < a.length && p < b.length && a[p] === b[p]) p++;
  // Positions in a and b of the lines the search still has to look at.
  const [atA, atB] = sharedLines(a, b, p, idCount);
  yield;
  let core: Uint8Array;
  if (atA.length === 0 || atB.length === 0) {
    core = new Uint8Array(atA.length + atB.length).fill(atA.length ? Op.Remove : Op.Add);
  } else {
    core = yield* myers(pick(a, atA), pick(b, atB), idCount, lengthFrom);
  }
  return fullScript(core, atA, atB, a.length, b.length, p);
}

function pick(lines: Int32Array, at: Int32Array): Int32Array {
  const out = new Int32Array(at.length);
  for (let i = 0; i < at.length; i++) out[i] = lines[at[i]];
  return out;
}

// Positions after the first p lines of the lines that occur in both texts.
function sharedLines(a: Int32Array, b: Int32Array, p: number, idCount: number): [Int32Array, Int32Array] {
  const inA = new Uint8Array(idCount);
  const inB = new Uint8Array(idCount);
  for (let i = p; i < a.length; i++) inA[a[i]] = 1;
  for (let j = p; j < b.length; j++) inB[b[j]] = 1;
  const shared = (lines: Int32Array, other: Uint8Array): Int32Array => {
    let count = 0;
    for (let i = p; i < lines.length; i++) count += other[lines[i]];
    const at = new Int32Array(count);
    for (let i = p, c = 0; i < lines.length; i++) if (other[lines[i]]) at[c++] = i;
    return at;
  };
  return [shared(a, inB), shared(b, inA)];
}

// The script over all lines from the search's script over the shared ones: the first p
// lines kept, every line left out of the search removed or added where it stands.
// Within a run of changes the order of removals and additions does not matter: the
// hunks put all removals first.
function fullScript(core: Uint8Array, atA: Int32Array, atB: Int32Array, n: number, m: number, p: number): Uint8Array {
  const script = new Uint8Array(n + m);
  let out = 0;
  for (; out < p; out++) script[out] = Op.Keep;
  let x = p;
  let y = p;
  let ra = 0;
  let rb = 0;
  for (let i = 0; i < core.length; i++) {
    const op = core[i];
    const toX = op === Op.Add ? x : atA[ra++] + (op === Op.Remove ? 1 : 0);
    const toY = op === Op.Remove ? y : atB[rb++] + (op === Op.Add ? 1 : 0);
    for (; x < toX; x++) script[out++] = Op.Remove;
    for (; y < toY; y++) script[out++] = Op.Add;
    if (op === Op.Keep) {
      script[out++] = Op.Keep;
      x++;
      y++;
    }
  }
  for (; x < n; x++) script[out++] = Op.Remove;
  for (; y < m; y++) script[out++] = Op.Add;
  return script.subarray(0, out);
}

// Shortest edit script of a against b (lines as numbers, equal lines equal numbers).
// `lengthFrom` fixes the step after which the search works out the script's length and
// narrows to the diagonals that can still reach the end (by default, once the search
// has grown costly against the texts' size).
export function shortestEditScript(a: Int32Array, b: Int32Array, lengthFrom?: number): Uint8Array {
  let idCount = 0;
  for (const id of a) idCount = Math.max(idCount, id + 1);
  for (const id of b) idCount = Math.max(idCount, id + 1);
  return runToEnd(editScript(a, b, idCount, lengthFrom));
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
  }
  const runs = scriptRuns(script);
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

// The unified text: file-header lines, then each hunk's header and lines; every line
// ends with a line feed, and a line that had no break (only the last line of a text can
// be one) is followed by the marker line.
export function unifiedDiff(original: string, modified: string, fileName = "file"): string {
  const rows = buildDiffRows(original, modified);
  if (rows.length === 0) return "";
  const lastOld = original.endsWith("\n") ? 0 : countLines(original);
  const lastNew = modified.endsWith("\n") ? 0 : countLines(modified);
  const out: string[] = [`--- ${fileName}`, `+++ ${fileName}`];
  for (const row of rows) {
    if (row.oldLine === null && row.newLine === null) {
      out.push(row.content);
      continue;
    }
    out.push((row.type === "add" ? "+" : row.type === "remove" ? "-" : " ") + row.content);
    const unbroken = row.type === "add" ? row.newLine === lastNew : row.oldLine === lastOld;
    if (unbroken) out.push(NO_NEWLINE);
  }
  return out.join("\n") + "\n";
}

// Rows of the diff table in display order: a "context" row holding each hunk's header,
// then its lines numbered in the old and the new text. Identical texts give no rows.
// The file name only labels the unified text's headers, which give no row.
export function buildDiffRows(original: string, modified: string, _fileName?: string): DiffRow[] {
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

export function diffRowsTask(original: string, modified: string, _fileName?: string): DiffRowsTask {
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
  fileName?: string,
  options: SliceOptions = {},
): Promise<DiffRow[]> {
  const task = diffRowsTask(original, modified, fileName);
  return task.advance(options.sliceMs ?? SLICE_MS) ?? (await finishInSlices(task, options))!;
}
