import { createBridgeFetch, joinPieces, RAW_BODY_BYTES, type BodyPiece } from "./fetch";
import type { NativeBridge } from "./nativeBridge";

type Handler = (args: Record<string, unknown>) => unknown;

function fakeBridge(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  const bridge: NativeBridge = {
    invoke: (async (command: string, args?: unknown) => {
      calls.push([command, args as Record<string, unknown>]);
      const handler = handlers[command];
      if (!handler) return null;
      return handler(args as Record<string, unknown>);
    }) as NativeBridge["invoke"],
  };
  return { calls, fetch: createBridgeFetch(bridge.invoke), commands: () => calls.map(([c]) => c) };
}

const encoder = new TextEncoder();
// A body piece as the shell answers it: bytes, then the end flag.
const piece = (text: string, flag: number) => {
  const bytes = encoder.encode(text);
  const out = new Uint8Array(bytes.length + 1);
  out.set(bytes);
  out[bytes.length] = flag;
  return out.buffer;
};

function answering(status: number, pieces: ArrayBuffer[] = [], headers: [string, string][] = []) {
  let next = 0;
  return {
    "plugin:http|fetch": () => 7,
    "plugin:http|fetch_send": () => ({ status, statusText: "Status", url: "http://localhost:3000/final", headers, rid: 8 }),
    "plugin:http|fetch_read_body": () => pieces[next++] ?? piece("", 1),
  };
}

describe("bridgeFetch", () => {
  test("a GET sends data null, then reads the body piece by piece up to the end flag", async () => {
    const bridge = fakeBridge(
      answering(200, [piece("ab", 0), piece("c", 0), piece("dropped", 1)], [["content-type", "application/json"], ["set-cookie", "a=b"]]),
    );
    const response = await bridge.fetch("http://localhost:3000/api/trpc/x?batch=1", {
      headers: { Authorization: "Bearer t", "X-Extra": "1" },
    });
    expect(response.status).toBe(200);
    expect(response.statusText).toBe("Status");
    expect(response.ok).toBe(true);
    expect(response.url).toBe("http://localhost:3000/final");
    expect(response.headers.get("set-cookie")).toBe("a=b");
    const copy = response.clone();
    expect(copy.url).toBe("http://localhost:3000/final");
    expect(copy.headers.get("content-type")).toBe("application/json");
    expect(await response.text()).toBe("abc");
    expect(bridge.calls.slice(0, 3)).toEqual([
      [
        "plugin:http|fetch",
        {
          clientConfig: {
            method: "GET",
            url: "http://localhost:3000/api/trpc/x?batch=1",
            headers: [
              ["authorization", "Bearer t"],
              ["x-extra", "1"],
            ],
            data: null,
          },
        },
      ],
      ["plugin:http|fetch_send", { rid: 7 }],
      ["plugin:http|fetch_read_body", { rid: 8 }],
    ]);
    expect(bridge.commands().filter((c) => c === "plugin:http|fetch_read_body")).toHaveLength(3);
    expect(bridge.commands()).not.toContain("plugin:http|fetch_cancel_body");
  });

  test.each<[string, Record<string, string>, string]>([
    ["a text body gets the plain-text type", {}, "text/plain;charset=UTF-8"],
    ["the caller's content type is kept", { "Content-Type": "application/json" }, "application/json"],
  ])("%s", async (_name, headers, contentType) => {
    const bridge = fakeBridge(answering(200));
    await bridge.fetch("http://localhost:3000/api/auth/desktop-login", { method: "POST", headers: { ...headers, Zeta: "z" }, body: "{\"a\":1}" });
    const config = bridge.calls[0][1].clientConfig as { headers: [string, string][]; data: number[]; method: string };
    expect(config.method).toBe("POST");
    expect(config.headers).toEqual([
      ["content-type", contentType],
      ["zeta", "z"],
    ]);
    expect(config.data).toEqual([...encoder.encode("{\"a\":1}")]);
  });

  test("form data is sent whole with the boundary the web view chose", async () => {
    const bridge = fakeBridge(answering(200));
    const form = new FormData();
    form.append("deviceId", "d1");
    form.append("message", "Desktop import — Press 4");
    await bridge.fetch("http://localhost:3000/api/agent/sync", { method: "POST", body: form });
    const config = bridge.calls[0][1].clientConfig as { headers: [string, string][]; data: number[] };
    const [[name, value]] = config.headers;
    expect(name).toBe("content-type");
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(value)?.[1];
    expect(boundary).toBeTruthy();
    const text = new TextDecoder().decode(Uint8Array.from(config.data));
    expect(text).toContain(`--${boundary}\r\nContent-Disposition: form-data; name="deviceId"\r\n\r\nd1\r\n`);
    expect(text).toContain("Desktop import — Press 4");
    expect(text.endsWith(`--${boundary}--\r\n`)).toBe(true);
  });

  test.each<[string, (bytes: Uint8Array<ArrayBuffer>) => BodyInit]>([
    ["bytes", (bytes) => bytes],
    ["a view into a larger buffer", (bytes) => {
      const wider = new Uint8Array(bytes.length + 8);
      wider.set(bytes, 4);
      return wider.subarray(4, 4 + bytes.length);
    }],
    ["an array buffer", (bytes) => bytes.slice().buffer],
    ["text", (bytes) => new TextDecoder().decode(bytes)],
  ])("a large body given as %s crosses the bridge as bytes, a small one as a list", async (_name, as) => {
    for (const size of [RAW_BODY_BYTES - 1, RAW_BODY_BYTES]) {
      const bytes = new Uint8Array(size).map((_, i) => 97 + (i % 26));
      const bridge = fakeBridge(answering(200));
      await bridge.fetch("http://localhost:3000/api/agent/sync", { method: "POST", body: as(bytes) });
      const { data } = bridge.calls[0][1].clientConfig as { data: unknown };
      if (size < RAW_BODY_BYTES) {
        expect(Array.isArray(data)).toBe(true);
      } else {
        expect(data).toBeInstanceOf(Uint8Array);
      }
      expect(Buffer.from(Uint8Array.from(data as ArrayLike<number>)).equals(Buffer.from(bytes))).toBe(true);
    }
  });

  describe("a body in pieces", () => {
    // A file piece as read: its bytes, the path and the digest of the bytes.
    const file = (text: string, name?: string, sha256: string | undefined = `sha-of-${text}`) => ({
      bytes: encoder.encode(text),
      ...(name ? { file: name } : {}),
      ...(sha256 ? { sha256 } : {}),
    });
    const post = (pieces: BodyPiece[]) => ({ method: "POST", headers: { "Content-Type": "multipart/form-data; boundary=b" }, pieces });
    const dataOf = (call: [string, Record<string, unknown>]) => (call[1].clientConfig as { data: unknown }).data;

    test("names its files when every file piece has a name and a digest, else crosses as the joined bytes", async () => {
      const named: BodyPiece[] = ["--b\r\n", file("one", "/p/a.st"), "\r\n\ud800", file("", "/p/empty"), "--b--"];
      let bridge = fakeBridge(answering(200));
      await bridge.fetch("http://localhost:3000/api/agent/sync", post(named));
      expect(dataOf(bridge.calls[0])).toEqual({
        pieces: [
          "--b\r\n",
          { path: "/p/a.st", size: 3, sha256: "sha-of-one" },
          "\r\n\ufffd",
          { path: "/p/empty", size: 0, sha256: "sha-of-" },
          "--b--",
        ],
      });
      const headers = (bridge.calls[0][1].clientConfig as { headers: [string, string][] }).headers;
      expect(headers).toEqual([["content-type", "multipart/form-data; boundary=b"]]);

      for (const unnamed of [
        ["--b\r\n", file("one", "/p/a.st"), file("two")],
        ["--b\r\n", file("one", "/p/a.st"), file("two", "/p/b.st", "")],
      ]) {
        bridge = fakeBridge(answering(200));
        await bridge.fetch("http://localhost:3000/api/agent/sync", post(unnamed));
        expect(dataOf(bridge.calls[0])).toEqual(Array.from(encoder.encode("--b\r\nonetwo")));
      }
      expect(Array.from(joinPieces(named))).toEqual(Array.from(encoder.encode("--b\r\none\r\n\ufffd--b--")));
    });

    test("sends the bytes it was given when the shell refuses a named file, and nothing twice otherwise", async () => {
      const pieces: BodyPiece[] = ["head:", file("bytes read earlier", "/p/changed")];
      const refusing = (times: number, text = "file changed since it was read: /p/changed") => {
        let left = times;
        return { ...answering(200), "plugin:http|fetch": () => (left-- > 0 ? Promise.reject(text) : 7) };
      };
      let bridge = fakeBridge(refusing(1));
      const response = await bridge.fetch("http://localhost:3000/api/agent/sync", post(pieces));
      expect(response.status).toBe(200);
      expect(bridge.commands().slice(0, 3)).toEqual(["plugin:http|fetch", "plugin:http|fetch", "plugin:http|fetch_send"]);
      expect(dataOf(bridge.calls[1])).toEqual(Array.from(encoder.encode("head:bytes read earlier")));

      bridge = fakeBridge(refusing(2));
      await expect(bridge.fetch("http://localhost:3000/api/agent/sync", post(pieces))).rejects.toBe("file changed since it was read: /p/changed");
      expect(bridge.commands()).toEqual(["plugin:http|fetch", "plugin:http|fetch"]);
      bridge = fakeBridge(refusing(1));
      await expect(bridge.fetch("http://localhost:3000/x", { method: "POST", body: "plain" })).rejects.toBe("file changed since it was read: /p/changed");
      expect(bridge.commands()).toEqual(["plugin:http|fetch"]);
      // A file found changed while the body goes out: the transfer stopped short, and
      // the bytes read go in a request of their own.
      const failingSend = (text: string) => {
        let sends = 0;
        const ok = answering(200);
        return { ...ok, "plugin:http|fetch_send": () => (sends++ === 0 ? Promise.reject(text) : ok["plugin:http|fetch_send"]()) };
      };
      for (const text of ["file changed since it was read: /p/changed", "forbidden path: /p/changed"]) {
        bridge = fakeBridge(failingSend(text));
        expect((await bridge.fetch("http://localhost:3000/api/agent/sync", post(pieces))).status).toBe(200);
        expect(bridge.commands().slice(0, 4)).toEqual(["plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch", "plugin:http|fetch_send"]);
        expect(dataOf(bridge.calls[0])).toEqual({ pieces: ["head:", { path: "/p/changed", size: 18, sha256: "sha-of-bytes read earlier" }] });
        expect(dataOf(bridge.calls[2])).toEqual(Array.from(encoder.encode("head:bytes read earlier")));
      }
      bridge = fakeBridge(failingSend("error sending request: connection refused"));
      await expect(bridge.fetch("http://localhost:3000/api/agent/sync", post(pieces))).rejects.toBe("error sending request: connection refused");
      expect(bridge.commands()).toEqual(["plugin:http|fetch", "plugin:http|fetch_send"]);
      // A refusal that is not about the files would refuse the bytes too: they are not sent.
      bridge = fakeBridge(refusing(1, "url not allowed on the configured scope: http://elsewhere/"));
      await expect(bridge.fetch("http://elsewhere/", post(pieces))).rejects.toBe("url not allowed on the configured scope: http://elsewhere/");
      expect(bridge.commands()).toEqual(["plugin:http|fetch"]);
    });
  });

  test.each([101, 103, 204, 205, 304])("status %i has no body and sends no body command", async (status) => {
    const bridge = fakeBridge(answering(status));
    const response = await bridge.fetch("http://localhost:3000/x");
    expect(response.status).toBe(status);
    expect(response.ok).toBe(status >= 200 && status <= 299);
    expect(response.body).toBeNull();
    expect(await response.text()).toBe("");
    expect(bridge.commands()).toEqual(["plugin:http|fetch", "plugin:http|fetch_send"]);
  });

  test("an error status is an answer, not a failure", async () => {
    const bridge = fakeBridge(answering(401, [piece("{}", 0)]));
    const response = await bridge.fetch("http://localhost:3000/x");
    expect(response.status).toBe(401);
    expect(response.ok).toBe(false);
    expect(await response.text()).toBe("{}");
  });

  test.each([
    ["plugin:http|fetch", "url not allowed on the configured scope: http://127.0.0.1:3000/a?b=1"],
    ["plugin:http|fetch_send", "error sending request: connection refused"],
  ])("a refusal of %s reaches the caller as the shell's bare text", async (command, text) => {
    const bridge = fakeBridge({ ...answering(200), [command]: () => Promise.reject(text) });
    await expect(bridge.fetch("http://127.0.0.1:3000/a?b=1")).rejects.toBe(text);
  });

  test("a URL the web view cannot parse fails with an error object before the shell", async () => {
    const bridge = fakeBridge(answering(200));
    await expect(bridge.fetch("not a url")).rejects.toBeInstanceOf(TypeError);
    expect(bridge.calls).toEqual([]);
  });
});

describe("bridgeFetch cancellation", () => {
  test("an already fired signal sends nothing", async () => {
    const bridge = fakeBridge(answering(200));
    const controller = new AbortController();
    controller.abort();
    await expect(bridge.fetch("http://localhost:3000/x", { signal: controller.signal })).rejects.toThrow("Request cancelled");
    expect(bridge.calls).toEqual([]);
  });

  test("an abort while the request is created cancels the request", async () => {
    const controller = new AbortController();
    const bridge = fakeBridge({
      ...answering(200),
      "plugin:http|fetch": () => {
        controller.abort();
        return 7;
      },
    });
    await expect(bridge.fetch("http://localhost:3000/x", { signal: controller.signal })).rejects.toThrow("Request cancelled");
    expect(bridge.calls.slice(1)).toEqual([["plugin:http|fetch_cancel", { rid: 7 }]]);
  });

  test("an abort during the body fails the stream and cancels the body", async () => {
    const controller = new AbortController();
    let release: (value: ArrayBuffer) => void = () => undefined;
    const bridge = fakeBridge({
      ...answering(200),
      "plugin:http|fetch_read_body": () => new Promise<ArrayBuffer>((resolve) => (release = resolve)),
    });
    const response = await bridge.fetch("http://localhost:3000/x", { signal: controller.signal });
    const reading = response.text();
    controller.abort();
    release(piece("late", 0));
    await expect(reading).rejects.toThrow("Request cancelled");
    expect(bridge.calls).toContainEqual(["plugin:http|fetch_cancel_body", { rid: 8 }]);
    expect(bridge.calls).toContainEqual(["plugin:http|fetch_cancel", { rid: 7 }]);
  });

  test("cancelling an unread body releases it", async () => {
    const bridge = fakeBridge(answering(200, [piece("a", 0), piece("b", 0)]));
    const response = await bridge.fetch("http://localhost:3000/x");
    await response.body!.cancel();
    expect(bridge.calls.at(-1)).toEqual(["plugin:http|fetch_cancel_body", { rid: 8 }]);
  });

  test("a failed read fails the stream with the shell's text and cancels the body", async () => {
    const bridge = fakeBridge({ ...answering(200), "plugin:http|fetch_read_body": () => Promise.reject("connection reset") });
    const response = await bridge.fetch("http://localhost:3000/x");
    await expect(response.text()).rejects.toBe("connection reset");
    expect(bridge.calls.at(-1)).toEqual(["plugin:http|fetch_cancel_body", { rid: 8 }]);
  });
});
