import { batchLink, RpcClientError } from "./batchLink";
import type { FetchFunction } from "./fetch";

const ENDPOINT = "http://localhost:3000/api/trpc";
const ABSENT = '{"json":null,"meta":{"values":["undefined"],"v":1}}';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

function fakeService(answer: (sent: Sent) => { status?: number; body: string }) {
  const sent: Sent[] = [];
  const fetch: FetchFunction = async (input, init) => {
    const request: Sent = {
      url: String(input),
      method: init?.method ?? "GET",
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: init?.body,
    };
    sent.push(request);
    const { status = 200, body } = answer(request);
    return new Response(body, { status, headers: { "content-type": "application/json" } });
  };
  return { sent, fetch };
}

const ok = (json: unknown) => ({ result: { data: { json } } });
const failure = (message: unknown, code: string, extra: Record<string, unknown> = {}) => ({
  error: { json: { message, code: -32001, data: { code, httpStatus: 401, ...extra } } },
});

async function settle<T>(promises: Promise<T>[]) {
  return Promise.allSettled(promises);
}

function reason(result: PromiseSettledResult<unknown>): RpcClientError {
  if (result.status !== "rejected") throw new Error("expected a failure");
  expect(result.reason).toBeInstanceOf(RpcClientError);
  return result.reason as RpcClientError;
}

describe("gathering and request forms", () => {
  test("three queries of one task make one GET with the paths in order", async () => {
    const service = fakeService(() => ({ body: JSON.stringify([ok({ id: "m1" }), ok([]), ok([])]) }));
    const link = batchLink({ url: `${ENDPOINT}/`, fetch: service.fetch, headers: () => ({ Authorization: "Bearer tok" }) });
    const results = await Promise.all([
      link.issue("query", "catalog.getMachine", { id: "m1" }),
      link.issue("query", "component.list", undefined),
      link.issue("query", "cr.listByMachine", { machineId: "m1", activeOnly: true }),
    ]);
    expect(results).toEqual([{ id: "m1" }, [], []]);
    expect(service.sent).toHaveLength(1);
    const [request] = service.sent;
    expect(request.method).toBe("GET");
    expect(request.headers).toEqual({ Authorization: "Bearer tok" });
    expect(request.body).toBeUndefined();
    const prefix = `${ENDPOINT}/catalog.getMachine,component.list,cr.listByMachine?batch=1&input=`;
    expect(request.url.startsWith(prefix)).toBe(true);
    expect(decodeURIComponent(request.url.slice(prefix.length))).toBe(
      `{"0":{"json":{"id":"m1"}},"1":${ABSENT},"2":{"json":{"machineId":"m1","activeOnly":true}}}`,
    );
  });

  test("the input is percent-encoded as a URI component", async () => {
    const service = fakeService(() => ({ body: JSON.stringify([ok(1)]) }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch });
    await link.issue("query", "commit.getBlobContent", { sha: "a b/é'()*!~-_." });
    expect(service.sent[0].url).toBe(
      `${ENDPOINT}/commit.getBlobContent?batch=1&input=%7B%220%22%3A%7B%22json%22%3A%7B%22sha%22%3A%22a%20b%2F%C3%A9'()*!~-_.%22%7D%7D%7D`,
    );
  });

  test("a mutation posts the batch input and has no input parameter", async () => {
    const service = fakeService(() => ({ body: JSON.stringify([ok({ versionNo: 4 })]) }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch, headers: async () => ({ Authorization: "Bearer tok" }) });
    const result = await link.issue("mutation", "component.checkin", { componentId: "c1", reviewerId: undefined });
    expect(result).toEqual({ versionNo: 4 });
    expect(service.sent).toEqual([
      {
        url: `${ENDPOINT}/component.checkin?batch=1`,
        method: "POST",
        headers: { "content-type": "application/json", Authorization: "Bearer tok" },
        body: '{"0":{"json":{"componentId":"c1","reviewerId":null},"meta":{"values":{"reviewerId":["undefined"]},"v":1}}}',
      },
    ]);
  });

  test("kinds are never mixed and each task flushes on its own", async () => {
    const service = fakeService((sent) => ({
      body: JSON.stringify(sent.url.split("?")[0].split("/").at(-1)!.split(",").map(() => ok(null))),
    }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch });
    const first = [
      link.issue("query", "catalog.listPlants", undefined),
      link.issue("mutation", "catalog.importDemoData", undefined),
      link.issue("query", "catalog.listPlants", undefined),
    ];
    await Promise.all(first);
    await link.issue("query", "catalog.listMachines", undefined);
    expect(service.sent.map((s) => `${s.method} ${s.url.split("?")[0]}`)).toEqual([
      `GET ${ENDPOINT}/catalog.listPlants,catalog.listPlants`,
      `POST ${ENDPOINT}/catalog.importDemoData`,
      `GET ${ENDPOINT}/catalog.listMachines`,
    ]);
  });
});

describe("splitting the answer", () => {
  test("each call takes its element: decoded data or an error with its shape", async () => {
    const service = fakeService(() => ({
      body: JSON.stringify([
        { result: { type: "data", data: { json: { at: "2024-05-01T10:00:00.000Z" }, meta: { values: { at: ["Date"] }, v: 1 } } } },
        failure("Component is locked", "CONFLICT"),
      ]),
    }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch });
    const [first, second] = await settle([link.issue("query", "commit.get", { id: "c" }), link.issue("query", "component.list", undefined)]);
    expect(first).toEqual({ status: "fulfilled", value: { at: new Date("2024-05-01T10:00:00.000Z") } });
    const error = reason(second);
    expect(error.message).toBe("Component is locked");
    expect(error.shape).toEqual({ message: "Component is locked", code: -32001, data: { code: "CONFLICT", httpStatus: 401 } });
    expect(error.data).toBe(error.shape!.data);
    expect(error.meta!.response).toBeInstanceOf(Response);
    expect(error.meta!.responseJSON).toHaveLength(2);
  });

  test("calls beyond the answer's elements fail with \"Missing result\"", async () => {
    const service = fakeService(() => ({ body: JSON.stringify([ok("a")]) }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch });
    const results = await settle([link.issue("query", "a.b", undefined), link.issue("query", "c.d", undefined), link.issue("query", "e.f", undefined)]);
    expect(results[0]).toEqual({ status: "fulfilled", value: "a" });
    for (const result of results.slice(1)) {
      const error = reason(result);
      expect(error.message).toBe("Missing result");
      expect(error.meta).toBeUndefined();
    }
  });

  test("a 401 answer is split like any other", async () => {
    const service = fakeService(() => ({
      status: 401,
      body: JSON.stringify([failure("Not signed in", "UNAUTHORIZED"), failure("Not signed in", "UNAUTHORIZED")]),
    }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch });
    const results = await settle([link.issue("query", "catalog.listPlants", undefined), link.issue("query", "catalog.listMachines", undefined)]);
    for (const result of results) {
      const error = reason(result);
      expect(error.message).toBe("Not signed in");
      expect(error.data?.code).toBe("UNAUTHORIZED");
    }
  });

  test("a non-array answer is given whole to every call", async () => {
    const body = failure("Service down", "INTERNAL_SERVER_ERROR");
    const service = fakeService(() => ({ status: 500, body: JSON.stringify(body) }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch });
    const results = await settle([link.issue("query", "a.b", undefined), link.issue("query", "c.d", undefined)]);
    for (const result of results) {
      const error = reason(result);
      expect(error.message).toBe("Service down");
      expect(error.meta!.responseJSON).toEqual(body);
    }
  });

  test.each<[string, unknown, string]>([
    ["a missing result", {}, "Unable to transform response from server"],
    ["a result that is not an object", { result: 5 }, "Unable to transform response from server"],
    ["a shape without a numeric code", { error: { json: { message: "x", code: "1" } } }, "Unable to transform response from server"],
    ["a codec failure", { result: { data: { json: 1, meta: { values: ["wat"], v: 1 } } } }, "Unable to transform response from server"],
    ["an element that is no object", 42, "Unable to transform response from server"],
    ["a shape whose message is no text", { error: { json: { message: 5, code: 1, data: {} } } }, "Unknown error"],
  ])("%s fails only its own call", async (_name, element, message) => {
    const service = fakeService(() => ({ body: JSON.stringify([element, ok(true)]) }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch });
    const [bad, good] = await settle([link.issue("query", "a.b", undefined), link.issue("query", "c.d", undefined)]);
    const error = reason(bad);
    expect(error.message).toBe(message);
    expect(error.shape).toBeUndefined();
    expect(error.meta?.responseJSON).toBeDefined();
    expect(good).toEqual({ status: "fulfilled", value: true });
  });
});

describe("whole-batch failures", () => {
  test("an HTML page fails every call with the JSON parse message", async () => {
    const html = "<!doctype html><h1>502 Bad Gateway</h1>";
    const service = fakeService(() => ({ status: 502, body: html }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch });
    let parseMessage = "";
    try {
      JSON.parse(html);
    } catch (error) {
      parseMessage = (error as Error).message;
    }
    const results = await settle([link.issue("query", "a.b", undefined), link.issue("query", "c.d", undefined)]);
    for (const result of results) {
      const error = reason(result);
      expect(error.message).toBe(parseMessage);
      expect(error.cause).toBeInstanceOf(SyntaxError);
    }
  });

  test("the shell's bare text becomes the message", async () => {
    const text = "url not allowed on the configured scope: http://127.0.0.1:3000/api/trpc/a.b?batch=1&input=x";
    const link = batchLink({ url: ENDPOINT, fetch: () => Promise.reject(text) });
    const [result] = await settle([link.issue("query", "a.b", undefined)]);
    const error = reason(result);
    expect(error.message).toBe(text);
    expect(error.cause).toBe(text);
  });

  test("a failed header provider fails the batch and sends nothing", async () => {
    const service = fakeService(() => ({ body: "[]" }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch, headers: () => Promise.reject("keyring locked") });
    const results = await settle([link.issue("mutation", "a.b", { x: 1 }), link.issue("mutation", "c.d", undefined)]);
    expect(results.map((r) => reason(r).message)).toEqual(["keyring locked", "keyring locked"]);
    expect(service.sent).toEqual([]);
  });

  test("an input that cannot be encoded fails the batch before sending", async () => {
    const service = fakeService(() => ({ body: "[]" }));
    const link = batchLink({ url: ENDPOINT, fetch: service.fetch });
    const [result] = await settle([link.issue("query", "a.b", JSON.parse('{"__proto__": 1}'))]);
    expect(reason(result).message).toMatch(/^Detected property __proto__/);
    expect(service.sent).toEqual([]);
  });
});

describe("RpcClientError.from", () => {
  test.each<[string, unknown, string]>([
    ["a text", "network down", "network down"],
    ["an error object", new TypeError("Failed to fetch"), "Failed to fetch"],
    ["anything else", { odd: true }, "Unknown error"],
  ])("%s", (_name, failure, message) => {
    const error = RpcClientError.from(failure);
    expect(error.message).toBe(message);
    expect(error.cause).toBe(failure);
  });

  test("an RpcClientError passes unchanged with its meta completed", () => {
    const original = new RpcClientError("x", { meta: { responseJSON: 1 } });
    const response = new Response("");
    const passed = RpcClientError.from(original, { response, responseJSON: 2 });
    expect(passed).toBe(original);
    expect(passed.meta).toEqual({ response, responseJSON: 1 });
  });
});
