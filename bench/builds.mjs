// Joins the tables that one bench wrote for several builds (HFX_BENCH_OUT of each run):
// every figure of the last build beside the first build's, with their ratio last.
//   node bench/builds.mjs first.json ... last.json
import { readFileSync } from "node:fs";

const tables = process.argv.slice(2).map((file) => JSON.parse(readFileSync(file, "utf8")));
if (tables.length < 2) {
  console.log("one build: nothing to compare");
  process.exit(0);
}
const [first, last] = [tables[0], tables.at(-1)];
const before = new Map(first.rows.map(([name, ...values]) => [name, values]));
const width = Math.max(...last.rows.map(([name]) => name.length), 4);
const fmt = (x) => (Number.isFinite(x) ? (Math.abs(x) >= 100 ? x.toFixed(0) : x.toFixed(2)) : "—");
console.log(`\nbefore = ${first.build}, after = ${last.build}`);
console.log(`${"row".padEnd(width)}  ${"figure".padEnd(22)} ${"before".padStart(9)} ${"after".padStart(9)} ${"after/before".padStart(13)}`);
for (const [name, ...values] of last.rows) {
  const old = before.get(name) ?? [];
  values.forEach((value, i) => {
    if (!Number.isFinite(value) && !Number.isFinite(old[i])) return;
    const ratio = Number.isFinite(value) && Number.isFinite(old[i]) && old[i] !== 0 ? `${(value / old[i]).toFixed(2)}×` : "—";
    console.log(`${name.padEnd(width)}  ${last.columns[i].padEnd(22)} ${fmt(old[i]).padStart(9)} ${fmt(value).padStart(9)} ${ratio.padStart(13)}`);
  });
}
