// Procedure calls in the real window: batched through the native HTTP client with
// the bearer header, answered in the typed JSON envelope and decoded in the page.
// First against a recording stand-in for the service (to see the wire), then
// against the development service.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  forgetSession,
  go,
  machineLinks,
  signIn,
  startDevService,
  startFreshApp,
  startLoopback,
  waitForText,
} from "./harness.mjs";

const DAY = 24 * 3600 * 1000;
const ABSENT = { json: null, meta: { values: ["undefined"], v: 1 } };

let browser;

async function historyRows() {
  await (await browser.$('//button[@role="tab"][contains(., "History")]')).click();
  await (await browser.$('button[title="Table view"]')).click();
  const first = await browser.$("//table//tr[td]");
  await first.waitForExist({ timeout: 15000, timeoutMsg: "the history table never showed a commit" });
  return browser.execute(() =>
    [...document.querySelectorAll("table tr")]
      .filter((row) => row.querySelector("td"))
      .map((row) => [...row.querySelectorAll("td")].map((cell) => cell.textContent.trim())),
  );
}

async function closeWindow() {
  if (!browser) return;
  // Leaves no session behind for the next file (they share one home folder).
  await forgetSession(browser).catch(() => {});
  await browser.deleteSession().catch(() => {});
  browser = undefined;
}

describe("against a recording stand-in", () => {
  const base64url = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
  const TOKEN = `${base64url({ alg: "HS256" })}.${base64url({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
  const committedAt = new Date(Date.now() - 3 * DAY - 3600 * 1000);

  const machine = { id: "m1", name: "Press 4", code: "P4", status: "production", devices: [] };
  const answers = {
    "catalog.listPlants": () => ({
      json: [{ id: "p1", code: "HB", name: "Harbour Plant", country: "NL", lines: [{ id: "l1", code: "L1", name: "Line 1", cells: [{ name: "Cell A", machines: [machine] }] }] }],
    }),
    "catalog.listMachines": () => ({ json: [{ id: "m1", hasDrift: false }] }),
    "catalog.getMachine": () => ({ json: { ...machine, cell: { name: "Cell A", line: { name: "Line 1", plant: { name: "Harbour Plant" } } } } }),
    "component.list": () => ({ json: [] }),
    "commit.listByMachine": () => ({
      json: { items: [{ id: "c3", versionNo: 3, message: "Raise clamp preset", kind: "manual", committedAt: committedAt.toISOString(), author: { id: "u1", displayName: "Dana" } }] },
      meta: { values: { "items.0.committedAt": ["Date"] }, v: 1 },
    }),
  };

  let stand;

  before(async () => {
    stand = await startLoopback((req, body, res) => {
      const url = new URL(req.url, "http://localhost");
      const reply = (status, value) => {
        res.writeHead(status, { "content-type": "application/json" });
        res.end(JSON.stringify(value));
      };
      if (url.pathname === "/api/auth/desktop-login") {
        return reply(200, { token: TOKEN, user: { id: "u1", name: "Dana Programmer", roles: ["programmer"] } });
      }
      if (!url.searchParams.has("batch")) return reply(200, []);
      const paths = url.pathname.replace("/api/trpc/", "").split(",");
      reply(
        200,
        paths.map((p) => {
          const answer = answers[p];
          if (!answer) return { error: { json: { message: `no ${p}`, code: -32004, data: { code: "NOT_FOUND" } } } };
          return { result: { data: answer() } };
        }),
      );
    });
    browser = await startFreshApp();
    // A session left by an earlier file may have been restored by the first
    // window of startFreshApp(), whose queries then raced the token's removal:
    // only what this sign-in sends is under test.
    stand.seen.length = 0;
    await signIn(browser, { email: "dana@example.test", password: "secret" });
  });

  after(async () => {
    await closeWindow();
    await stand?.stop();
  });

  test("the floor's queries leave as one batched GET with the bearer header", async () => {
    await waitForText(browser, "Harbour Plant", { what: "the floor never showed the plant" });
    const batched = stand.seen.filter((r) => r.url.includes("?batch=1"));
    assert.ok(batched.length > 0, "no batched request arrived");
    for (const request of batched) {
      assert.equal(request.method, "GET");
      assert.equal(request.headers.authorization, `Bearer ${TOKEN}`);
    }
    const first = batched.find((r) => r.url.includes("catalog.listPlants"));
    const url = new URL(first.url, "http://localhost");
    const paths = url.pathname.replace("/api/trpc/", "").split(",");
    assert.deepEqual([...paths].sort(), ["catalog.listMachines", "catalog.listPlants"]);
    assert.match(first.url, /\?batch=1&input=%7B/);
    assert.deepEqual(JSON.parse(url.searchParams.get("input")), { 0: ABSENT, 1: ABSENT });
  });

  test("a history answer's annotated date is decoded and shown relative to now", async () => {
    await go(browser, "/machines/m1");
    const rows = await historyRows();
    assert.equal(rows.length, 1);
    assert.equal(rows[0][0], "v3");
    assert.equal(rows[0].at(-1), "3d ago");
    const sent = stand.seen.find((r) => r.url.includes("commit.listByMachine"));
    const url = new URL(sent.url, "http://localhost");
    const position = url.pathname.replace("/api/trpc/", "").split(",").indexOf("commit.listByMachine");
    assert.deepEqual(JSON.parse(url.searchParams.get("input"))[position], { json: { machineId: "m1", limit: 100 } });
  });
});

describe("against the development service", () => {
  let service;

  before(async () => {
    service = await startDevService();
    browser = await startFreshApp();
    await signIn(browser);
  });

  after(async () => {
    await closeWindow();
    await service?.stop();
  });

  test("a machine's history arrives with its commit dates decoded", async () => {
    const [first] = await machineLinks(browser);
    await go(browser, first);
    const rows = await historyRows();
    assert.ok(rows.length > 0);
    for (const row of rows) {
      assert.match(row.at(-1), /^(just now|\d+(m|h|d|mo|y) ago)$/, `row ${row.join(" | ")}`);
    }
    // The demonstration history reaches back days, so not every commit is "just now".
    assert.ok(rows.some((row) => row.at(-1) !== "just now"));
  });
});
