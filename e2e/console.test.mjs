// Logs for support: the page's console errors and warnings, and its uncaught
// errors, reach the program's standard error (the driver's log holds it here),
// one line each and without credentials; its other console output does not.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { sleep, startApp } from "./harness.mjs";

const driverLog = path.join(process.env.HFX_E2E_WORK, "driver.log");
let browser;

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

async function waitForLog(pattern) {
  for (const until = Date.now() + 10000; ; await sleep(200)) {
    const text = readFileSync(driverLog, "utf8");
    if (pattern.test(text)) return text;
    if (Date.now() > until) assert.fail(`the program's standard error never showed ${pattern}:\n${text.slice(-2000)}`);
  }
}

test("console errors and warnings go to standard error, scrubbed; other output stays in the page", async () => {
  browser = await startApp();
  const mark = `m${Date.now()}`;
  const token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJlLW9mLXRoZS10b2tlbg";
  await browser.execute(
    (mark, token) => {
      console.log(`${mark} log line`);
      console.info(`${mark} info line`);
      console.error(`${mark} Download failed`, new Error("disk full"), { headers: { Authorization: `Bearer ${token}` } });
      console.warn(`${mark} Open folder failed\nsecond line`, { token });
      setTimeout(() => {
        throw new TypeError(`${mark} thrown`);
      });
      void Promise.reject(new Error(`${mark} rejected`));
    },
    mark,
    token,
  );

  // The rejection and the timer's throw reach the log in either order.
  await waitForLog(new RegExp(`${mark} rejected`));
  const log = await waitForLog(new RegExp(`${mark} thrown`));
  const lines = log.split("\n").filter((line) => line.includes(mark));
  assert.ok(
    lines.some((l) => l.startsWith(`page error: ${mark} Download failed Error: disk full {"headers":{"Authorization":"[redacted] [redacted]"}}`)),
    lines.join("\n"),
  );
  assert.ok(lines.some((l) => l.startsWith(`page warning: ${mark} Open folder failed\\nsecond line {"token":"[redacted]"}`)), lines.join("\n"));
  assert.ok(lines.some((l) => l.includes(`page error: Uncaught TypeError: ${mark} thrown`)), lines.join("\n"));
  assert.ok(lines.some((l) => l.includes(`page error: Unhandled rejection Error: ${mark} rejected`)), lines.join("\n"));
  assert.ok(!log.includes(token.split(".")[2]), "the token reached the log");
  assert.ok(!log.includes(`${mark} log line`) && !log.includes(`${mark} info line`));
});
