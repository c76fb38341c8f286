import { WORKER_READY, type ParseRequest } from "./jsonBytes";

// A worker in the test's own thread, running the worker module's parse.
class FakeWorker {
  static behaviour: "works" | "fails to start" | "dies" = "works";
  static made: FakeWorker[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessageerror: ((event: Event) => void) | null = null;
  received: ParseRequest[] = [];
  terminated = false;

  constructor() {
    FakeWorker.made.push(this);
    setTimeout(() => {
      if (FakeWorker.behaviour === "fails to start") this.onerror?.(new Event("error"));
      else this.reply(WORKER_READY);
    });
  }

  // A worker that was ended takes no message and says nothing, as a real one.
  postMessage(request: ParseRequest) {
    if (this.terminated) return;
    this.received.push(request);
    setTimeout(async () => {
      if (this.terminated) return;
      if (FakeWorker.behaviour === "dies") {
        this.onerror?.(new Event("error"));
        return;
      }
      const { answerParse } = await import("./jsonBytes");
      this.reply(answerParse(request));
    });
  }

  reply(data: unknown) {
    this.onmessage?.(new MessageEvent("message", { data: structuredClone(data) }));
  }

  terminate() {
    this.terminated = true;
  }
}

async function freshReadJson() {
  vi.resetModules();
  const module = await import("./readJson");
  return module;
}

const settled = (promise: Promise<unknown>) =>
  promise.then(
    (value) => ({ value }),
    (error: Error) => ({ error: `${error.name}: ${error.message}` }),
  );

beforeEach(() => {
  FakeWorker.behaviour = "works";
  FakeWorker.made = [];
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("reading an answer's JSON", () => {
  const big = (extra: string) => `{"text":"${"x".repeat(1024 * 1024)}"${extra}}`;
  const bodies: [string, string | Uint8Array<ArrayBuffer>][] = [
    ["a small answer", '[{"result":{"data":{"json":1}}}]'],
    ["a large answer", big(',"n":[1,2,3]')],
    ["a large answer after a byte order mark", `\uFEFF${big("")}`],
    ["a large answer with malformed UTF-8", new Uint8Array([...new TextEncoder().encode(big("")).slice(0, -2), 0xc3, 0x22, 0x7d])],
    ["invalid JSON", big(",")],
    ["an empty body", ""],
  ];

  test.each([
    ["without workers", false],
    ["with a worker", true],
  ])("gives what response.json() gives, %s", async (_, withWorker) => {
    if (withWorker) vi.stubGlobal("Worker", FakeWorker);
    const { readJson } = await freshReadJson();
    for (const [name, body] of bodies) {
      const expected = await settled(new Response(body).json());
      expect(await settled(readJson(new Response(body))), name).toEqual(expected);
    }
    if (withWorker) {
      // One worker, for the large answers only.
      expect(FakeWorker.made).toHaveLength(1);
      expect(FakeWorker.made[0].received).toHaveLength(4);
    }
  });

  test("a declared small answer starts no worker", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const { readJson } = await freshReadJson();
    const response = new Response("[1]", { headers: { "content-length": "3" } });
    expect(await readJson(response)).toEqual([1]);
    expect(FakeWorker.made).toHaveLength(0);
  });

  test("the window parses when no worker starts, and tries no other", async () => {
    FakeWorker.behaviour = "fails to start";
    vi.stubGlobal("Worker", FakeWorker);
    const { readJson } = await freshReadJson();
    const body = big("");
    expect(await readJson(new Response(body))).toEqual(JSON.parse(body));
    expect(await readJson(new Response(body))).toEqual(JSON.parse(body));
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0].received).toHaveLength(0);
  });

  test("a worker that dies leaves its answers to the window, and the next answer gets a new one", async () => {
    FakeWorker.behaviour = "dies";
    vi.stubGlobal("Worker", FakeWorker);
    const { readJson } = await freshReadJson();
    const body = big("");
    // An answer that takes the worker now and whose bytes arrive only after it died.
    let release = () => {};
    const lateBody = new ReadableStream<Uint8Array>({
      start(controller) {
        release = () => {
          controller.enqueue(new TextEncoder().encode(body));
          controller.close();
        };
      },
    });
    const late = readJson(new Response(lateBody));
    const [held, invalid] = await Promise.all([readJson(new Response(body)), settled(readJson(new Response(big(","))))]);
    expect(held).toEqual(JSON.parse(body));
    expect(invalid).toEqual(await settled(new Response(big(",")).json()));
    release();
    expect(await late).toEqual(JSON.parse(body));
    FakeWorker.behaviour = "works";
    expect(await readJson(new Response(body))).toEqual(JSON.parse(body));
    expect(FakeWorker.made).toHaveLength(2);
  });
});
