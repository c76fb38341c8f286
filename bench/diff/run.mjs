// Line difference benchmark, run by hand:  node bench/diff/run.mjs [runs] [--before <git revision>]
//
// The pairs of texts of cases.mjs. For each pair:
// - ours: `buildDiffRows` as one cold call, that is the first call in a fresh node
//   process (module loaded, texts read, nothing warmed), timed inside that process, and
//   "warm", the median of seven more calls on the same pair in that process;
//   when the module offers the sliced form, a second fresh process times the longest
//   stretch it runs without giving the event loop a turn (what blocks the window).
// - GNU diff: `diff -u old new > /dev/null`, and `diff --minimal -u`, which like ours
//   always finds a shortest script, each timed as a whole command, minus the same
//   command on two identical empty files. That difference removes exec, dynamic loading
//   and the spawn itself, which we do not pay in the page, and keeps what diff spends on
//   reading, comparing and writing this pair. Timing both in-process is not possible for
//   diff, and timing both as whole commands would charge node's start-up (~40 ms) to us.
// With --before, the module as it stands at that revision is timed too, alternated with
// the current one, so both see the same machine load.
// This bench runs the module in node's engine, whose first call is mostly that engine
// tiering up; bench/diff/window.sh times the same pairs in the window's own engine.
// Medians of `runs` (default 5) alternated runs; the ratio table comes last. Others' work
// on the machine moves the figures: compare the columns of one run, and watch the load
// average printed at the top.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

import { diffCases, timeGnuDiff } from "./cases.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const args = process.argv.slice(2);
const beforeAt = args.indexOf("--before");
const beforeRev = beforeAt >= 0 ? args.splice(beforeAt, 2)[1] : null;
const runs = Number(args[0] ?? 5);

// The module imports nothing but the edit-script search beside it (which older revisions
// held inside it), so a plain transpile of each is enough to load them.
const work = mkdtempSync(join(tmpdir(), "hf-diff-bench-"));
const transpile = (source) =>
  ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  }).outputText;
const load = (label, read) => {
  const source = read("diffRows.ts");
  const js = transpile(source).replace(/from "\.\/editScript"/, () => {
    writeFileSync(join(work, `editScript-${label}.mjs`), transpile(read("editScript.ts")));
    return `from "./editScript-${label}.mjs"`;
  });
  const path = join(work, `diffRows-${label}.mjs`);
  writeFileSync(path, js);
  return { label, path, sliced: /export\s+(async\s+)?function\s+buildDiffRowsInSlices\b/.test(source) };
};
const modules = [load("now", (name) => readFileSync(join(root, "web", "commits", name), "utf8"))];
if (beforeRev) {
  const show = (name) => execFileSync("git", ["-C", root, "show", `${beforeRev}:web/commits/${name}`], { encoding: "utf8" });
  modules.unshift(load("before", show));
}

// One cold call in a fresh process. Prints {ms, rows, changes, hunks, block}.
const child = join(work, "child.mjs");
writeFileSync(
  child,
  `
import { readFileSync } from "node:fs";
const [mod, oldFile, newFile, mode] = process.argv.slice(2);
const m = await import(mod);
const original = readFileSync(oldFile, "utf8");
const modified = readFileSync(newFile, "utf8");
const now = () => Number(process.hrtime.bigint()) / 1e6;
let rows, ms, block, warm;
if (mode === "sliced") {
  // Longest run between two turns of the event loop, the first and the last included.
  let last = now();
  block = 0;
  const yieldTo = () => {
    block = Math.max(block, now() - last);
    return new Promise((resolve) => setImmediate(() => { last = now(); resolve(); }));
  };
  const t = now();
  // Older revisions took a file name before the options.
  const options = { yieldTo };
  rows = await (m.buildDiffRowsInSlices.length > 2
    ? m.buildDiffRowsInSlices(original, modified, "file", options)
    : m.buildDiffRowsInSlices(original, modified, options));
  block = Math.max(block, now() - last);
  ms = now() - t;
} else {
  const t = now();
  rows = m.buildDiffRows(original, modified);
  ms = now() - t;
  block = ms;
  // The same pair again once the engine has compiled the code: the cost of the method
  // itself, as a page that has compared files before pays it.
  const again = [];
  // Seven calls, or one where a call takes seconds.
  for (let i = 0; i < (ms > 2000 ? 1 : 7); i++) {
    const t = now();
    m.buildDiffRows(original, modified);
    again.push(now() - t);
  }
  warm = again.sort((x, y) => x - y)[again.length >> 1];
}
const changes = rows.filter((r) => r.type !== "context").length;
const hunks = rows.filter((r) => r.oldLine === null && r.newLine === null).length;
console.log(JSON.stringify({ ms, warm, block, rows: rows.length, changes, hunks }));
`,
);

const cases = diffCases().map(([id, name, o, n]) => {
  const oldFile = join(work, `${id}-old.txt`);
  const newFile = join(work, `${id}-new.txt`);
  writeFileSync(oldFile, o.join(""));
  writeFileSync(newFile, n.join(""));
  const ours = Object.fromEntries(modules.map((mod) => [mod.label, { ms: [], warm: [], block: [] }]));
  return { id, name, oldFile, newFile, ours, gnu: [], minimal: [], empty: [] };
});
const emptyFile = join(work, "empty.txt");
writeFileSync(emptyFile, "");

const median = (xs) => xs.slice().sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const runChild = (mod, c, mode) => {
  const r = spawnSync(process.execPath, [child, mod.path, c.oldFile, c.newFile, mode], {
    encoding: "utf8",
    maxBuffer: 1 << 20,
  });
  if (r.status !== 0) throw new Error(r.stderr);
  return JSON.parse(r.stdout);
};

for (let i = 0; i < runs; i++) {
  for (const c of cases) {
    for (const mod of modules) {
      const r = runChild(mod, c, "whole");
      c.ours[mod.label].ms.push(r.ms);
      c.ours[mod.label].warm.push(r.warm);
      c.ours[mod.label].result = r;
      c.ours[mod.label].block.push(mod.sliced ? runChild(mod, c, "sliced").block : r.ms);
    }
    c.empty.push(timeGnuDiff(emptyFile, emptyFile));
    c.gnu.push(timeGnuDiff(c.oldFile, c.newFile));
    c.minimal.push(timeGnuDiff(c.oldFile, c.newFile, { minimal: true, times: 2 }));
  }
}

const diffVersion = spawnSync("diff", ["--version"], { encoding: "utf8" }).stdout.split("\n")[0];
console.log(`node ${process.version}; ${diffVersion}; ${runs} alternated runs each, medians`);
console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} processors`);
console.log("longest block: the longest stretch between event-loop turns (the whole call where there is no sliced form)");
for (const c of cases) {
  const out = spawnSync("diff", ["-u", c.oldFile, c.newFile], { encoding: "utf8", maxBuffer: 1 << 28 }).stdout;
  const lines = out.split("\n");
  const gnuChanges = lines.filter((l) => (l[0] === "+" && !l.startsWith("+++")) || (l[0] === "-" && !l.startsWith("---"))).length;
  const gnuHunks = lines.filter((l) => l.startsWith("@@")).length;
  const ours = modules.map((mod) => {
    const r = c.ours[mod.label].result;
    return `${mod.label} ${r.rows} rows, ${r.changes} changed lines, ${r.hunks} hunks`;
  });
  console.log(`${c.id}: ${c.name}: ${ours.join("; ")}; diff -u ${gnuChanges} changed lines, ${gnuHunks} hunks`);
}
console.log("");
const head = modules.flatMap((mod) => [`${mod.label}: ours (cold)`, "warm", "longest block", "÷ diff -u", "÷ --minimal"]);
console.log(`| case | diff -u (net) | diff --minimal (net) | ${head.join(" | ")} |`);
console.log(`|---|---|---|${head.map(() => "---").join("|")}|`);
for (const c of cases) {
  const gnu = Math.max(0.1, median(c.gnu) - median(c.empty));
  const minimal = Math.max(0.1, median(c.minimal) - median(c.empty));
  const cells = modules.flatMap((mod) => {
    const ours = median(c.ours[mod.label].ms);
    const o = c.ours[mod.label];
    return [
      `${ours.toFixed(1)} ms`,
      `${median(o.warm).toFixed(1)} ms`,
      `${median(o.block).toFixed(1)} ms`,
      `${(ours / gnu).toFixed(2)}×`,
      `${(ours / minimal).toFixed(2)}×`,
    ];
  });
  console.log(`| ${c.id}: ${c.name} | ${gnu.toFixed(1)} ms | ${minimal.toFixed(1)} ms | ${cells.join(" | ")} |`);
}
console.log("(target: at most 3× diff -u on a–g and 3× diff --minimal on h–j, longest block at most 200 ms)");
