// Sign-in, session restore, theme and sign-out in the real window against the
// development service.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { currentPath, forgetSession, startApp, startDevService, startFreshApp, submitSignIn, waitForPath } from "./harness.mjs";

let service;
let browser;

const path = () => currentPath(browser);
const signIn = (credentials) => submitSignIn(browser, credentials);

async function errorText() {
  const box = await browser.$('[role="alert"]');
  await box.waitForDisplayed({ timeout: 15000 });
  return box.getText();
}

async function restart() {
  await browser.deleteSession();
  browser = await startApp();
}

// Files share one home folder: start without a session or a theme left by another file.
before(async () => {
  service = await startDevService();
  browser = await startFreshApp();
});

after(async () => {
  if (browser) await forgetSession(browser).catch(() => {});
  await browser?.deleteSession();
  await service?.stop();
});

describe("sign-in", () => {
  test("a first start lands on the sign-in screen, light", async () => {
    await waitForPath(browser, "/login");
    await browser.waitUntil(async () => (await browser.getTitle()) === "Sign In — harbourFox", {
      timeout: 5000,
      timeoutMsg: "the sign-in screen never set its title",
    });
    assert.equal(await browser.execute(() => document.documentElement.classList.contains("dark")), false);
  });

  test("an address outside the HTTP scope reads as an unreachable server", async () => {
    const outside = "http://127.0.0.1:3000";
    await signIn({ server: outside });
    assert.equal(await errorText(), `Cannot reach server at ${outside} — network error`);
    assert.equal(await path(), "/login");
  });

  test("a wrong password shows the service's own text", async () => {
    await browser.refresh();
    await signIn({ password: "not-the-password" });
    assert.equal(await errorText(), "Invalid email or password");
  });

  test("a demo account signs in and reaches the factory floor", async () => {
    await browser.refresh();
    await signIn();
    await waitForPath(browser, "/dashboard");
    await (await browser.$("button=Sign Out")).waitForDisplayed({ timeout: 15000 });
    await (await browser.$("div=Connected")).waitForDisplayed({ timeout: 15000 });
  });

  test("a restart restores the session and keeps the theme chosen", async () => {
    await (await browser.$('button[title="Switch to dark mode"]')).click();
    assert.equal(await browser.execute(() => document.documentElement.classList.contains("dark")), true);

    await restart();
    await waitForPath(browser, "/dashboard");
    await (await browser.$("button=Sign Out")).waitForDisplayed({ timeout: 15000 });
    await browser.waitUntil(() => browser.execute(() => document.documentElement.classList.contains("dark")), {
      timeout: 5000,
      timeoutMsg: "the dark theme did not come back",
    });
    assert.equal(await browser.execute(() => localStorage.getItem("hf-theme")), "dark");
  });

  test("sign out lands on /login and the next start stays signed out", async () => {
    await (await browser.$("button=Sign Out")).click();
    await waitForPath(browser, "/login");
    assert.equal(await browser.execute(() => document.documentElement.classList.contains("dark")), true);

    await restart();
    await waitForPath(browser, "/login");
  });
});
