// Screens benchmark, run by hand through bench/screens/run.sh (never in CI): a
// development service filled with a large plant (bench/screens/dataset.py), the
// service's own answer times, then the screens in the real window: time until
// the screen's text is there, and the longest block of the page's main thread
// meanwhile (a message-channel probe in the page: the longest gap between two
// of its turns is the longest task that ran in between, drawing included).
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";

import { callProcedure, go, paths, serviceLogin, settings, signIn, sleep, startApp, startEmptyService } from "../../e2e/harness.mjs";

const RUNS = Number(process.env.HFX_BENCH_RUNS ?? 5);
// HFX_BENCH_SCREENS="check-in,floor": only the rows whose names start so.
const ONLY = process.env.HFX_BENCH_SCREENS?.split(",").map((s) => s.trim());
const wanted = (name) => !ONLY || ONLY.some((start) => name.startsWith(start));
const work = process.env.HFX_E2E_WORK;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

let service;
let browser;
let ids;
const rows = [];

function request(method, url, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const req = http.request(url, { method, headers: { "content-type": "application/json", ...headers } }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () =>
        resolve({ ms: performance.now() - start, bytes: Buffer.concat(chunks), encoding: res.headers["content-encoding"] ?? "none" }),
      );
    });
    req.on("error", reject);
    req.end(body);
  });
}

before(async () => {
  const db = path.join(mkdtempSync(path.join(work, "screens-")), "dev.db");
  // The service lays out the schema and the accounts; the data set is written beside it.
  await (await startEmptyService({ db })).stop();
  const { stdout } = await promisify(execFile)("python3", [new URL("./dataset.py", import.meta.url).pathname, db], { maxBuffer: 1 << 20 });
  ids = JSON.parse(stdout);
  service = await startEmptyService({ db });
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await service?.stop();
  if (process.env.HFX_BENCH_OUT) {
    const columns = ["first text ms", "all text ms", "longest block ms"];
    writeFileSync(process.env.HFX_BENCH_OUT, JSON.stringify({ build: process.env.BUILD_DIR ?? "build", columns, rows }));
  }
  const width = Math.max(...rows.map((r) => r[0].length));
  const cell = (x, w) => (Number.isNaN(x) ? "—" : String(Math.round(x))).padStart(w);
  console.log(`\n${"screen".padEnd(width)}  ${"first text ms".padStart(13)}  ${"all text ms".padStart(11)}  ${"longest block ms".padStart(16)}`);
  for (const [name, first, shown, longest] of rows) {
    console.log(`${name.padEnd(width)}  ${cell(first, 13)}  ${cell(shown, 11)}  ${cell(longest, 16)}`);
  }
});

test("service answers on the large plant", async (t) => {
  const { token } = await serviceLogin();
  // The window's HTTP client offers every encoding it can read, as here.
  const headers = { authorization: `Bearer ${token}`, "accept-encoding": "deflate, gzip, br, zstd" };
  const input = encodeURIComponent(JSON.stringify({ 0: { json: { machineId: ids.machine, limit: 100 } } }));
  const compare = encodeURIComponent(JSON.stringify({ 0: { json: { fromId: ids.from, toId: ids.to } } }));
  for (const [name, url] of [
    ["catalog.listPlants", "/api/trpc/catalog.listPlants?batch=1&input=%7B%7D"],
    ["catalog.listMachines", "/api/trpc/catalog.listMachines?batch=1&input=%7B%7D"],
    ["commit.listByMachine", `/api/trpc/commit.listByMachine?batch=1&input=${input}`],
    ["commit.compare", `/api/trpc/commit.compare?batch=1&input=${compare}`],
  ]) {
    if (!wanted(`service ${name}`)) continue;
    const times = [];
    let last;
    for (let i = 0; i < RUNS; i++) {
      last = await request("GET", `${settings.devServiceUrl}${url}`, undefined, headers);
      times.push(last.ms);
    }
    t.diagnostic(`${name}: median ${median(times).toFixed(0)} ms, ${last.bytes.length} bytes (${last.encoding})`);
    rows.push([`service ${name}`, NaN, median(times), NaN]);
  }
});

// Runs `action` in the page with the probe on, and waits until `selector` matches
// at least `count` elements (and `text` is in the page, when given).
async function timed(action, { selector, count = 1, text }) {
  return browser.execute(
    async (action, selector, count, text) => {
      let last = performance.now();
      let longest = 0;
      let running = true;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (running) channel.port2.postMessage(0);
      };
      channel.port2.postMessage(0);
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      await frame();
      const start = performance.now();
      if (action.push) {
        window.history.pushState({}, "", action.push);
        window.dispatchEvent(new PopStateEvent("popstate"));
      } else {
        const target = [...document.querySelectorAll(action.click)].find((e) => !action.text || e.textContent.trim() === action.text);
        if (!target) throw new Error(`nothing to click at ${action.click} ${action.text ?? ""}`);
        target.click();
      }
      const ready = () =>
        document.querySelectorAll(selector).length >= count && (!text || document.body.textContent.includes(text));
      const until = start + 60000;
      let first = NaN;
      while (!ready()) {
        if (Number.isNaN(first) && document.querySelector(selector)) first = performance.now() - start;
        if (performance.now() > until) throw new Error(`${selector} never reached ${count}`);
        await frame();
      }
      const shown = performance.now() - start;
      if (Number.isNaN(first)) first = shown;
      // The frames after: layout and paint of what was just put in.
      await frame();
      await frame();
      running = false;
      return { first, shown, longest };
    },
    action,
    selector,
    count,
    text ?? null,
  );
}

async function measure(t, name, prepare, action, until) {
  if (!wanted(name)) return;
  const first = [];
  const shown = [];
  const longest = [];
  for (let i = 0; i < RUNS; i++) {
    await prepare();
    await sleep(300);
    const r = await timed(action, until);
    first.push(r.first);
    shown.push(r.shown);
    longest.push(r.longest);
  }
  t.diagnostic(`${name}: first ${median(first).toFixed(0)} ms, all ${median(shown).toFixed(0)} ms, longest block ${median(longest).toFixed(0)} ms (runs: ${longest.map((x) => x.toFixed(0)).join(" ")})`);
  rows.push([name, median(first), median(shown), median(longest)]);
}

const FLOOR = { selector: '[data-testid="machine-card"]', count: 2000 };

test("screens in the window", async (t) => {
  browser = await startApp();
  await browser.setWindowSize(1280, 800).catch(() => {});
  await browser.setTimeout({ script: 180000 });
  await signIn(browser);
  await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('[data-testid="machine-card"]').length >= 2000), {
    timeout: 120000,
    timeoutMsg: "the floor never showed 2,000 machines",
  });

  const machinePage = `/machines/${ids.machine}`;
  const onMachine = () => go(browser, "/dashboard").then(() => go(browser, machinePage)).then(() => browser.waitUntil(() => browser.execute(() => document.querySelector('[role="tab"]') !== null), { timeout: 60000 }));
  const onHistory = async () => {
    await onMachine();
    await browser.execute(() => [...document.querySelectorAll('[role="tab"]')].find((b) => b.textContent.trim() === "History")?.click());
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('ol[aria-label="Commit timeline"] li').length >= 100), { timeout: 60000 });
  };

  await measure(t, "floor: return with 2,000 machines", onMachine, { click: 'aside a[href="/dashboard"]' }, FLOOR);

  // The tree: the plant of 2,000 machines starts closed; open it, then a line of 100.
  const closeTree = async () => {
    await go(browser, "/dashboard");
    await browser.execute(() => {
      for (const b of document.querySelectorAll('aside button[aria-expanded="true"]')) b.click();
    });
  };
  await measure(t, "sidebar: open the plant", closeTree, { click: "aside button", text: "BNC" }, { selector: 'aside button[aria-expanded="true"]' });
  const plantOpen = async () => {
    await closeTree();
    await browser.execute(() => [...document.querySelectorAll("aside button")].find((b) => b.textContent.trim() === "BNC")?.click());
  };
  await measure(t, "sidebar: open a line of 100", plantOpen, { click: "aside button", text: "L01" }, { selector: 'aside a[href^="/machines/"]', count: 100 });

  const TIMELINE = { selector: 'ol[aria-label="Commit timeline"] li', count: 100 };
  await measure(t, "history of 5,000 commits: timeline (100 shown)", onMachine, { click: '[role="tab"]', text: "History" }, TIMELINE);
  await measure(t, "history: to the table (100 shown)", onHistory, { click: 'button[title="Table view"]' }, { selector: "tbody tr", count: 100 });

  const comparePage = `/commits/${ids.to}/compare?to=${ids.from}`;
  await measure(t, "comparison: 2,003 files", () => go(browser, "/dashboard"), { push: comparePage }, { selector: "main button[aria-expanded]", count: 2003 });

  // The check-in dialog over a working directory of 2,000 files (20 folders of 100,
  // about 1 KB each): the component of the long history, checked out by the user.
  const { token } = await serviceLogin();
  const checkout = await callProcedure(token, "component.checkout", { componentId: ids.component }, { mutation: true });
  if (checkout.error) throw new Error(`checkout: ${JSON.stringify(checkout.error)}`);
  const working = path.join(paths.appData, "working", `Main-${ids.component}`);
  for (let folder = 0; folder < 20; folder++) {
    mkdirSync(path.join(working, `unit_${folder}`), { recursive: true });
    for (let file = 0; file < 100; file++) {
      const name = `prog_${folder}_${file}`;
      const text = Array.from({ length: 20 }, (_, i) => `PROGRAM ${name}\n  step_${i} := ${i * file};\nEND_PROGRAM\n`).join("");
      writeFileSync(path.join(working, `unit_${folder}`, `${name}.st`), text);
    }
  }
  const onComponents = async () => {
    await onMachine();
    await browser.waitUntil(() => browser.execute(() => [...document.querySelectorAll("tbody button")].some((b) => b.textContent.trim() === "Check In")), {
      timeout: 60000,
      timeoutMsg: "the component never offered Check In",
    });
  };
  await measure(t, "check-in: 2,000 working files", onComponents, { click: "tbody button", text: "Check In" }, { selector: 'ul[aria-label="Files to upload"] li', count: 2000 });

  // A reload starts the page afresh: the time counts from the navigation, and the
  // probe can only watch from the moment the page answers the driver.
  if (!wanted("floor: reload")) return;
  const first = [];
  const shown = [];
  for (let i = 0; i < RUNS; i++) {
    await go(browser, "/dashboard");
    await browser.refresh();
    const r = await browser.execute(async () => {
      let firstCard = NaN;
      for (;;) {
        const cards = document.querySelectorAll('[data-testid="machine-card"]').length;
        if (cards > 0 && Number.isNaN(firstCard)) firstCard = performance.now();
        if (cards >= 2000) return { firstCard, all: performance.now() };
        await new Promise((r) => setTimeout(r, 5));
      }
    });
    first.push(r.firstCard);
    shown.push(r.all);
  }
  t.diagnostic(`floor after a reload: first card ${median(first).toFixed(0)} ms, all ${median(shown).toFixed(0)} ms from navigation`);
  rows.push(["floor: reload, from navigation", median(first), median(shown), NaN]);
});
