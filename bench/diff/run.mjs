// Line difference benchmark, run by hand:  node bench/diff/run.mjs [lines] [changes] [runs]
// Times buildDiffRows on two texts against GNU `diff -u` on the same pair of files
// (process start included for diff, as a user of the command would see it).
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import ts from "typescript";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const [lines = 20000, changes = 500, runs = 15] = process.argv.slice(2).map(Number);

// The module has no runtime imports, so a plain transpile is enough to load it.
const work = mkdtempSync(join(tmpdir(), "hf-diff-bench-"));
const source = readFileSync(join(root, "web", "commits", "diffRows.ts"), "utf8");
const js = ts.transpileModule(source, {
  compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
}).outputText;
writeFileSync(join(work, "diffRows.mjs"), js);
const { buildDiffRows } = await import(pathToFileURL(join(work, "diffRows.mjs")).href);

// Deterministic texts: program-like lines, then `changes` scattered edits (a third each
// replaced, inserted and deleted lines).
let seed = 12345;
const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
const oldLines = Array.from({ length: lines }, (_, i) => `  N${i} G01 X${(i * 7) % 1000}.${i % 10} Y${(i * 13) % 500} F${1000 + (i % 37)}\n`);
const newLines = oldLines.slice();
const sites = new Set();
while (sites.size < changes) sites.add(Math.floor(rand() * (lines - 1)));
for (const at of [...sites].sort((a, b) => b - a)) {
  const kind = at % 3;
  if (kind === 0) newLines[at] = `  CHANGED ${at}\n`;
  else if (kind === 1) newLines.splice(at, 0, `  INSERTED ${at}\n`);
  else newLines.splice(at, 1);
}
const original = oldLines.join("");
const modified = newLines.join("");
writeFileSync(join(work, "old.txt"), original);
writeFileSync(join(work, "new.txt"), modified);

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const time = (fn) => {
  const t = process.hrtime.bigint();
  const out = fn();
  return [Number(process.hrtime.bigint() - t) / 1e6, out];
};

let rows;
const ours = [];
for (let i = 0; i < runs; i++) {
  const [ms, r] = time(() => buildDiffRows(original, modified, "old.txt"));
  ours.push(ms);
  rows = r;
}
let unified;
const gnu = [];
for (let i = 0; i < runs; i++) {
  const [ms, r] = time(() =>
    spawnSync("diff", ["-u", join(work, "old.txt"), join(work, "new.txt")], { encoding: "utf8", maxBuffer: 1 << 28 }),
  );
  gnu.push(ms);
  unified = r.stdout;
}

const ourChanges = rows.filter((r) => r.type !== "context").length;
const ourHunks = rows.filter((r) => r.oldLine === null && r.newLine === null).length;
const gnuLines = unified.split("\n");
const gnuChanges = gnuLines.filter((l) => (l[0] === "+" && !l.startsWith("+++")) || (l[0] === "-" && !l.startsWith("---"))).length;
const gnuHunks = gnuLines.filter((l) => l.startsWith("@@")).length;
const diffVersion = spawnSync("diff", ["--version"], { encoding: "utf8" }).stdout.split("\n")[0];

console.log(`texts: ${lines} lines, ${changes} scattered edits; ${runs} runs each, median shown`);
console.log(`node ${process.version}; ${diffVersion}`);
console.log(`buildDiffRows : ${median(ours).toFixed(1)} ms (first run ${ours[0].toFixed(1)} ms)  changed lines ${ourChanges}, hunks ${ourHunks}`);
console.log(`diff -u       : ${median(gnu).toFixed(1)} ms  changed lines ${gnuChanges}, hunks ${gnuHunks}`);
console.log(`ratio         : ${(median(ours) / median(gnu)).toFixed(2)} x GNU diff (target: at most 3)`);

// Same changed lines and hunks as GNU diff is expected on this input (distinct lines, so
// no tie-break can differ); report where they part.
const { unifiedDiff } = await import(pathToFileURL(join(work, "diffRows.mjs")).href);
const ourBody = unifiedDiff(original, modified).split("\n").slice(2).join("\n");
const gnuBody = unified.split("\n").slice(2).join("\n");
console.log(`unified text  : ${ourBody === gnuBody ? "same hunks and lines as diff -u" : "differs from diff -u"}`);
