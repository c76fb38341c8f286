// Store handles, the service address and the session token, over a fake shell.
import { DEFAULT_API_BASE_URL } from "../settings";
import type { NativeBridge } from "./nativeBridge";

interface FakeShell {
  files: Record<string, Record<string, unknown>>;
  keyring: Map<string, string>;
  calls: [string, Record<string, unknown>][];
  // Makes a command fail with the shell's text (once, or always).
  failures: Map<string, { text: string; once: boolean }>;
}

function installShell(files: FakeShell["files"] = {}): FakeShell {
  const shell: FakeShell = { files, keyring: new Map(), calls: [], failures: new Map() };
  const stores: string[] = [];
  const bridge: NativeBridge = {
    invoke: (async (command: string, raw?: unknown) => {
      const args = (raw ?? {}) as Record<string, unknown>;
      shell.calls.push([command, args]);
      const failure = shell.failures.get(command);
      if (failure) {
        if (failure.once) shell.failures.delete(command);
        throw failure.text;
      }
      const store = () => (shell.files[stores[(args.rid as number) - 1]] ??= {});
      switch (command) {
        case "plugin:store|load":
          stores.push(args.path as string);
          return stores.length;
        case "plugin:store|get": {
          const data = store();
          const exists = Object.prototype.hasOwnProperty.call(data, args.key as string);
          return [exists ? data[args.key as string] : null, exists];
        }
        case "plugin:store|set":
          store()[args.key as string] = args.value;
          return null;
        case "plugin:store|delete": {
          const data = store();
          const existed = Object.prototype.hasOwnProperty.call(data, args.key as string);
          delete data[args.key as string];
          return existed;
        }
        case "plugin:store|save":
          return null;
        case "plugin:keyring|get":
          return shell.keyring.get(args.account as string) ?? null;
        case "plugin:keyring|set":
          shell.keyring.set(args.account as string, args.secret as string);
          return null;
        case "plugin:keyring|delete":
          shell.keyring.delete(args.account as string);
          return null;
        default:
          throw `Command ${command} not found`;
      }
    }) as NativeBridge["invoke"],
  };
  window.nativeBridge = bridge;
  return shell;
}

const commands = (shell: FakeShell, prefix = "") => shell.calls.map(([c]) => c).filter((c) => c.startsWith(prefix));

// Every test starts a fresh page: module state (loads, cached address, moved token) is per run.
async function freshModules() {
  vi.resetModules();
  return {
    store: await import("./store"),
    address: await import("./address"),
    token: await import("./token"),
  };
}

afterEach(() => {
  delete window.nativeBridge;
});

describe("PersistentStore", () => {
  test("operations share one load and send the store commands", async () => {
    const shell = installShell({ "drafts.json": { c1: { message: "m" } } });
    const { store } = await freshModules();
    const drafts = new store.PersistentStore("drafts.json");
    expect(shell.calls).toEqual([]);
    const [draft, missing] = await Promise.all([drafts.get("c1"), drafts.get("c2")]);
    expect(draft).toEqual({ message: "m" });
    expect(missing).toBeUndefined();
    await drafts.set("c2", { message: "n" });
    expect(await drafts.delete("c1")).toBe(true);
    expect(await drafts.delete("c1")).toBe(false);
    await drafts.save();
    expect(shell.calls).toEqual([
      ["plugin:store|load", { path: "drafts.json" }],
      ["plugin:store|get", { rid: 1, key: "c1" }],
      ["plugin:store|get", { rid: 1, key: "c2" }],
      ["plugin:store|set", { rid: 1, key: "c2", value: { message: "n" } }],
      ["plugin:store|delete", { rid: 1, key: "c1" }],
      ["plugin:store|delete", { rid: 1, key: "c1" }],
      ["plugin:store|save", { rid: 1 }],
    ]);
  });

  test("a failed load is final and every operation fails with the shell's text", async () => {
    const shell = installShell();
    const refusal = "Command plugin:store|load not allowed by ACL";
    shell.failures.set("plugin:store|load", { text: refusal, once: true });
    const { store } = await freshModules();
    const handle = new store.PersistentStore("auth.json");
    await expect(handle.get("user")).rejects.toBe(refusal);
    await expect(handle.set("user", 1)).rejects.toBe(refusal);
    await expect(handle.save()).rejects.toBe(refusal);
    expect(commands(shell)).toEqual(["plugin:store|load"]);
  });
});

describe("service address", () => {
  test("every trailing '/' is removed before it is cached, stored and saved", async () => {
    const shell = installShell();
    const { address } = await freshModules();
    await address.setApiBaseUrl("http://localhost:3000///");
    expect(shell.files["auth.json"]).toEqual({ apiBaseUrl: "http://localhost:3000" });
    expect(commands(shell).at(-1)).toBe("plugin:store|save");
    expect(address.getApiBaseUrlSync()).toBe("http://localhost:3000");
    expect(await address.getApiBaseUrl()).toBe("http://localhost:3000");
  });

  test("an address of only '/' is the empty text: absent for the async read, given by the sync one", async () => {
    const shell = installShell();
    const { address } = await freshModules();
    await address.setApiBaseUrl("///");
    expect(shell.files["auth.json"]).toEqual({ apiBaseUrl: "" });
    expect(await address.getApiBaseUrl()).toBe(DEFAULT_API_BASE_URL);
    expect(address.getApiBaseUrlSync()).toBe("");
  });

  test("a stored address is read once and cached; no stored address is never cached", async () => {
    const shell = installShell();
    const { address } = await freshModules();
    expect(await address.getApiBaseUrl()).toBe(DEFAULT_API_BASE_URL);
    expect(address.getApiBaseUrlSync()).toBe(DEFAULT_API_BASE_URL);
    shell.files["auth.json"].apiBaseUrl = "http://localhost:3000";
    expect(await address.getApiBaseUrl()).toBe("http://localhost:3000");
    expect(address.getApiBaseUrlSync()).toBe("http://localhost:3000");
    const reads = commands(shell, "plugin:store|get").length;
    await address.getApiBaseUrl();
    expect(commands(shell, "plugin:store|get")).toHaveLength(reads);
  });

  test("a store failure gives the default address, never a failure", async () => {
    const shell = installShell();
    shell.failures.set("plugin:store|load", { text: "forbidden path: auth.json", once: false });
    const { address } = await freshModules();
    expect(await address.getApiBaseUrl()).toBe(DEFAULT_API_BASE_URL);
  });

  test("a failed save is reported while the cache keeps the new address", async () => {
    const shell = installShell();
    shell.failures.set("plugin:store|save", { text: "Permission denied (os error 13)", once: false });
    const { address } = await freshModules();
    await expect(address.setApiBaseUrl("https://other.example/")).rejects.toBe("Permission denied (os error 13)");
    expect(address.getApiBaseUrlSync()).toBe("https://other.example");
  });
});

describe("session token", () => {
  test.each([
    ["with no entry yet", undefined],
    ["replacing an existing entry", "older"],
  ])("a token in auth.json moves into the credential store, %s", async (_name, existing) => {
    const shell = installShell({ "auth.json": { token: "from-file", apiBaseUrl: "http://localhost:3000" } });
    if (existing) shell.keyring.set("session-token", existing);
    const { token } = await freshModules();
    expect(await token.getToken()).toBe("from-file");
    expect(shell.files["auth.json"]).toEqual({ apiBaseUrl: "http://localhost:3000" });
    expect(shell.keyring.get("session-token")).toBe("from-file");
    expect(commands(shell)).toContain("plugin:store|save");
    // The move happens once per run.
    const before = shell.calls.length;
    expect(await token.getToken()).toBe("from-file");
    expect(commands(shell).slice(before)).toEqual(["plugin:keyring|get"]);
  });

  test("callers arriving during the move wait for it", async () => {
    const shell = installShell({ "auth.json": { token: "t" } });
    const { token } = await freshModules();
    expect(await Promise.all([token.getToken(), token.getToken(), token.getToken()])).toEqual(["t", "t", "t"]);
    expect(shell.calls.filter(([c, a]) => c === "plugin:store|get" && a.key === "token")).toHaveLength(1);
  });

  test("a failed move is reported and tried again on the next call", async () => {
    const shell = installShell({ "auth.json": { token: "t" } });
    shell.failures.set("plugin:keyring|set", { text: "The keyring is locked", once: true });
    const { token } = await freshModules();
    await expect(token.getToken()).rejects.toBe("The keyring is locked");
    expect(shell.files["auth.json"]).toEqual({ token: "t" });
    expect(await token.getToken()).toBe("t");
    expect(shell.files["auth.json"]).toEqual({});
  });

  test("set, get and delete use the one entry; deleting a missing entry succeeds", async () => {
    const shell = installShell();
    const { token } = await freshModules();
    expect(await token.getToken()).toBeNull();
    await token.setToken("abc");
    expect(await token.getToken()).toBe("abc");
    await token.deleteToken();
    await token.deleteToken();
    expect(await token.getToken()).toBeNull();
    expect(shell.calls.filter(([c]) => c.startsWith("plugin:keyring"))).toEqual([
      ["plugin:keyring|get", { account: "session-token" }],
      ["plugin:keyring|set", { account: "session-token", secret: "abc" }],
      ["plugin:keyring|get", { account: "session-token" }],
      ["plugin:keyring|delete", { account: "session-token" }],
      ["plugin:keyring|delete", { account: "session-token" }],
      ["plugin:keyring|get", { account: "session-token" }],
    ]);
  });

  test("a read ahead serves the first caller only; later callers read again", async () => {
    const shell = installShell({ "auth.json": { token: "from-file" } });
    const { token } = await freshModules();
    token.readTokenAhead();
    // The read is under way before anyone asks: the move, then the entry.
    await vi.waitFor(() => expect(commands(shell, "plugin:keyring")).toEqual(["plugin:keyring|set", "plugin:keyring|get"]));
    shell.keyring.set("session-token", "changed elsewhere");
    expect(await token.getToken()).toBe("from-file");
    expect(await token.getToken()).toBe("changed elsewhere");
    expect(commands(shell, "plugin:keyring")).toEqual(["plugin:keyring|set", "plugin:keyring|get", "plugin:keyring|get"]);
  });

  test.each([
    ["a sign-in", (t: typeof import("./token")) => t.setToken("new")],
    ["a sign-out", (t: typeof import("./token")) => t.deleteToken()],
  ])("a read ahead is dropped by %s that writes the entry meanwhile", async (_name, write) => {
    const shell = installShell();
    shell.keyring.set("session-token", "old");
    const { token } = await freshModules();
    token.readTokenAhead();
    await write(token);
    expect(await token.getToken()).toBe(shell.keyring.get("session-token") ?? null);
  });

  test("a failed read ahead fails the caller that takes it, and the next call reads again", async () => {
    const shell = installShell();
    shell.keyring.set("session-token", "t");
    shell.failures.set("plugin:keyring|get", { text: "The keyring is locked", once: true });
    const { token } = await freshModules();
    token.readTokenAhead();
    await expect(token.getToken()).rejects.toBe("The keyring is locked");
    expect(await token.getToken()).toBe("t");
  });
});
