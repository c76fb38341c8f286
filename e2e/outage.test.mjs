// A start while the development service is down, with a stored session: the floor
// says that the plant list failed instead of showing an empty catalogue, and once
// the connectivity probe finds the service again the failed lists are fetched anew.
import assert from "node:assert/strict";
import { after, describe, test } from "node:test";

import { signIn, startApp, startDevService, startFreshApp, waitForText } from "./harness.mjs";

let service;
let browser;

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await service?.stop();
});

const mainText = () => browser.execute(() => document.querySelector("main")?.innerText ?? "");

describe("service outage at start", () => {
  test("the floor shows the failure, then recovers by itself when the service is back", async () => {
    service = await startDevService();
    const { db } = service;
    browser = await startFreshApp();
    await signIn(browser);
    await browser.deleteSession();
    await service.stop();
    service = undefined;

    browser = await startApp();
    const alert = await browser.$('main [role="alert"]');
    await alert.waitForDisplayed({ timeout: 20000, timeoutMsg: "the failed plant list was not reported" });
    assert.notEqual((await alert.getText()).trim(), "");
    const text = await mainText();
    for (const emptyFloor of ["0 machines across 0 plants", "No machines yet", "Pull Demo Data"]) {
      assert.ok(!text.includes(emptyFloor), `the failed floor shows "${emptyFloor}"`);
    }

    service = await startDevService({ db });
    // The probe runs once a minute.
    await waitForText(browser, "Connected", { timeout: 90000, what: "the probe never found the service again" });
    await browser.waitUntil(async () => /[1-9]\d* machines across [1-9]\d* plants/.test(await mainText()), {
      timeout: 20000,
      timeoutMsg: "the floor never fetched the plant list again",
    });
    assert.equal(await (await browser.$('main [role="alert"]')).isExisting(), false);
  });
});
