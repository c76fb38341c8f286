// Commit details in the real window against the development service: a drift commit
// reached from the machine history is acknowledged with a reason, compared with its
// parent down to one file's findings and line difference, and an earlier version is
// restored under a change request.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  bodyText,
  currentPath,
  go,
  machineLinks,
  signIn,
  startApp,
  startDevService,
  toastWith,
  waitForPath,
  waitForText,
} from "./harness.mjs";

const REASON = "Sensor swap documented in work order 7781";

let service;
let browser;
let driftPath;

const currentUrl = async () => new URL(await browser.getUrl());

// The driver gives links' targets as absolute URLs; the page writes them as paths.
async function hrefOf(element) {
  const url = new URL(await element.getAttribute("href"), "harbourfox://localhost");
  return url.pathname + url.search;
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

describe("commit details", () => {
  test("a drift commit opened from the history is acknowledged with a reason", async () => {
    const machines = await machineLinks(browser);
    // The first machine whose latest drift commit nobody has acknowledged yet.
    for (const href of machines) {
      await go(browser, href);
      await (await browser.$('//button[@role="tab"][contains(., "History")]')).click();
      const drift = await browser.$("a[data-drift]");
      if (!(await drift.waitForExist({ timeout: 5000 }).catch(() => false))) continue;
      await drift.click();
      await waitForPath(browser, (p) => /^\/commits\/[^/]+$/.test(p), "a commit page");
      await waitForText(browser, "Drift Detected");
      const text = await bodyText(browser);
      if (text.includes("Unacknowledged drift — program changed without a Change Request")) {
        driftPath = await currentPath(browser);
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

    await toastWith(browser, "Drift acknowledged");
    await waitForText(browser, REASON);
    const text = await bodyText(browser);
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
    await waitForPath(browser, `${driftPath}/compare`, "the comparison page");
    assert.equal((await currentUrl()).searchParams.get("to"), parentHref.split("/").pop());
    await (await browser.$("h1=Compare Commits")).waitForDisplayed({ timeout: 15000 });
    assert.equal(await browser.getTitle(), "Compare — harbourFox");
    await waitForText(browser, "modified");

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
    await go(browser, driftPath);
    const parent = await browser.$("a*=Parent: v");
    await parent.waitForDisplayed({ timeout: 15000 });
    const parentVersion = Number(/v(\d+)/.exec(await parent.getText())[1]);
    const parentHref = await hrefOf(parent);
    await parent.click();
    await waitForPath(browser, parentHref);
    await waitForText(browser, `Commit v${parentVersion}`);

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

    await waitForPath(
      browser,
      (p) => /^\/commits\/[^/]+$/.test(p) && p !== parentHref && p !== driftPath,
      "the new commit's page",
    );
    await dialog.waitForExist({ reverse: true, timeout: 5000 });
    await (await browser.$("h1")).waitForDisplayed({ timeout: 15000 });
    await waitForText(browser, "Restore");
    const crumbs = await (await browser.$('nav[aria-label="Breadcrumb"]')).getText();
    const version = Number(/Commit v(\d+)/.exec(crumbs)[1]);
    assert.ok(version > parentVersion, `new version ${version} after v${parentVersion}`);
    assert.equal(await browser.getTitle(), `Commit v${version} — harbourFox`);
    // The change request is linked to the new commit.
    await waitForText(browser, "Linked Change Requests");
    assert.ok((await bodyText(browser)).includes(cr.text.split(" — ")[1]));
  });
});
