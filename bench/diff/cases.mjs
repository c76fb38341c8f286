// What both line difference benches share: the pairs of texts, made the same way on
// every run (deterministic program-like lines, scattered edits, repetitive texts), and
// GNU diff timed on a pair.
import { spawnSync } from "node:child_process";

// `diff -u a b > /dev/null` ten times in one shell: milliseconds per call. Timed the same
// on two empty files, the difference leaves out exec and dynamic loading, which a page
// does not pay.
// `minimal` times `diff --minimal -u`, which searches for a shortest script as we do
// (plain `diff -u` gives up on exactness where the search grows costly).
export function timeGnuDiff(a, b, { minimal = false, times = 10 } = {}) {
  const flags = minimal ? "--minimal -u" : "-u";
  const start = process.hrtime.bigint();
  spawnSync("bash", ["-c", `for i in $(seq ${times}); do diff ${flags} "$1" "$2" > /dev/null; done`, "_", a, b], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  return Number(process.hrtime.bigint() - start) / 1e6 / times;
}

// A small integer generator (mulberry32): every step stays within 32 bits, so the
// sequence does not repeat early the way a multiply past 2^53 in doubles does.
export function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

export function diffCases() {
  const rand = random(12345);
  const program = (lines, tag = "G01") =>
    Array.from({ length: lines }, (_, i) => `  N${i} ${tag} X${(i * 7) % 1000}.${i % 10} Y${(i * 13) % 500} F${1000 + (i % 37)}\n`);
  // `changes` scattered edits, a third each replaced, inserted and deleted lines.
  const edited = (oldLines, changes) => {
    const newLines = oldLines.slice();
    const sites = new Set();
    while (sites.size < changes) sites.add(Math.floor(rand() * (oldLines.length - 1)));
    for (const at of [...sites].sort((x, y) => y - x)) {
      const kind = at % 3;
      if (kind === 0) newLines[at] = `  CHANGED ${at}\n`;
      else if (kind === 1) newLines.splice(at, 0, `  INSERTED ${at}\n`);
      else newLines.splice(at, 1);
    }
    return newLines;
  };
  // Texts of few distinct lines (a program that repeats a few hundred moves, shuffled in
  // blocks): the shortest script is long and the search has many equal lines to try.
  const moves = Array.from({ length: 300 }, (_, i) => `  G01 X${(i * 37) % 211}.${i % 7} Y${(i * 11) % 97} F${1200 + (i % 5) * 100}\n`);
  const repetitive = (lines) => Array.from({ length: lines }, () => moves[Math.floor(rand() * moves.length)]);
  const reordered = (lines, block) => {
    const blocks = [];
    for (let at = 0; at < lines.length; at += block) blocks.push(lines.slice(at, at + block));
    for (let i = blocks.length - 1; i > 0; i--) {
      const j = Math.floor(rand() * (i + 1));
      [blocks[i], blocks[j]] = [blocks[j], blocks[i]];
    }
    return blocks.flat();
  };
  const p20k = program(20000);
  const p200k = program(200000);
  const r10k = repetitive(10000);
  const r20k = repetitive(20000);
  return [
    ["a", "20k lines, 500 edits", p20k, edited(p20k, 500)],
    ["b", "20k lines, 2,000 edits", p20k, edited(p20k, 2000)],
    ["c", "two unrelated 20k-line texts", p20k, program(20000, "G02 R5")],
    ["d", "200k lines, 10 edits", p200k, edited(p200k, 10)],
    ["e", "20k lines against empty", p20k, []],
    ["f", "40k-line file added", [], program(40000, "G03")],
    ["g", "20k lines, 3,000 scattered edits", p20k, edited(p20k, 3000)],
    ["h", "10k repetitive lines, blocks reordered", r10k, reordered(r10k, 200)],
    ["i", "20k repetitive lines, blocks reordered", r20k, reordered(r20k, 200)],
    ["j", "20k repetitive lines against others", r20k, repetitive(20000)],
  ];
}
