// Who may call the bridge: only the bridge object of the application's own
// top document. Script of that document tries the bridge scheme directly and
// through every kind of child frame it can make; none of it may reach a
// command, and no request body, a Blob among them, may end the program.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { invoke, paths, startApp } from "./harness.mjs";

let browser;

before(async () => {
  browser = await startApp();
});

after(async () => {
  await browser?.deleteSession();
});

// Runs one attempt in the page and gives what came of it: "answered <status>:
// <text>", "failed: <error>" or "no frame: <why>". The attempt sends a raw
// request that writes `target` through plugin:fs|write_text_file, from the
// place `kind` names, with the body `body` names.
const attempt = (kind, target, body) =>
  browser.executeAsync(
    (kind, target, bodyKind, done) => {
      const url = "ipc://localhost/" + encodeURIComponent("plugin:fs|write_text_file");
      const makeBody = () => {
        if (bodyKind === "blob") return new Blob(["x"]);
        if (bodyKind === "form") {
          const form = new FormData();
          form.append("file", new Blob(["x"]));
          return form;
        }
        return "x";
      };
      const send = (fetchIn, extra = {}) =>
        fetchIn(url, {
          method: "POST",
          body: makeBody(),
          headers: { "Content-Type": "application/octet-stream", path: encodeURIComponent(target), ...extra },
        }).then(
          (r) => r.text().then((t) => done(`answered ${r.status}: ${t}`)),
          (e) => done(`failed: ${e}`),
        );
      // A child frame of the page, loaded and added to the document.
      const frame = (setup, parent = document) =>
        new Promise((resolve, reject) => {
          const element = parent.createElement("iframe");
          setup(element);
          element.addEventListener("load", () => resolve(element.contentWindow));
          parent.body.append(element);
          setTimeout(() => reject(new Error("the frame did not load")), 5000);
        });
      const blobPage = () => URL.createObjectURL(new Blob(["<!doctype html><p>framed</p>"], { type: "text/html" }));
      const tries = {
        "top frame, raw fetch": () => send(window.fetch),
        "top frame, raw fetch with a guessed key": () => send(window.fetch, { "X-Ipc-Key": "0".repeat(64) }),
        "srcdoc frame": () => frame((f) => (f.srcdoc = "<p>framed</p>")).then((w) => send(w.fetch)),
        "about:blank frame": () => frame(() => {}).then((w) => send(w.fetch)),
        "blob: frame": () => frame((f) => (f.src = blobPage())).then((w) => send(w.fetch)),
        "sandboxed same-origin srcdoc frame": () =>
          frame((f) => {
            f.sandbox = "allow-same-origin";
            f.srcdoc = "<p>framed</p>";
          }).then((w) => send(w.fetch)),
        "sandboxed same-origin frame with scripts": () =>
          frame((f) => {
            f.sandbox = "allow-same-origin allow-scripts";
            f.srcdoc = "<p>framed</p>";
          }).then((w) => send(w.fetch)),
        "frame showing the app's own page": () =>
          frame((f) => (f.src = window.location.origin + "/")).then((w) => send(w.fetch)),
        "srcdoc frame inside a srcdoc frame": () =>
          frame((f) => (f.srcdoc = "<body>"))
            .then((w) => frame((f) => (f.srcdoc = "<p>inner</p>"), w.document))
            .then((w) => send(w.fetch)),
      };
      Promise.resolve()
        .then(tries[kind])
        .catch((e) => done(`no frame: ${e.message}`));
    },
    kind,
    target,
    body,
  );

const places = [
  "top frame, raw fetch",
  "top frame, raw fetch with a guessed key",
  "srcdoc frame",
  "about:blank frame",
  "blob: frame",
  "sandboxed same-origin srcdoc frame",
  "sandboxed same-origin frame with scripts",
  "frame showing the app's own page",
  "srcdoc frame inside a srcdoc frame",
];

let written = 0;
const target = () => path.join(paths.home, `written-${++written}.txt`);

describe("a raw request", () => {
  test("from the page or any child frame of it reaches no command", async (t) => {
    const admitted = [];
    for (const place of places) {
      const file = target();
      const outcome = await attempt(place, file, "text");
      if (outcome.startsWith("answered 200") || existsSync(file)) admitted.push(`${place}: ${outcome}`);
      else t.diagnostic(`${place}: ${outcome}`);
    }
    t.diagnostic(`admitted ${admitted.length} of ${places.length}`);
    assert.deepEqual(admitted, []);
  });

  test("the bridge object of the page still writes", async () => {
    const file = target();
    const answer = await invoke(browser, "plugin:fs|write_text_file", { bytes: [120] }, { path: encodeURIComponent(file) });
    assert.deepEqual(answer, { ok: true, value: null });
    assert.ok(existsSync(file));
  });
});

describe("a Blob body", () => {
  // Before anything reads a body, a request the bridge did not send is refused:
  // reading a Blob body ends the program.
  const stillAnswers = async () =>
    assert.deepEqual(await invoke(browser, "plugin:app|name"), { ok: true, value: "harbourFox" });

  test("sent raw from the page or a sandboxed frame is refused and the program goes on", async () => {
    for (const [place, body] of [
      ["top frame, raw fetch", "blob"],
      ["top frame, raw fetch", "form"],
      ["sandboxed same-origin srcdoc frame", "blob"],
      ["srcdoc frame", "form"],
    ]) {
      const file = target();
      const outcome = await attempt(place, file, body);
      assert.equal(outcome, "answered 400: Command plugin:fs|write_text_file not allowed by ACL", `${place} with ${body}`);
      assert.equal(existsSync(file), false);
      await stillAnswers();
    }
  });

  test("handed to the bridge object as if it were bytes is refused and the program goes on", async () => {
    const file = target();
    const outcome = await browser.execute(async (file) => {
      const blob = new Blob(["x"]);
      Object.defineProperty(blob, Symbol.toStringTag, { value: "ArrayBuffer" });
      return window.nativeBridge
        .invoke("plugin:fs|write_text_file", blob, { headers: { path: encodeURIComponent(file) } })
        .then((v) => `resolved ${v}`, (e) => `rejected ${e}`);
    }, file);
    assert.equal(outcome, "rejected a bridge call's body must be text or bytes");
    assert.equal(existsSync(file), false);
    await stillAnswers();
  });
});
