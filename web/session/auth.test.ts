import { clearSession, desktopLogin, getStoredUser, getTokenExpiry } from "./auth";

const calls: string[] = [];
const fetchMock = vi.fn<(url: string, init?: RequestInit) => Promise<Response>>();
let stored: Record<string, unknown> = {};
let storeFailure: string | null = null;

vi.mock("../service/address", () => ({
  getApiBaseUrl: async () => "http://localhost:3000",
}));
vi.mock("../service/fetch", () => ({
  serviceFetch: (url: string, init?: RequestInit) => fetchMock(url, init),
}));
vi.mock("../service/token", () => ({
  setToken: async (token: string) => {
    calls.push(`setToken ${token}`);
  },
  deleteToken: async () => {
    calls.push("deleteToken");
  },
}));
vi.mock("../service/store", () => ({
  authStore: {
    get: async (key: string) => stored[key],
    set: async (key: string, value: unknown) => {
      if (storeFailure) throw storeFailure;
      calls.push(`set ${key}`);
      stored[key] = value;
    },
    delete: async (key: string) => {
      calls.push(`delete ${key}`);
      const had = key in stored;
      delete stored[key];
      return had;
    },
    save: async () => {
      calls.push("save");
    },
  },
}));

function b64url(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)))
    .replace(/\+/g, "-")
    .replace(/\//g, "_")
    .replace(/=+$/, "");
}

function jwt(claims: unknown): string {
  return `${b64url('{"alg":"HS256"}')}.${b64url(JSON.stringify(claims))}.sig`;
}

beforeEach(() => {
  calls.length = 0;
  stored = {};
  storeFailure = null;
  fetchMock.mockReset();
});

describe("getTokenExpiry", () => {
  // Claims chosen so that their base64url text holds both "-" and "_".
  const urlSafe = jwt({ exp: 1900000000, n: "~~~???" });

  it("checks that the fixture really exercises the url-safe alphabet", () => {
    const part = urlSafe.split(".")[1];
    expect(part).toMatch(/-/);
    expect(part).toMatch(/_/);
  });

  it.each([
    ["url-safe characters", urlSafe, 1900000000000],
    ["trailing padding", `h.${b64url('{"exp":1700000000}')}==.s`, 1700000000000],
    ["no third part", `h.${b64url('{"exp":1700000000}')}`, 1700000000000],
    ["no exp", jwt({ sub: "u1" }), null],
    ["exp 0", jwt({ exp: 0 }), null],
    ["exp as text", jwt({ exp: "1700000000" }), null],
    ["no dot", "abcdef", null],
    ["empty second part", "a..b", null],
    ["standard base64 characters", "a.+/+/.b", null],
    ["not JSON", `a.${b64url("not json")}.b`, null],
    ["JSON null", `a.${b64url("null")}.b`, null],
  ])("%s", (_name, token, expected) => {
    expect(getTokenExpiry(token)).toBe(expected);
  });

  it("accepts padding when the decoded length needs it", () => {
    const padded = btoa('{"exp":17}').replace(/\+/g, "-").replace(/\//g, "_");
    expect(padded.endsWith("=")).toBe(true);
    expect(getTokenExpiry(`h.${padded}.s`)).toBe(17000);
  });
});

describe("desktopLogin", () => {
  it("posts the typed fields and keeps token, then user, then saves", async () => {
    const user = { id: "u1", name: "Pat", roles: ["programmer"], team: "north" };
    fetchMock.mockResolvedValue(Response.json({ token: "t.o.k", user }));

    await expect(desktopLogin(" Pat@Example.com ", " pw ")).resolves.toEqual(user);

    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://localhost:3000/api/auth/desktop-login");
    expect(init?.method).toBe("POST");
    expect(init?.headers).toEqual({ "Content-Type": "application/json" });
    expect(init?.body).toBe('{"email":" Pat@Example.com ","password":" pw "}');
    expect(calls).toEqual(["setToken t.o.k", "set user", "save"]);
    expect(stored.user).toEqual(user);
  });

  it.each([
    ["a bare text failure", () => Promise.reject("url not allowed on the configured scope: x"), "network error"],
    ["an error object", () => Promise.reject(new Error("connection refused")), "connection refused"],
  ])("reports %s as an unreachable server", async (_name, failure, reason) => {
    fetchMock.mockImplementation(failure);
    await expect(desktopLogin("a@b.c", "pw")).rejects.toThrow(
      new Error(`Cannot reach server at http://localhost:3000 — ${reason}`),
    );
    expect(calls).toEqual([]);
  });

  it.each([
    ["the service's own text", new Response('{"error":"Invalid email or password"}', { status: 401 }), "Invalid email or password"],
    ["an empty service text", new Response('{"error":""}', { status: 400 }), ""],
    ["an HTML body", new Response("<html>oops</html>", { status: 500 }), "Login failed (HTTP 500)"],
    ["a null error", new Response('{"error":null}', { status: 403 }), "Login failed (HTTP 403)"],
    ["a JSON body that is not an object", new Response("null", { status: 502 }), "Login failed (HTTP 502)"],
  ])("fails with %s", async (_name, response, message) => {
    fetchMock.mockResolvedValue(response);
    const failure = await desktopLogin("a@b.c", "pw").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
    expect(calls).toEqual([]);
  });

  it("fails with the parse message when a successful answer is not JSON", async () => {
    fetchMock.mockResolvedValue(new Response("<html/>", { status: 200 }));
    await expect(desktopLogin("a@b.c", "pw")).rejects.toBeInstanceOf(SyntaxError);
  });

  it("passes a store failure on as the store's bare text", async () => {
    fetchMock.mockResolvedValue(Response.json({ token: "t", user: { id: "u", name: "n", roles: [] } }));
    storeFailure = "store refused";
    await expect(desktopLogin("a@b.c", "pw")).rejects.toBe("store refused");
  });
});

describe("stored session", () => {
  it("gives the stored user, or null when absent or null", async () => {
    expect(await getStoredUser()).toBeNull();
    stored.user = null;
    expect(await getStoredUser()).toBeNull();
    stored.user = { id: "u", name: "n", roles: [] };
    expect(await getStoredUser()).toEqual({ id: "u", name: "n", roles: [] });
  });

  it("clearSession removes the entry, token and user, keeps the address, then saves", async () => {
    stored = { apiBaseUrl: "http://localhost:3000", user: { id: "u" }, token: "old" };
    await clearSession();
    expect(calls).toEqual(["deleteToken", "delete token", "delete user", "save"]);
    expect(stored).toEqual({ apiBaseUrl: "http://localhost:3000" });
  });
});
