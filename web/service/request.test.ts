import { serviceFetch } from "./fetch";
import { ServiceUnreachable } from "./messageOf";
import { bearerHeader, readErrorResponse, requestService } from "./request";

vi.mock("./address", () => ({ getApiBaseUrl: async () => "http://localhost:3000" }));
vi.mock("./fetch", () => ({ serviceFetch: vi.fn() }));

const sent = () => {
  const [url, init] = vi.mocked(serviceFetch).mock.calls.at(-1)!;
  return { url, init };
};

beforeEach(() => {
  vi.mocked(serviceFetch).mockReset();
});

describe("requestService", () => {
  it.each<[string, string | null | undefined, Record<string, string> | undefined, Record<string, string>]>([
    ["a token as the bearer header after the caller's headers", "tok-1", { "Content-Type": "text/plain" }, { "Content-Type": "text/plain", Authorization: "Bearer tok-1" }],
    ["no header for a missing token", null, { "Content-Type": "application/json" }, { "Content-Type": "application/json" }],
    ["no header for an empty token", "", undefined, {}],
  ])("sends %s", async (_case, token, headers, expected) => {
    const answer = new Response("{}");
    vi.mocked(serviceFetch).mockResolvedValueOnce(answer);
    await expect(requestService("/api/agent/sync", { method: "POST", headers, body: "x", token })).resolves.toBe(answer);
    const { url, init } = sent();
    expect(url).toBe("http://localhost:3000/api/agent/sync");
    expect(init).toEqual({ method: "POST", headers: expected, body: "x" });
  });

  it("fails as an unreachable service, with what the caller makes of it, or with a file's own refusal", async () => {
    vi.mocked(serviceFetch).mockRejectedValueOnce("Failed to connect to localhost port 3000 after 0 ms: Couldn't connect to server");
    const failure = await requestService("/a", { method: "GET" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ServiceUnreachable);
    expect((failure as Error).message).toBe("Cannot reach server at http://localhost:3000");
    expect((failure as Error).cause).toMatch(/^Failed to connect/);
    vi.mocked(serviceFetch).mockRejectedValueOnce("file changed since it was read: /p/a.st");
    await expect(requestService("/a", { method: "GET" })).rejects.toBe("file changed since it was read: /p/a.st");
    vi.mocked(serviceFetch).mockRejectedValue("url not allowed on the configured scope: x");
    const unreachable = vi.fn((address: string, failure: unknown) => new Error(`${address} ${String(failure)}`));
    await expect(requestService("/a", { method: "GET", unreachable })).rejects.toThrow(
      "http://localhost:3000 url not allowed on the configured scope: x",
    );
  });

  it("passes an answer with an error status on unchanged", async () => {
    vi.mocked(serviceFetch).mockResolvedValueOnce(new Response("", { status: 401 }));
    const unreachable = vi.fn();
    expect((await requestService("/a", { method: "GET", unreachable })).status).toBe(401);
    expect(unreachable).not.toHaveBeenCalled();
  });
});

it("bearerHeader gives the header only for a token", () => {
  expect(bearerHeader("t")).toEqual({ Authorization: "Bearer t" });
  expect(bearerHeader(null)).toEqual({});
  expect(bearerHeader(undefined)).toEqual({});
});

test.each<[string, string, { error?: unknown }]>([
  ["a JSON error text", '{"error":"Invalid credentials"}', { error: "Invalid credentials" }],
  ["an empty error text", '{"error":""}', { error: "" }],
  ["a null error as it came", '{"error":null}', { error: null }],
  ["an error that is no text, as it came", '{"error":5}', { error: 5 }],
  ["JSON without error", '{"message":"x"}', {}],
  ["JSON that is not an object", "null", {}],
  ["no JSON", "<html></html>", {}],
])("readErrorResponse: %s", async (_name, body, expected) => {
  expect(await readErrorResponse(new Response(body, { status: 400 }))).toEqual(expected);
});
