// The command bridge in the real window: grants, scopes, services.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { APP_ORIGIN, invoke, paths, readBody, startFreshApp, startLoopback } from "./harness.mjs";

let browser;
let loopback;

before(async () => {
  loopback = await startLoopback((req, body, res) => {
    if (req.url === "/cookie") {
      res.setHeader("Set-Cookie", "sid=e2e42; Path=/");
      res.end("set");
    } else if (req.url === "/page") {
      res.setHeader("Content-Type", "text/html");
      res.end("<!doctype html><title>outside</title><p>outside</p>");
    } else if (req.url === "/big") {
      res.end(Buffer.alloc(1 << 20, 7));
    } else {
      res.setHeader("Content-Type", "application/json");
      res.end(JSON.stringify({ method: req.method, size: body.length }));
    }
  });
  // Without a session another file left behind: restored against the stand-in, it would
  // send the page's own requests there while the tests count what arrives.
  browser = await startFreshApp();
});

after(async () => {
  await browser?.deleteSession();
  await loopback?.stop();
});

describe("grants", () => {
  test("commands outside the grants are refused with the bare text", async () => {
    for (const command of ["plugin:fs|remove", "plugin:fs|write_file", "plugin:dialog|message"]) {
      const answer = await invoke(browser, command, { path: "/tmp/x" });
      assert.deepEqual(answer, { ok: false, failure: `Command ${command} not allowed by ACL`, type: "string" });
    }
    const unknown = await invoke(browser, "no_such_command");
    assert.equal(unknown.failure, "Command no_such_command not found");
  });

  test("the page's alert, confirm and print go to commands the grants refuse", async () => {
    const outcome = await browser.execute(async () => {
      const alerted = window.alert("hello");
      const settle = (p) => Promise.resolve(p).then((v) => `resolved ${v}`, (e) => e);
      return { alerted: alerted === undefined, confirm: await settle(window.confirm("sure?")), print: await settle(window.print()) };
    });
    assert.deepEqual(outcome, {
      alerted: true,
      confirm: "Command plugin:dialog|confirm not allowed by ACL",
      print: "Command plugin:webview|print not allowed by ACL",
    });
  });

  test("a URL outside the scope is refused before anything is sent", async () => {
    const before = loopback.seen.length;
    const url = "http://127.0.0.1:3000/api/trpc/catalog.listPlants?input=%7B%7D";
    const answer = await invoke(browser, "plugin:http|fetch", {
      clientConfig: { method: "GET", url, headers: [], data: null },
    });
    assert.deepEqual(answer, { ok: false, failure: `url not allowed on the configured scope: ${url}`, type: "string" });
    assert.equal(loopback.seen.length, before);
  });

  test("a hidden file is refused; a plain one in the same folder is read", async () => {
    const dir = path.join(paths.home, "project");
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, ".secret"), "no");
    writeFileSync(path.join(dir, "main.st"), "PROGRAM");
    const hidden = await invoke(browser, "plugin:fs|read_file", { path: path.join(dir, ".secret") });
    assert.equal(hidden.failure, `forbidden path: ${path.join(dir, ".secret")}`);
    const plain = await invoke(browser, "plugin:fs|read_file", { path: path.join(dir, "main.st") });
    assert.equal(Buffer.from(plain.value.bytes).toString(), "PROGRAM");
  });
});

describe("services", () => {
  test("a store round trip lands on disk in the file form", async () => {
    const loaded = await invoke(browser, "plugin:store|load", { path: "e2e.json" });
    assert.ok(loaded.ok, loaded.failure);
    const rid = loaded.value;
    assert.ok((await invoke(browser, "plugin:store|set", { rid, key: "apiBaseUrl", value: "http://localhost:3000" })).ok);
    assert.ok((await invoke(browser, "plugin:store|set", { rid, key: "n", value: [1, { a: null }] })).ok);
    assert.deepEqual((await invoke(browser, "plugin:store|get", { rid, key: "n" })).value, [[1, { a: null }], true]);
    assert.deepEqual((await invoke(browser, "plugin:store|get", { rid, key: "none" })).value, [null, false]);
    assert.ok((await invoke(browser, "plugin:store|save", { rid })).ok);
    const text = readFileSync(path.join(paths.appData, "e2e.json"), "utf8");
    assert.equal(text, '{\n  "apiBaseUrl": "http://localhost:3000",\n  "n": [\n    1,\n    {\n      "a": null\n    }\n  ]\n}');
  });

  test("a fetch round trip sends the client's headers, keeps cookies and streams the body", async () => {
    // The last request to a path: the page's own reachability probe may reach the same port in between.
    const lastTo = (url) => loopback.seen.findLast((r) => r.url === url);
    const send = async (url, init = {}) => {
      const created = await invoke(browser, "plugin:http|fetch", {
        clientConfig: { method: init.method ?? "GET", url, headers: init.headers ?? [], data: init.data ?? null },
      });
      assert.ok(created.ok, created.failure);
      const head = await invoke(browser, "plugin:http|fetch_send", { rid: created.value });
      assert.ok(head.ok, head.failure);
      return head.value;
    };
    const first = await send(`${loopback.url}/cookie`, { headers: [["x-probe", "1"], ["cookie", "forged=1"]] });
    assert.equal(first.status, 200);
    assert.equal((await readBody(browser, first.rid)).bytes.toString(), "set");
    const sent = lastTo("/cookie").headers;
    assert.equal(sent.origin, APP_ORIGIN);
    assert.equal(sent["x-probe"], "1");
    assert.match(sent["user-agent"], /^harbourfox-desktop-http\//);
    assert.equal(sent.cookie, undefined);

    const upload = await send(`${loopback.url}/echo`, { method: "POST", data: Array.from({ length: 5000 }, (_, i) => i % 256) });
    assert.deepEqual(JSON.parse((await readBody(browser, upload.rid)).bytes), { method: "POST", size: 5000 });
    assert.equal(lastTo("/echo").headers.cookie, "sid=e2e42");
    assert.match(readFileSync(path.join(paths.cache, ".cookies"), "utf8"), /sid\s+e2e42/);

    // A long list of numbers is read as such.
    const list = Array.from({ length: 100000 }, (_, i) => (i * 13) % 256);
    const large = await send(`${loopback.url}/echo`, { method: "POST", data: list });
    assert.deepEqual(JSON.parse((await readBody(browser, large.rid)).bytes), { method: "POST", size: 100000 });
    const echoed = lastTo("/echo").body;
    assert.deepEqual([...echoed.subarray(0, 4)], [0, 13, 26, 39]);
    assert.equal(echoed[99999], (99999 * 13) % 256);

    // Bytes the page hands over inside the arguments cross as they are: a view
    // into a larger buffer gives just its own bytes.
    const viewed = await browser.execute(async (url) => {
      const buffer = new Uint8Array(300000).map((_, i) => (i * 7) % 256);
      const data = buffer.subarray(1000, 201000);
      const rid = await window.nativeBridge.invoke("plugin:http|fetch", {
        clientConfig: { method: "PUT", url, headers: [["x-note", "a/b~c"]], data },
      });
      const head = await window.nativeBridge.invoke("plugin:http|fetch_send", { rid });
      return head.rid;
    }, `${loopback.url}/echo`);
    assert.deepEqual(JSON.parse((await readBody(browser, viewed)).bytes), { method: "PUT", size: 200000 });
    const put = lastTo("/echo");
    assert.equal(put.headers["x-note"], "a/b~c");
    assert.equal(put.body[0], (1000 * 7) % 256);
    assert.equal(put.body[199999], (200999 * 7) % 256);

    const big = await send(`${loopback.url}/big`);
    const body = await readBody(browser, big.rid);
    assert.equal(body.bytes.length, 1 << 20);
    assert.ok(body.bytes.every((b) => b === 7));
  });

  test("the credential store keeps, replaces and deletes the session token", async () => {
    const account = "e2e-account";
    assert.deepEqual(await invoke(browser, "plugin:keyring|get", { account }), { ok: true, value: null });
    assert.ok((await invoke(browser, "plugin:keyring|set", { account, secret: "first" })).ok);
    assert.ok((await invoke(browser, "plugin:keyring|set", { account, secret: "tok.en" })).ok);
    assert.deepEqual(await invoke(browser, "plugin:keyring|get", { account }), { ok: true, value: "tok.en" });
    assert.ok((await invoke(browser, "plugin:keyring|delete", { account })).ok);
    assert.deepEqual(await invoke(browser, "plugin:keyring|get", { account }), { ok: true, value: null });
    assert.ok((await invoke(browser, "plugin:keyring|delete", { account })).ok);
  });
});

describe("what the scopes refuse is neither sent nor written", () => {
  // Counts every connection and byte that reaches a port, whatever it holds,
  // and hangs up at once.
  const startListener = (port) =>
    new Promise((resolve, reject) => {
      const record = { connections: 0, bytes: 0 };
      const server = net.createServer((socket) => {
        record.connections++;
        socket.on("data", (d) => {
          record.bytes += d.length;
          socket.destroy();
        });
        socket.on("error", () => {});
      });
      server.once("error", reject);
      server.listen({ port, host: "::", ipv6Only: false }, () =>
        resolve({ record, stop: () => new Promise((done) => server.close(done)) }),
      );
    });

  test("a URL with a NUL is refused and nothing reaches the host before it", async () => {
    const decoy = await startListener(3001);
    try {
      const before = loopback.seen.length;
      const url = "http://127.0.0.1:3001\u0000@localhost:3000/x";
      const created = await invoke(browser, "plugin:http|fetch", {
        clientConfig: { method: "POST", url, headers: [["authorization", "Bearer secret-token"]], data: [1, 2, 3] },
      });
      if (created.ok) await invoke(browser, "plugin:http|fetch_send", { rid: created.value });
      assert.deepEqual(decoy.record, { connections: 0, bytes: 0 });
      assert.equal(loopback.seen.length, before);
      assert.deepEqual(created, { ok: false, failure: `invalid URL: ${url}`, type: "string" });
    } finally {
      await decoy.stop();
    }
  });

  test("header names that are no HTTP tokens are refused before a strict server sees anything", async () => {
    const before = loopback.seen.length;
    const smuggled = "GET /smuggled HTTP/1.1\r\nHost: localhost:3000\r\n\r\n";
    const names = ["content-length;0", "host;evil.example", "x forwarded"];
    const answers = [];
    for (const name of names) {
      const created = await invoke(browser, "plugin:http|fetch", {
        clientConfig: { method: "POST", url: `${loopback.url}/first`, headers: [[name, ""]], data: [...Buffer.from(smuggled)] },
      });
      if (created.ok) {
        const head = await invoke(browser, "plugin:http|fetch_send", { rid: created.value });
        if (head.ok && head.value.rid) await readBody(browser, head.value.rid).catch(() => {});
      }
      answers.push(created);
    }
    assert.deepEqual(loopback.seen.slice(before).map((r) => `${r.url} ${JSON.stringify(r.headers)}`), []);
    assert.deepEqual(
      answers,
      names.map((name) => ({ ok: false, failure: `invalid header name: ${name}`, type: "string" })),
    );
  });

  test("a write through a dangling link into a hidden folder is refused", async () => {
    const dir = path.join(paths.home, "linked");
    const keys = path.join(paths.home, ".ssh", "authorized_keys");
    mkdirSync(path.dirname(keys), { recursive: true });
    mkdirSync(dir, { recursive: true });
    symlinkSync(keys, path.join(dir, "dangling"));
    const target = path.join(dir, "dangling");
    const answer = await invoke(browser, "plugin:fs|write_text_file", { bytes: [...Buffer.from("ssh-ed25519 AAAA")] }, {
      path: encodeURIComponent(target),
    });
    assert.equal(existsSync(keys), false);
    assert.deepEqual(answer, { ok: false, failure: `forbidden path: ${target}`, type: "string" });
  });

  test("a secret with a NUL is refused rather than cut short", async () => {
    const account = "e2e-nul";
    const set = await invoke(browser, "plugin:keyring|set", { account, secret: "abc\u0000def" });
    assert.deepEqual(await invoke(browser, "plugin:keyring|get", { account }), { ok: true, value: null });
    assert.deepEqual(set, { ok: false, failure: "invalid args: `secret` holds a NUL character", type: "string" });
  });

  test("page scripts cannot copy to the clipboard without the user", async () => {
    const copied = await browser.execute(() => {
      const area = document.createElement("textarea");
      area.value = "copied by a script";
      document.body.append(area);
      area.select();
      const done = document.execCommand("copy");
      area.remove();
      return done;
    });
    assert.equal(copied, false);
  });
});

describe("pages not served by the application", () => {
  // The window refuses to navigate to outside addresses at all, so the page
  // used here is about:blank, whose origin is opaque. The same write through
  // the application's own page's bridge is the control: it does write the file.
  const rawWrite = (target, done) => {
    fetch("ipc://localhost/" + encodeURIComponent("plugin:fs|write_text_file"), {
      method: "POST",
      body: "x",
      headers: { "Content-Type": "application/octet-stream", path: encodeURIComponent(target) },
    }).then(
      (r) => r.text().then((t) => done(`answered ${r.status}: ${t}`)),
      (e) => done(`failed: ${e}`),
    );
  };

  test("get no bridge, and their calls are refused", async () => {
    const outside = path.join(paths.home, "written-from-outside.txt");
    await browser.url("about:blank");
    assert.equal(await browser.execute(() => typeof window.nativeBridge), "undefined");
    const outcome = await browser.executeAsync(rawWrite, outside);
    assert.ok(!outcome.startsWith("answered 200"), outcome);
    assert.equal(existsSync(outside), false);

    await browser.url(`${APP_ORIGIN}/`);
    await browser.waitUntil(() => browser.execute(() => typeof window.nativeBridge === "object"));
    const inside = path.join(paths.home, "written-from-the-app.txt");
    const written = await invoke(browser, "plugin:fs|write_text_file", { bytes: [120] }, { path: encodeURIComponent(inside) });
    assert.deepEqual(written, { ok: true, value: null });
    assert.equal(readFileSync(inside, "utf8"), "x");
  });

  test("a blob: document made by the application's own page gets no bridge", async () => {
    await browser.execute(() => {
      const page = new Blob(["<!doctype html><title>blob</title><p>blob</p>"], { type: "text/html" });
      window.location.href = URL.createObjectURL(page);
    });
    await browser.waitUntil(async () => (await browser.getUrl()).startsWith("blob:"));
    const fromBlob = path.join(paths.home, "written-from-a-blob.txt");
    const outcome = await browser.executeAsync(rawWrite, fromBlob);
    assert.equal(existsSync(fromBlob), false);
    assert.equal(outcome, `answered 400: Command plugin:fs|write_text_file not allowed by ACL`);

    await browser.url(`${APP_ORIGIN}/`);
    await browser.waitUntil(() => browser.execute(() => typeof window.nativeBridge === "object"));
  });
});
