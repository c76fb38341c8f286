// Writes the licence notices of the packages the web bundle is built from: every
// production package of the lock file (the development tools ship nothing), each
// with its name, version, licence and the licence text it carries.
//   node tools/web_licenses.mjs <project root> <output file>
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const [root, output] = process.argv.slice(2);
if (!root || !output) {
  console.error("usage: web_licenses.mjs <project root> <output file>");
  process.exit(2);
}

const lock = JSON.parse(readFileSync(path.join(root, "package-lock.json"), "utf8"));
const LICENCE_FILE = /^(licen[cs]e|copying|notice)(\.(md|txt|markdown))?$/i;

const sections = [];
const problems = [];
for (const [where, entry] of Object.entries(lock.packages)) {
  if (!where || entry.dev || entry.devOptional || entry.link) continue;
  const folder = path.join(root, where);
  let manifest;
  try {
    manifest = JSON.parse(readFileSync(path.join(folder, "package.json"), "utf8"));
  } catch {
    // An optional package for another platform is not installed and not bundled.
    if (entry.optional) continue;
    problems.push(`${where} is not installed (npm ci first)`);
    continue;
  }
  const licence = manifest.license ?? entry.license;
  const texts = readdirSync(folder)
    .filter((name) => LICENCE_FILE.test(name))
    .sort()
    .map((name) => readFileSync(path.join(folder, name), "utf8").trim());
  if (!licence) problems.push(`${manifest.name} names no licence`);
  if (texts.length === 0) problems.push(`${manifest.name} carries no licence file`);
  sections.push(
    [`${manifest.name} ${manifest.version}`, `License: ${licence ?? "unknown"}`, "", ...texts].join("\n"),
  );
}

if (problems.length > 0) {
  console.error(`web_licenses: ${problems.join("; ")}`);
  process.exit(1);
}
sections.sort();
const rule = "\n\n" + "-".repeat(72) + "\n\n";
writeFileSync(
  output,
  "Licence notices of the packages built into the program's embedded web document.\n" + rule + sections.join(rule) + "\n",
);
