// Shortest edit script of two texts given as line numbers (equal lines, equal
// numbers): Myers' O(ND) greedy search, with exact reductions that keep it fast on long
// texts. Written as generators that pause between small pieces (see diffRows.ts).

export type Steps<T> = Generator<void, T, void>;

export function runToEnd<T>(steps: Steps<T>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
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
  // Once known (else null): the length of the shortest script and what bounds the
  // longest common subsequence of the rest of the texts from any point.
  bound: Bound | null;
}

// The common subsequence of a's lines from x on with b's from y on is no longer than
// that of a's lines from x on with all of b (fromA[x]), of all of a with b's from y on
// (fromB[y]), and, for any x' up to x, of a's lines from x' on with b's from y on: the
// rows of the bit-parallel computation kept at every `every`-th x' give that one, and
// those of the computation from b's side the same with the texts' roles swapped. The
// kept rows leave at most every - 1 lines of slack where fromA and fromB can leave
// thousands on texts of few distinct lines.
interface Bound {
  total: number;
  fromA: Int32Array;
  fromB: Int32Array;
  rowsA: KeptRows;
  rowsB: KeptRows;
}

// Every `every`-th row of the bit-parallel computation (the lines from r * every on
// against the other text): word w of its vector and, beside it, the number of cleared
// bits in the words before w.
interface KeptRows {
  every: number;
  words: number;
  data: Int32Array;
}

// Length of a longest common subsequence of the lines from the kept row at or before
// `from` on with the other text's lines from `at` on (of `length`): the cleared bits
// of that row's vector below position length - at.
function rowCommon(rows: KeptRows, from: number, at: number, length: number): number {
  const p = length - 1 - at;
  if (p < 0) return 0;
  const base = (((from / rows.every) | 0) * rows.words + (p >> 5)) * 2;
  return rows.data[base + 1] + popcount(~rows.data[base] & (-1 >>> (31 - (p & 31))));
}

// Step d of the search: fills V for the diagonals of step d from those of step d - 1.
// At a point that a path can reach both by a removal and by an addition, the removal is
// taken unless the addition's path has come further in a; equal lines are followed along
// the diagonal as far as they go. Returns true once the end point (n, m) is reached.
//
// Once the script's length is known, a point that cannot lie on a shortest script is
// dropped: one from which even the best case (every line of a common subsequence of the
// rest of the texts as long as the bound allows kept) needs more steps than are left. Each shortest path, and so the one rebuilt, passes only points that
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
    if (bound) {
      const over = d + n - x + m - y - bound.total;
      if (
        over > 2 * Math.min(bound.fromA[x], bound.fromB[y]) ||
        over > 2 * rowCommon(bound.rowsA, x, y, m) ||
        over > 2 * rowCommon(bound.rowsB, y, x, n)
      ) {
        v[k + offset] = -1;
        continue;
      }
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
// Every rows.every-th row is kept in `rows`.
function* commonOfSuffixes(
  a: Int32Array,
  n: number,
  b: Int32Array,
  m: number,
  idCount: number,
  rows: KeptRows,
): Steps<Int32Array> {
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
  const keep = (i: number) => {
    const base = (i / rows.every) * words * 2;
    let before = 0;
    for (let w = 0; w < words; w++) {
      rows.data[base + 2 * w] = v[w];
      rows.data[base + 2 * w + 1] = before;
      before += popcount(~v[w]);
    }
  };
  if (n % rows.every === 0) keep(n);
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
    if (i % rows.every === 0) keep(i);
    if ((n - i) % LCS_ROWS === 0) yield;
  }
  return out;
}

function popcount(x: number): number {
  x = x - ((x >>> 1) & 0x55555555);
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333);
  return Math.imul((x + (x >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24;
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

// Rows between two kept ones, and room for the kept rows of one side in 32-bit words
// (8 MB): long texts keep fewer rows.
const KEEP_EVERY = 16;
const KEPT_WORDS = 1 << 21;

function keptRows(n: number, m: number): KeptRows {
  const words = (m + 31) >> 5;
  const every = Math.max(KEEP_EVERY, Math.ceil(((n + 1) * words * 2) / KEPT_WORDS));
  return { every, words, data: new Int32Array((Math.floor(n / every) + 1) * words * 2) };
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
  // n * m / 32 word steps: once the search has spent about a quarter of what the bound
  // costs, the bound is worked out (past it the search visits few diagonals), so a short
  // script never pays for it.
  const boundCost = (n * ((m + 31) >> 5)) / 2;
  for (let d = 0; !searchStep(search, d); d++) {
    if (!search.bound && (lengthFrom === undefined ? d * d > boundCost : d >= lengthFrom)) {
      const rowsA = keptRows(n, m);
      const rowsB = keptRows(m, n);
      const fromA = yield* commonOfSuffixes(a, n, b, m, idCount, rowsA);
      const fromB = yield* commonOfSuffixes(b, m, a, n, idCount, rowsB);
      search.bound = { total: n + m - 2 * fromA[0], fromA, fromB, rowsA, rowsB };
    }
    yield;
  }
  yield;
  return searchScript(search);
}

// The same script as the plain search over the whole texts, found faster by exact
// reductions: the common leading lines are the first run the search follows, so they
// are kept before it starts; and a line that occurs in only one of the two texts can
// never be kept, so it is left out of the search and put back as removed or added.
export function* editScript(a: Int32Array, b: Int32Array, idCount: number, lengthFrom?: number): Steps<Uint8Array> {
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
  yield;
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
