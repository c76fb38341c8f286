// Sign-in, session restore, theme and sign-out in the real window against the
// development service.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { invoke, startApp, startDevService } from "./harness.mjs";

const settings = JSON.parse(readFileSync(new URL("../host/settings.json", import.meta.url), "utf8"));
const [DEMO_EMAIL] = settings.demoAccountEmails;
const DEV_URL = settings.devServiceUrl;

let service;
let browser;

const path = async () => new URL(await browser.getUrl()).pathname;

async function waitForPath(expected) {
  await browser.waitUntil(async () => (await path()) === expected, {
    timeout: 15000,
    timeoutMsg: `the window never reached ${expected} (at ${await path()})`,
  });
}

async function signIn({ email = DEMO_EMAIL, password = settings.demoPassword, server = DEV_URL } = {}) {
  await waitForPath("/login");
  await (await browser.$("#email")).setValue(email);
  await (await browser.$("#password")).setValue(password);
  await (await browser.$("button*=Server")).click();
  const field = await browser.$('input[type="url"]');
  await field.clearValue();
  await field.setValue(server);
  await (await browser.$('button[type="submit"]')).click();
}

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
async function forgetSessionAndTheme() {
  await invoke(browser, "plugin:keyring|delete", { account: "session-token" });
  await browser.execute(() => localStorage.removeItem("hf-theme"));
}

before(async () => {
  service = await startDevService();
  browser = await startApp();
  await forgetSessionAndTheme();
  await restart();
});

after(async () => {
  if (browser) await forgetSessionAndTheme().catch(() => {});
  await browser?.deleteSession();
  await service?.stop();
});

describe("sign-in", () => {
  test("a first start lands on the sign-in screen, light", async () => {
    await waitForPath("/login");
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
    await waitForPath("/dashboard");
    await (await browser.$("button=Sign Out")).waitForDisplayed({ timeout: 15000 });
    await (await browser.$("div=Connected")).waitForDisplayed({ timeout: 15000 });
  });

  test("a restart restores the session and keeps the theme chosen", async () => {
    await (await browser.$('button[title="Switch to dark mode"]')).click();
    assert.equal(await browser.execute(() => document.documentElement.classList.contains("dark")), true);

    await restart();
    await waitForPath("/dashboard");
    await (await browser.$("button=Sign Out")).waitForDisplayed({ timeout: 15000 });
    await browser.waitUntil(() => browser.execute(() => document.documentElement.classList.contains("dark")), {
      timeout: 5000,
      timeoutMsg: "the dark theme did not come back",
    });
    assert.equal(await browser.execute(() => localStorage.getItem("hf-theme")), "dark");
  });

  test("sign out lands on /login and the next start stays signed out", async () => {
    await (await browser.$("button=Sign Out")).click();
    await waitForPath("/login");
    assert.equal(await browser.execute(() => document.documentElement.classList.contains("dark")), true);

    await restart();
    await waitForPath("/login");
  });
});
