// Typed JSON decoder benchmark, run by hand:  node bench/typedjson/run.mjs [fuzz envelopes]
// 1. Decode time of one object shared by every record of a set (the links that
//    restore it reach set members by position), for growing record counts, and the
//    ratio of 20,000 records to twice 10,000 (linear time: about 1).
// 2. Decode time of short envelopes that name huge positions or typed-array lengths.
// 3. A seeded fuzz run: how many envelopes decode to a value, to an Error, to
//    anything else, and how many change a built-in object.
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import ts from "typescript";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");
const [fuzzCount = 20000] = process.argv.slice(2).map(Number);

// Neither module has runtime imports beyond the other's types, so a plain transpile loads them.
const work = mkdtempSync(join(tmpdir(), "hf-typedjson-bench-"));
const load = async (folder, name) => {
  const source = readFileSync(join(web, folder, `${name}.ts`), "utf8");
  const js = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  }).outputText;
  writeFileSync(join(work, `${name}.mjs`), js);
  return import(pathToFileURL(join(work, `${name}.mjs`)).href);
};
const { encode, decode } = await load("service", "typedJson");
const { seededRandom, randomEnvelope, recordBuiltIns, changedBuiltIns } = await load("testing", "typedJsonFuzz");

const fastest = (runs, fn) => {
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const t = process.hrtime.bigint();
    fn();
    best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e6);
  }
  return best;
};

console.log(`node ${process.version}`);
console.log("shared object in every record of a set (fastest of 7 decodes):");
for (const count of [10000, 20000, 40000]) {
  const owner = { name: "line 1" };
  const text = JSON.stringify(encode({ records: new Set(Array.from({ length: count }, (_, id) => ({ id, owner }))) }));
  const envelope = JSON.parse(text);
  const ms = fastest(7, () => decode(envelope));
  console.log(`  ${String(count).padStart(6)} records, ${(text.length / 1024).toFixed(0).padStart(5)} KiB: ${ms.toFixed(1)} ms`);
}

// 20,000 records against two sets of 10,000 decoded back to back: the same amount of memory
// in use, so only the algorithm tells them apart. Linear: about 1; quadratic: 2 and more.
{
  const envelope = (count) => {
    const owner = { name: "line 1" };
    return JSON.parse(JSON.stringify(encode({ records: new Set(Array.from({ length: count }, (_, id) => ({ id, owner }))) })));
  };
  const halves = [envelope(10000), envelope(10000)];
  const whole = envelope(20000);
  const halvesMs = fastest(7, () => halves.forEach((e) => decode(e)));
  const wholeMs = fastest(7, () => decode(whole));
  console.log(
    `  20,000 records against 2 × 10,000: ${wholeMs.toFixed(1)} ms / ${halvesMs.toFixed(1)} ms = ` +
      `${(wholeMs / halvesMs).toFixed(2)} (linear: about 1; below 1.75 wanted)`,
  );
}

console.log("short envelopes naming huge positions or lengths (fastest of 3 decodes):");
const huge = {
  "set member 4294967294": { json: { s: [0] }, meta: { values: { s: ["set"], "s.4294967294": ["undefined"] }, v: 1 } },
  "link to set member 10^8": {
    json: { a: {}, s: [{}] },
    meta: { values: { s: ["set"] }, referentialEqualities: { a: ["s.100000000"] }, v: 1 },
  },
  "array position 4294967294": {
    json: { a: [] },
    meta: { values: { "a.4294967294": ["undefined"], a: [["typed-array", "Uint8Array"]] }, v: 1 },
  },
  "Uint8Array of 4294967295": { json: 4294967295, meta: { values: [["typed-array", "Uint8Array"]], v: 1 } },
  "Float64Array of 2*10^8": { json: 200000000, meta: { values: [["typed-array", "Float64Array"]], v: 1 } },
};
for (const [name, envelope] of Object.entries(huge)) {
  let outcome = "value";
  const ms = fastest(3, () => {
    try {
      decode(envelope);
    } catch (error) {
      outcome = `refused: ${error.message}`;
    }
  });
  console.log(`  ${name.padEnd(26)} ${JSON.stringify(envelope).length} bytes: ${ms.toFixed(2)} ms, ${outcome}`);
}

const random = seededRandom(0x5eed);
let builtIns = recordBuiltIns();
const outcomes = { value: 0, error: 0, other: 0, polluting: 0 };
const started = process.hrtime.bigint();
for (let i = 0; i < fuzzCount; i++) {
  try {
    decode(randomEnvelope(random));
    outcomes.value++;
  } catch (error) {
    outcomes[error instanceof Error ? "error" : "other"]++;
  }
  if (changedBuiltIns(builtIns).length > 0) {
    outcomes.polluting++;
    builtIns = recordBuiltIns();
  }
}
const fuzzMs = Number(process.hrtime.bigint() - started) / 1e6;
console.log(
  `fuzz: ${fuzzCount} seeded envelopes in ${(fuzzMs / 1000).toFixed(1)} s (built-ins compared after each): ` +
    `${outcomes.value} values, ${outcomes.error} Errors, ${outcomes.other} other throws, ` +
    `${outcomes.polluting} changed a built-in`,
);
