// The line difference in the product window: a program of more than 20,000 lines
// compared with its next version shows five-digit line numbers side by side, each
// inside its own cell. The way to the comparison is measured in the automation build
// (where each click lands and how the place looks before it), replayed with xdotool in
// the product build on the same session, and the numbers are judged on the product
// window's own pixels. The two versions' answer is large enough to be parsed in the
// page's worker, and the test checks that it was.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { afterEach, test } from "node:test";

import {
  callProcedure,
  crop,
  pageTop,
  rectOf,
  run,
  serviceLogin,
  settings,
  signIn,
  sleep,
  startEmptyService,
  startFreshApp,
  stopChild,
  waitForWindow,
  xdotool,
} from "./harness.mjs";
import { endAll, shotsFolder } from "./productWindow.mjs";

// HFX_E2E_SHOTS keeps the screenshots after the run.
const shots = shotsFolder("diff-window-shots");

let service;
let browser;
let product;

afterEach(async () => {
  await endAll({ browser, product, service });
  browser = product = service = undefined;
});

// A machine with two versions of one program file; gives the ids of both commits.
async function storeVersions(machineName, original, modified) {
  const { token } = await serviceLogin();
  const created = await callProcedure(token, "catalog.createImportTarget", { machineName, deviceKind: "plc" }, { mutation: true });
  const deviceId = created.result.data.json.deviceId;
  const sync = async (kind, text) => {
    const form = new FormData();
    form.set("deviceId", deviceId);
    form.set("message", `Program ${kind}`);
    form.set("kind", kind);
    form.set("file", new Blob([text]), "prog.txt");
    const response = await fetch(`${settings.devServiceUrl}/api/agent/sync`, { method: "POST", headers: { Authorization: `Bearer ${token}` }, body: form });
    if (!response.ok) throw new Error(`upload: ${response.status} ${await response.text()}`);
    return (await response.json()).commitId;
  };
  return [await sync("baseline", original), await sync("auto_backup", modified)];
}

// Waits until the product window shows at `rect` what the automation build showed there.
async function waitForLook(wid, rect, reference, what) {
  const file = path.join(shots, `now-${path.basename(reference)}`);
  for (const until = Date.now() + 30000; ; await sleep(250)) {
    if (await crop(wid, rect, file).then(() => true, () => false)) {
      const { stderr } = await run("compare", "-metric", "AE", "-fuzz", "8%", reference, file, "null:").catch(() => ({ stderr: "" }));
      const differing = Number.parseFloat(stderr);
      if (Number.isFinite(differing) && differing <= (rect.width * rect.height) / 50) return;
    }
    if (Date.now() > until) throw new Error(`the product window never showed ${what}`);
  }
}

async function click(wid, rect) {
  const top = await pageTop(wid);
  await xdotool("mousemove", "--window", wid, String(rect.x + Math.round(rect.width / 2)), String(rect.y + top + Math.round(rect.height / 2)));
  await xdotool("click", "1");
}

// Columns of a screenshot that hold ink (pixels clearly brighter than the background,
// the image's median), grouped where they lie less than 6 pixels apart: one group per
// number, since the digits of one number are closer than that.
async function inkGroups(file) {
  const { stdout } = await run("convert", file, "-format", "%w %h", "info:");
  const [width, height] = stdout.trim().split(" ").map(Number);
  const raw = await new Promise((resolve, reject) => {
    const child = spawn("convert", [file, "-colorspace", "Gray", "-depth", "8", "gray:-"]);
    const parts = [];
    child.stdout.on("data", (d) => parts.push(d));
    child.on("error", reject);
    child.on("close", () => resolve(Buffer.concat(parts)));
  });
  const background = [...raw].sort((x, y) => x - y)[raw.length >> 1];
  const inked = Array.from({ length: width }, (_, x) => {
    for (let y = 0; y < height; y++) if (raw[y * width + x] > background + 24) return true;
    return false;
  });
  const groups = [];
  inked.forEach((ink, x) => {
    if (!ink) return;
    const last = groups.at(-1);
    if (last && x - last.to < 6) last.to = x;
    else groups.push({ from: x, to: x });
  });
  return groups;
}

test("five-digit line numbers stay inside their cells, apart, in the product window", async () => {
  service = await startEmptyService();
  // Lines long enough that the answer holding both versions is over a megabyte, which
  // the page parses in its worker.
  const lines = Array.from({ length: 20600 }, (_, i) => `N${i + 1} G01 X${i % 97} Y${i % 89} F1200 ; along the part's contour\n`);
  const changed = lines.slice();
  changed.splice(20480, 1, "N20481 G00 X0 Y0\n");
  const [, to] = await storeVersions("Diff check", lines.join(""), changed.join(""));

  // The automation build: the way to the comparison, click by click.
  browser = await startFreshApp();
  await signIn(browser);
  const automationWindow = await waitForWindow("^harbourFox$");
  const steps = [];
  const step = async (name, selector, text = "") => {
    await browser.waitUntil(async () => (await rectOf(browser, selector, text)) !== null, { timeout: 15000, timeoutMsg: `no ${name}` });
    // Let the page settle (fonts, data arriving) before it is measured.
    await sleep(500);
    const rect = await rectOf(browser, selector, text);
    steps.push({ name, rect, look: await crop(automationWindow, rect, path.join(shots, `${name}.png`)) });
    await browser.execute(
      (s, t) => [...document.querySelectorAll(s)].find((e) => e.textContent.includes(t)).click(),
      selector,
      text,
    );
  };
  await step("machine", 'a[href^="/machines/"]', "Diff check");
  await step("history", 'button[role="tab"]', "History");
  await step("commit", `a[href="/commits/${to}"]`);
  await step("compare", "a", "Compare with Parent");
  await step("file", "button", "prog.txt");
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('tr[data-type="remove"]') && !document.querySelector("[aria-busy]")), {
    timeout: 30000,
    timeoutMsg: "the line difference never showed",
  });
  await sleep(500);
  // The answer of both versions went through the page's worker, not the fallback.
  assert.ok(
    await browser.execute(() => performance.getEntriesByName("answer parsed in a worker").length > 0),
    "the large answer was not parsed in the worker",
  );

  // Every number of the hunk lies inside its cell's inner space.
  const table = await browser.execute(() => {
    const box = (r) => ({ x: r.x, y: r.y, right: r.right, bottom: r.bottom, width: r.width, height: r.height });
    const rows = [...document.querySelectorAll("tr")].filter((tr) => tr.cells[0].textContent || tr.cells[1].textContent);
    const cells = rows.flatMap((tr) =>
      [0, 1]
        .filter((i) => tr.cells[i].textContent)
        .map((i) => {
          const td = tr.cells[i];
          const range = document.createRange();
          range.selectNodeContents(td);
          const style = getComputedStyle(td);
          return {
            number: td.textContent,
            cell: box(td.getBoundingClientRect()),
            text: box(range.getBoundingClientRect()),
            padding: [parseFloat(style.paddingLeft), parseFloat(style.paddingRight)],
          };
        }),
    );
    const both = rows.find((tr) => tr.cells[0].textContent && tr.cells[1].textContent);
    return { cells, row: box(both.getBoundingClientRect()), first: box(both.cells[0].getBoundingClientRect()), second: box(both.cells[1].getBoundingClientRect()) };
  });
  assert.ok(table.cells.every((c) => c.number.length === 5), "the hunk's numbers are not all five digits long");
  for (const { number, cell, text, padding } of table.cells) {
    assert.ok(
      text.x >= cell.x + padding[0] - 0.5 && text.right <= cell.right - padding[1] + 0.5,
      `${number} runs out of its cell: text ${text.x}–${text.right}, cell ${cell.x}–${cell.right}`,
    );
  }
  const numbers = {
    x: Math.floor(table.first.x),
    y: Math.floor(table.row.y),
    width: Math.ceil(table.second.right - table.first.x),
    height: Math.ceil(table.row.height),
  };
  assert.ok(numbers.y + numbers.height < 800, "the hunk is below the window's page");
  const numbersLook = await crop(automationWindow, numbers, path.join(shots, "numbers.png"));

  // The product build on the same session, the same way.
  await browser.deleteSession();
  browser = undefined;
  await waitForWindow("^harbourFox$", { gone: true });
  const child = spawn(process.env.HFX_PRODUCT_APP, [], { stdio: ["ignore", "inherit", "inherit"] });
  product = { stop: () => stopChild(child) };
  const wid = await waitForWindow("^harbourFox$");
  for (const { name, rect, look } of steps) {
    await waitForLook(wid, rect, look, `the ${name} link`);
    await click(wid, rect);
  }
  await waitForLook(wid, numbers, numbersLook, "the hunk's line numbers");
  await run("import", "-window", wid, path.join(shots, "product-window.png"));
  const groups = await inkGroups(await crop(wid, numbers, path.join(shots, "product-numbers.png")));
  // Two numbers, as far apart as the two cells' inner space (0.5rem each side: 16 px).
  assert.equal(groups.length, 2, `the two numbers run together: ink at ${JSON.stringify(groups)}`);
  assert.ok(groups[1].from - groups[0].to >= 12, `the two numbers are ${groups[1].from - groups[0].to} px apart`);
});
