// Line difference in the real window, run by hand through bench/diff/window.sh (never in
// CI): each pair of bench/diff/cases.mjs stored as two versions of one file in the
// development service, its comparison page opened in a freshly started window and the
// file's entry clicked, three times. Per case: GNU diff -u and diff --minimal -u on the
// same pair (net of the same on two empty files); the computation's own time in the
// window's engine (the page's "line difference" timing; run 1 is the first call in the
// web process, cold, runs 2 and 3 warm); the longest stretch the page's script thread
// was busy from the click to the last row (gaps of a 4 ms timer); the time from the
// computation's end to the first rows, and from the click to the last row. Ratios last.
// With HFX_BENCH_OUT the table is written for bench/builds.mjs; HFX_DIFF_CASES=a,b,...
// runs only those cases.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { callProcedure, go, serviceLogin, settings, signIn, startApp, startDevService, waitForText } from "../../e2e/harness.mjs";
import { diffCases, timeGnuDiff } from "./cases.mjs";

let service;
let browser;

async function storeVersions(id, original, modified) {
  const { token } = await serviceLogin();
  const created = await callProcedure(token, "catalog.createImportTarget", { machineName: `Diff bench ${id}`, deviceKind: "plc" }, { mutation: true });
  const deviceId = created.result.data.json.deviceId;
  const sync = async (kind, text) => {
    const form = new FormData();
    form.set("deviceId", deviceId);
    form.set("message", `Diff bench ${kind}`);
    form.set("kind", kind);
    form.set("file", new Blob([text]), "prog.txt");
    const response = await fetch(`${settings.devServiceUrl}/api/agent/sync`, { method: "POST", headers: { Authorization: `Bearer ${token}` }, body: form });
    if (!response.ok) throw new Error(`upload: ${response.status} ${await response.text()}`);
    return response.json();
  };
  const base = await sync("baseline", original);
  const next = await sync("auto_backup", modified);
  return [base.commitId, next.commitId];
}

before(async () => {
  service = await startDevService();
});

after(async () => {
  await browser?.deleteSession();
  await service?.stop();
});

// Net time per call of `diff -u` (or `diff --minimal -u`) on the two files: median of
// five timings less the same on two empty files. Slow pairs are timed once per timing.
function gnuDiffMs(a, b, empty, minimal = false) {
  const median = (f) => [0, 1, 2, 3, 4].map(f).sort((x, y) => x - y)[2];
  const once = timeGnuDiff(a, b, { minimal, times: 1 });
  const times = once > 200 ? 1 : 10;
  return median(() => timeGnuDiff(a, b, { minimal, times })) - median(() => timeGnuDiff(empty, empty, { times }));
}

const rows = [];
const columns = [
  "diff -u ms",
  "diff --minimal ms",
  "computation cold ms",
  "computation warm ms",
  "longest block ms",
  "first rows ms",
  "last row ms",
  "cold / diff -u",
  "cold / --minimal",
];

after(() => {
  if (process.env.HFX_BENCH_OUT) {
    writeFileSync(process.env.HFX_BENCH_OUT, JSON.stringify({ build: process.env.BUILD_DIR ?? "build", columns, rows }));
  }
  const width = Math.max(...rows.map((r) => r[0].length));
  const cell = (x, w) => (Number.isFinite(x) ? (Math.abs(x) >= 100 || Number.isInteger(x) ? x.toFixed(0) : x.toFixed(2)) : "—").padStart(w);
  console.log(`\n${"case".padEnd(width)}  ${columns.map((c) => c.padStart(Math.max(9, c.length))).join("  ")}`);
  for (const [name, ...values] of rows) {
    console.log(`${name.padEnd(width)}  ${values.map((v, i) => cell(v, Math.max(9, columns[i].length))).join("  ")}`);
  }
  console.log("first rows: from the end of the computation to the first table in the document (— where the build does not mark it)");
  console.log("last row: from the click to the last row in the document; longest block: from the click to the last row");
});

test("the pairs in the window", async (t) => {
  const dir = process.env.HFX_E2E_WORK;
  const emptyFile = path.join(dir, "empty.txt");
  writeFileSync(emptyFile, "");
  const only = process.env.HFX_DIFF_CASES?.split(",");
  for (const [id, name, oldLines, newLines] of diffCases()) {
    if (only && !only.includes(id)) continue;
    const texts = [oldLines.join(""), newLines.join("")];
    const [from, to] = await storeVersions(id, ...texts);
    const [oldFile, newFile] = ["old", "new"].map((side) => path.join(dir, `${id}-${side}.txt`));
    writeFileSync(oldFile, texts[0]);
    writeFileSync(newFile, texts[1]);
    const gnu = gnuDiffMs(oldFile, newFile, emptyFile);
    const minimal = gnuDiffMs(oldFile, newFile, emptyFile, true);
    browser = await startApp();
    await browser.setTimeout({ script: 120000 });
    // The session of the window before is still stored: sign in only when asked to.
    const email = await browser.$("#email");
    const signOut = await browser.$("button=Sign Out");
    await browser.waitUntil(async () => (await email.isExisting()) || (await signOut.isExisting()), { timeout: 15000 });
    if (await email.isExisting()) await signIn(browser);
    const runs = [];
    for (let run = 0; run < 3; run++) {
      await go(browser, "/dashboard");
      // The router moves as a link would; the path alone is what `go` can wait for.
      await browser.execute((href) => {
        window.history.pushState({}, "", href);
        window.dispatchEvent(new PopStateEvent("popstate"));
      }, `/commits/${to}/compare?to=${from}`);
      await waitForText(browser, "prog.txt");
      const r = await browser.execute(async () => {
        const head = [...document.querySelectorAll("button")].find((b) => b.textContent.includes("prog.txt"));
        let last = performance.now();
        let block = 0;
        const gaps = [];
        const timer = setInterval(() => {
          const now = performance.now();
          if (now - last > 20) gaps.push(`${(last - start).toFixed(0)}+${(now - last).toFixed(0)}`);
          block = Math.max(block, now - last);
          last = now;
        }, 4);
        let inDom = 0;
        const seen = new MutationObserver(() => {
          if (!inDom && document.querySelector("tbody tr")) inDom = performance.now() - start;
        });
        seen.observe(document.body, { childList: true, subtree: true });
        const start = performance.now();
        head.click();
        // Done once rows are there and the table says it is no longer busy drawing (a
        // build that draws every row at once never says it is).
        const rows = await new Promise((resolve) => {
          const poll = () => {
            if (document.querySelector("tbody tr") && !document.querySelector("[aria-busy]")) {
              requestAnimationFrame(() => requestAnimationFrame(() => resolve(document.querySelectorAll("tbody tr").length)));
            } else setTimeout(poll, 1);
          };
          poll();
        });
        const drawn = performance.now() - start;
        await new Promise((resolve) => setTimeout(resolve, 50));
        clearInterval(timer);
        seen.disconnect();
        const computed = performance.getEntriesByName("line difference").at(-1)?.duration ?? -1;
        // -1 where the build does not mark it (NaN does not survive the driver).
        const firstRows = performance.getEntriesByName("line difference first rows").at(-1)?.duration ?? -1;
        // The procedure answer, where the build parses a large one in a worker.
        const worker = performance.getEntriesByName("answer parsed in a worker").at(-1);
        const parsed = worker && worker.startTime >= start ? `parsed in a worker ${(worker.startTime - start).toFixed(0)}+${worker.duration.toFixed(0)} ms` : "not parsed in a worker";
        return { rows, drawn, block, inDom, computed, firstRows, parsed, gaps: gaps.join(" "), elements: document.querySelectorAll("tbody *").length };
      });
      if (r.firstRows < 0) r.firstRows = NaN;
      if (r.computed < 0) r.computed = NaN;
      runs.push(r);
      t.diagnostic(
        `${id} run ${run + 1}: ${r.rows} rows (${r.elements} elements): computation ${r.computed.toFixed(1)} ms, first rows ${r.firstRows.toFixed(0)} ms after it, click to last row ${r.drawn.toFixed(0)} ms, longest block ${r.block.toFixed(0)} ms (first rows in the document after ${r.inDom.toFixed(0)} ms; answer ${r.parsed}; blocks over 20 ms at start+length: ${r.gaps})`,
      );
    }
    await browser.deleteSession();
    browser = undefined;
    const cold = runs[0].computed;
    rows.push([
      `${id}: ${name}`,
      gnu,
      minimal,
      cold,
      Math.min(runs[1].computed, runs[2].computed),
      runs[0].block,
      runs[0].firstRows,
      runs[0].drawn,
      cold / gnu,
      cold / minimal,
    ]);
  }
});
