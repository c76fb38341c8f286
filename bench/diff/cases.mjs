// What both line difference benches share: the five pairs of texts, made the same way on
// every run (deterministic program-like lines and scattered edits), and GNU diff timed
// on a pair.
import { spawnSync } from "node:child_process";

// `diff -u a b > /dev/null` ten times in one shell: milliseconds per call. Timed the same
// on two empty files, the difference leaves out exec and dynamic loading, which a page
// does not pay.
export function timeGnuDiff(a, b) {
  const start = process.hrtime.bigint();
  spawnSync("bash", ["-c", 'for i in 1 2 3 4 5 6 7 8 9 10; do diff -u "$1" "$2" > /dev/null; done', "_", a, b], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  return Number(process.hrtime.bigint() - start) / 1e7;
}

export function diffCases() {
  let seed = 12345;
  const rand = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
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
  const p20k = program(20000);
  const p200k = program(200000);
  return [
    ["a", "20k lines, 500 edits", p20k, edited(p20k, 500)],
    ["b", "20k lines, 2,000 edits", p20k, edited(p20k, 2000)],
    ["c", "two unrelated 20k-line texts", p20k, program(20000, "G02 R5")],
    ["d", "200k lines, 10 edits", p200k, edited(p200k, 10)],
    ["e", "20k lines against empty", p20k, []],
  ];
}
