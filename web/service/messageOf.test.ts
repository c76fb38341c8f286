import { RpcClientError } from "./batchLink";
import { messageOf } from "./messageOf";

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
