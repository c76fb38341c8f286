// A service that accepts connections and never answers: the window must not
// wait for it for good. The start-up check gives up once nothing has moved for
// the HTTP client's stall limit (60 s), and the window then shows the kept
// session offline, with its way out (Sign Out).
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, test } from "node:test";

import { forgetSession, signIn, startApp, startFreshApp, startLoopback, waitForText } from "./harness.mjs";

const STALL_LIMIT_MS = 60_000;
const GRACE_MS = 10_000;

const base64url = (value) => Buffer.from(JSON.stringify(value)).toString("base64url");
const TOKEN = `${base64url({ alg: "HS256" })}.${base64url({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;

// Accepts on the development service's address, reads, and says nothing.
async function startSilentService(port = 3000) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("data", () => {});
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen({ port, host: "::", ipv6Only: false }, resolve);
  });
  return {
    stop: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(resolve);
      }),
  };
}

let browser;
let silent;

before(async () => {
  // A session to restore, signed in against a stand-in that does answer.
  const stand = await startLoopback((req, body, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    if (req.url === "/api/auth/desktop-login") {
      return res.end(JSON.stringify({ token: TOKEN, user: { id: "u1", name: "Dana Programmer", roles: ["programmer"] } }));
    }
    res.end("[]");
  });
  browser = await startFreshApp();
  await signIn(browser, { email: "dana@example.test", password: "secret" });
  await browser.deleteSession();
  browser = undefined;
  await stand.stop();
  silent = await startSilentService();
});

after(async () => {
  if (browser) {
    await forgetSession(browser).catch(() => {});
    await browser.deleteSession().catch(() => {});
  }
  await silent?.stop();
});

test("a restart against a silent service settles offline within the stall limit", async () => {
  browser = await startApp();
  // From the window's start on (the check begins while it loads; a loaded machine can take
  // many seconds to start the program, which is not the wait in question).
  const started = Date.now();
  await waitForText(browser, "Loading...", { what: "the session check was not under way" });
  await waitForText(browser, "Offline", {
    timeout: STALL_LIMIT_MS + GRACE_MS,
    what: "the window still waits for the silent service",
  });
  const waited = Date.now() - started;
  assert.ok(waited < STALL_LIMIT_MS + GRACE_MS, `settled after ${waited} ms`);
  await (await browser.$("button=Sign Out")).waitForDisplayed({ timeout: 5000 });
});
