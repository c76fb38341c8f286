// Commit details in the real window against the development service: a drift commit
// reached from the machine history is acknowledged with a reason, compared with its
// parent down to one file's findings and line difference, and an earlier version is
// restored under a change request.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { startApp, startDevService } from "./harness.mjs";

const settings = JSON.parse(readFileSync(new URL("../host/settings.json", import.meta.url), "utf8"));
const [DEMO_EMAIL] = settings.demoAccountEmails;
const REASON = "Sensor swap documented in work order 7781";

let service;
let browser;
let driftPath;

const currentUrl = async () => new URL(await browser.getUrl());
const currentPath = async () => (await currentUrl()).pathname;

async function waitForPath(test, what) {
  await browser.waitUntil(async () => test(await currentPath()), {
    timeout: 15000,
    timeoutMsg: `the window never reached ${what} (at ${await currentPath()})`,
  });
}

async function signIn() {
  await waitForPath((p) => p === "/login", "/login");
  await (await browser.$("#email")).setValue(DEMO_EMAIL);
  await (await browser.$("#password")).setValue(settings.demoPassword);
  await (await browser.$("button*=Server")).click();
  const field = await browser.$('input[type="url"]');
  await field.clearValue();
  await field.setValue(settings.devServiceUrl);
  await (await browser.$('button[type="submit"]')).click();
  await waitForPath((p) => p === "/dashboard", "/dashboard");
}

// Moves inside the document by its router, as a link would.
async function go(href) {
  await browser.execute((to) => {
    window.history.pushState({}, "", to);
    window.dispatchEvent(new PopStateEvent("popstate"));
  }, href);
  await waitForPath((p) => p === href, href);
}

async function toastWith(text) {
  const toast = await browser.$(`//li[@data-sonner-toast][contains(., "${text}")]`);
  await toast.waitForExist({ timeout: 15000, timeoutMsg: `no toast with "${text}"` });
  return toast.getText();
}

// The driver gives links' targets as absolute URLs; the page writes them as paths.
async function hrefOf(element) {
  const url = new URL(await element.getAttribute("href"), "harbourfox://localhost");
  return url.pathname + url.search;
}

const bodyText = () => browser.execute(() => document.body.innerText);

async function waitForText(text, timeout = 15000) {
  await browser.waitUntil(async () => (await bodyText()).includes(text), {
    timeout,
    timeoutMsg: `"${text}" never showed`,
  });
}

before(async () => {
  service = await startDevService();
  browser = await startApp();
  await signIn();
});

after(async () => {
  await browser?.deleteSession();
  await service?.stop();
});

describe("commit details", () => {
  test("a drift commit opened from the history is acknowledged with a reason", async () => {
    const machineLinks = () =>
      browser.execute(() => [
        ...new Set([...document.querySelectorAll('a[href^="/machines/"]')].map((a) => a.getAttribute("href"))),
      ]);
    await browser.waitUntil(async () => (await machineLinks()).length > 0, {
      timeout: 15000,
      timeoutMsg: "the floor never listed a machine",
    });
    const machines = await machineLinks();
    // The first machine whose latest drift commit nobody has acknowledged yet.
    for (const href of machines) {
      await go(href);
      await (await browser.$('//button[@role="tab"][contains(., "History")]')).click();
      const drift = await browser.$("a[data-drift]");
      if (!(await drift.waitForExist({ timeout: 5000 }).catch(() => false))) continue;
      await drift.click();
      await waitForPath((p) => /^\/commits\/[^/]+$/.test(p), "a commit page");
      await waitForText("Drift Detected");
      const text = await bodyText();
      if (text.includes("Unacknowledged drift — program changed without a Change Request")) {
        driftPath = await currentPath();
        break;
      }
      assert.match(text, /Drift acknowledged/);
    }
    assert.ok(driftPath, "no machine with an unacknowledged drift commit");
    assert.match(await browser.getTitle(), /^Commit v\d+ — harbourFox$/);

    await (await browser.$("button=Mark as Intentional")).click();
    const field = await browser.$('textarea[placeholder="Explain why this change was intentional..."]');
    await browser.waitUntil(() => field.isFocused(), { timeout: 2000, timeoutMsg: "the reason field never got the focus" });
    const confirm = await browser.$("button=Confirm Acknowledgement");
    assert.equal(await confirm.isEnabled(), false);
    await field.setValue(`   ${REASON}  `);
    await confirm.click();

    await toastWith("Drift acknowledged");
    await waitForText(REASON);
    const text = await bodyText();
    assert.match(text, /Drift acknowledged/);
    assert.doesNotMatch(text, /Unacknowledged drift/);
    assert.equal(await (await browser.$("button=Mark as Intentional")).isExisting(), false);
  });

  test("comparing with the parent shows one file's findings and its line difference", async () => {
    assert.ok(driftPath);
    const parentHref = await hrefOf(await browser.$("a*=Parent: v"));
    const compare = await browser.$("a=Compare with Parent");
    assert.equal(await hrefOf(compare), `${driftPath}/compare?to=${parentHref.split("/").pop()}`);
    await compare.click();
    await waitForPath((p) => p === `${driftPath}/compare`, "the comparison page");
    assert.equal((await currentUrl()).searchParams.get("to"), parentHref.split("/").pop());
    await (await browser.$("h1=Compare Commits")).waitForDisplayed({ timeout: 15000 });
    assert.equal(await browser.getTitle(), "Compare — harbourFox");
    await waitForText("modified");

    // Open the changed program file.
    const head = await browser.$("button*=Main.st");
    await head.click();
    const analysis = await browser.$("div*=Semantic Analysis");
    await analysis.waitForDisplayed({ timeout: 15000 });
    const findings = await browser.$$("li[data-dangerous]");
    assert.ok(findings.length > 0, "the analysis lists no finding");
    await browser.waitUntil(async () => (await browser.$$('tr[data-type="remove"]')).length > 0, {
      timeout: 15000,
      timeoutMsg: "the line difference never showed removed lines",
    });
    assert.ok((await browser.$$('tr[data-type="add"]')).length > 0);
    const header = await (await browser.$("tr td:nth-child(4)")).getText();
    assert.match(header, /^@@ -\d+,\d+ \+\d+,\d+ @@$/);
  });

  test("restoring the parent under a change request lands on the new commit's page", async () => {
    assert.ok(driftPath);
    await go(driftPath);
    const parent = await browser.$("a*=Parent: v");
    await parent.waitForDisplayed({ timeout: 15000 });
    const parentVersion = Number(/v(\d+)/.exec(await parent.getText())[1]);
    const parentHref = await hrefOf(parent);
    await parent.click();
    await waitForPath((p) => p === parentHref, parentHref);
    await waitForText(`Commit v${parentVersion}`);

    await (await browser.$("button=Restore")).click();
    const dialog = await browser.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 10000 });
    const restore = await dialog.$("button*=Restore");
    assert.equal(await restore.isEnabled(), false);
    await browser.waitUntil(async () => (await dialog.$$("option")).length > 1, {
      timeout: 15000,
      timeoutMsg: "no active change request was listed",
    });
    const options = await browser.execute(() =>
      [...document.querySelectorAll('[role="dialog"] option')].map((o) => ({ value: o.value, text: o.textContent })),
    );
    assert.equal(options[0].text, "Select a CR...");
    const cr = options.find((o) => / — /.test(o.text));
    await (await dialog.$("select")).selectByAttribute("value", cr.value);
    await restore.click();

    await waitForPath((p) => /^\/commits\/[^/]+$/.test(p) && p !== parentHref && p !== driftPath, "the new commit's page");
    await dialog.waitForExist({ reverse: true, timeout: 5000 });
    await (await browser.$("h1")).waitForDisplayed({ timeout: 15000 });
    await waitForText("Restore");
    const crumbs = await (await browser.$('nav[aria-label="Breadcrumb"]')).getText();
    const version = Number(/Commit v(\d+)/.exec(crumbs)[1]);
    assert.ok(version > parentVersion, `new version ${version} after v${parentVersion}`);
    assert.equal(await browser.getTitle(), `Commit v${version} — harbourFox`);
    // The change request is linked to the new commit.
    await waitForText("Linked Change Requests");
    assert.ok((await bodyText()).includes(cr.text.split(" — ")[1]));
  });
});
