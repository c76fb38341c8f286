import { RpcClientError } from "./batchLink";
import { messageOf, ServiceUnreachable } from "./messageOf";

vi.mock("./address", () => ({ getApiBaseUrlSync: () => "http://localhost:3000" }));

describe("messageOf", () => {
  it.each<[string, unknown, string]>([
    ["an error's message", new Error("Lock held by Pat"), "Lock held by Pat"],
    ["a client error's message", new RpcClientError("UNAUTHORIZED"), "UNAUTHORIZED"],
    ["an empty message as it is", new Error(""), ""],
    ["the shell's bare text", "forbidden path: /x/.git", "forbidden path: /x/.git"],
    ["a message of an error-like object", { message: "from another realm" }, "from another realm"],
    ["the fallback for an object without a text message", { message: 5 }, "Import failed"],
    ["the fallback for nothing", undefined, "Import failed"],
    ["the fallback for null", null, "Import failed"],
  ])("gives %s", (_case, error, text) => {
    expect(messageOf(error, "Import failed")).toBe(text);
  });

  it("falls back to a generic text when the caller names none", () => {
    expect(messageOf(42)).toBe("Unknown error");
  });
});

describe("a service that could not be reached", () => {
  const unreachable = "Cannot reach server at http://localhost:3000";
  const refused = "Failed to connect to localhost port 3000 after 0 ms: Couldn't connect to server";
  const answered = { response: new Response("", { status: 502 }) };

  it.each<[string, unknown, string]>([
    ["a call whose request got no answer", RpcClientError.from(refused), unreachable],
    ["a call that stayed unanswered past the stall limit", RpcClientError.from("Operation timed out: nothing sent or received for 120000 milliseconds"), unreachable],
    ["a call of a plain web view whose fetch failed", RpcClientError.from(new TypeError("Load failed")), unreachable],
    ["a plain request", new ServiceUnreachable("http://localhost:3000", refused), unreachable],
    ["the service's own refusal", new RpcClientError("Component is locked by Pat", { shape: { message: "Component is locked by Pat", code: -32600, data: { code: "CONFLICT" } } }), "Component is locked by Pat"],
    ["an answer the client could not read", RpcClientError.from(new Error("Unable to transform response from server"), answered), "Unable to transform response from server"],
    ["a bridge refusal", RpcClientError.from("Command plugin:http|fetch not allowed by ACL"), "Command plugin:http|fetch not allowed by ACL"],
    ["a file of the body that could not be read", RpcClientError.from("failed to read file at path: /p/a.st"), "failed to read file at path: /p/a.st"],
  ])("reads the same for %s, or keeps its own text", (_case, error, text) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(messageOf(error)).toBe(text);
    warn.mockRestore();
  });

  it("gives the transport's own text to the console once per failure", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = RpcClientError.from(refused);
    messageOf(error);
    messageOf(error);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]).toContain(refused);
    warn.mockRestore();
  });
});
