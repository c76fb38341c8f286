// Line difference drawn in the real window, run by hand through bench/diff/window.sh
// (never in CI): case a of run.mjs (20k lines, 500 edits) stored as two versions of one
// file in the development service, its comparison page opened and the file's entry
// clicked. Prints the longest stretch the page's script thread was busy (gaps of a 4 ms
// timer) and the time from the click to the drawn table, with the rows drawn.
import { after, before, test } from "node:test";

import { go, settings, signIn, startApp, startDevService, DEMO_EMAIL, waitForText } from "../../e2e/harness.mjs";

const LINES = 20000;
const EDITS = 500;
let service;
let browser;

// The same texts as case a of run.mjs.
function caseA() {
  let seed = 12345;
  const rand = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
  const oldLines = Array.from(
    { length: LINES },
    (_, i) => `  N${i} G01 X${(i * 7) % 1000}.${i % 10} Y${(i * 13) % 500} F${1000 + (i % 37)}\n`,
  );
  const newLines = oldLines.slice();
  const sites = new Set();
  while (sites.size < EDITS) sites.add(Math.floor(rand() * (LINES - 1)));
  for (const at of [...sites].sort((x, y) => y - x)) {
    const kind = at % 3;
    if (kind === 0) newLines[at] = `  CHANGED ${at}\n`;
    else if (kind === 1) newLines.splice(at, 0, `  INSERTED ${at}\n`);
    else newLines.splice(at, 1);
  }
  return [oldLines.join(""), newLines.join("")];
}

async function post(path, token, init) {
  const response = await fetch(`${settings.devServiceUrl}${path}`, {
    method: "POST",
    ...init,
    headers: { Authorization: `Bearer ${token}`, ...init.headers },
  });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
  return response.json();
}

async function storeVersions(original, modified) {
  const login = await fetch(`${settings.devServiceUrl}/api/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: DEMO_EMAIL, password: settings.demoPassword }),
  }).then((r) => r.json());
  const [created] = await post("/api/trpc/catalog.createImportTarget?batch=1", login.token, {
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ 0: { json: { machineName: "Diff bench", deviceKind: "plc" } } }),
  });
  const deviceId = created.result.data.json.deviceId;
  const sync = (kind, text) => {
    const form = new FormData();
    form.set("deviceId", deviceId);
    form.set("message", `Diff bench ${kind}`);
    form.set("kind", kind);
    form.set("file", new Blob([text]), "prog.txt");
    return post("/api/agent/sync", login.token, { body: form });
  };
  const base = await sync("baseline", original);
  const next = await sync("auto_backup", modified);
  return [base.commitId, next.commitId];
}

before(async () => {
  service = await startDevService();
  browser = await startApp();
  await signIn(browser);
});

after(async () => {
  await browser?.deleteSession();
  await service?.stop();
});

test("case a drawn in the window", async (t) => {
  const [from, to] = await storeVersions(...caseA());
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
      const rows = await new Promise((resolve) => {
        const poll = () => {
          const n = document.querySelectorAll("tbody tr").length;
          if (n > 0) requestAnimationFrame(() => requestAnimationFrame(() => resolve(n)));
          else setTimeout(poll, 1);
        };
        poll();
      });
      const drawn = performance.now() - start;
      await new Promise((resolve) => setTimeout(resolve, 50));
      clearInterval(timer);
      seen.disconnect();
      return { rows, drawn, block, inDom, gaps: gaps.join(" "), elements: document.querySelectorAll("tbody *").length };
    });
    runs.push(r);
    t.diagnostic(
      `run ${run + 1}: ${r.rows} rows (${r.elements} elements): click to drawn table ${r.drawn.toFixed(0)} ms, longest block ${r.block.toFixed(0)} ms (rows in the document after ${r.inDom.toFixed(0)} ms; blocks over 20 ms at start+length: ${r.gaps})`,
    );
  }
  const median = (xs) => [...xs].sort((x, y) => x - y)[1];
  t.diagnostic(
    `median: click to drawn table ${median(runs.map((r) => r.drawn)).toFixed(0)} ms, longest block ${median(runs.map((r) => r.block)).toFixed(0)} ms`,
  );
});
