import { act, render, screen } from "@testing-library/react";
import { AuthProvider, PROBE_INTERVAL_MS, useAuth } from "./AuthProvider";

const fetchMock = vi.fn<(url: string, init?: RequestInit) => Promise<Response>>();
let token: string | null = null;
let stored: Record<string, unknown> = {};
const deleteToken = vi.fn(async () => {
  token = null;
});

vi.mock("../service/address", () => ({ getApiBaseUrl: async () => "http://localhost:3000" }));
vi.mock("../service/fetch", () => ({
  serviceFetch: (url: string, init?: RequestInit) => fetchMock(url, init),
}));
vi.mock("../service/token", () => ({
  getToken: async () => token,
  setToken: async (value: string) => {
    token = value;
  },
  deleteToken: () => deleteToken(),
}));
vi.mock("../service/store", () => ({
  authStore: {
    get: async (key: string) => stored[key],
    set: async (key: string, value: unknown) => {
      stored[key] = value;
    },
    delete: async (key: string) => {
      delete stored[key];
      return true;
    },
    save: async () => {},
  },
}));

const NOW = Date.UTC(2026, 0, 10, 8, 0, 0);
const USER = { id: "u1", name: "Pat Lee", roles: ["programmer"] };
const CHECK_URL = "http://localhost:3000/api/trpc/catalog.listPlants";

function tokenExpiringAt(ms: number | undefined): string {
  const claims = ms === undefined ? { sub: "u1" } : { exp: Math.floor(ms / 1000) };
  return `h.${btoa(JSON.stringify(claims)).replace(/=+$/, "")}.s`;
}

let auth: ReturnType<typeof useAuth>;
function Probe() {
  auth = useAuth();
  return <output>{JSON.stringify({ user: auth.user?.id ?? null, loading: auth.loading, online: auth.online })}</output>;
}

const state = () => JSON.parse(screen.getByRole("status").textContent ?? "{}");
const authHeader = (call: number) => (fetchMock.mock.calls[call][1]?.headers as Record<string, string>).Authorization;

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function start() {
  render(
    <AuthProvider>
      <Probe />
    </AuthProvider>,
  );
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  token = null;
  stored = {};
  fetchMock.mockReset();
  deleteToken.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("start-up restore", () => {
  it("starts restoring, then without a token is signed out and offline, sending nothing", async () => {
    render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    );
    expect(state()).toEqual({ user: null, loading: true, online: true });
    await flush(180_000);
    expect(state()).toEqual({ user: null, loading: false, online: false });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each([
    ["an expired token", () => ({ token: tokenExpiringAt(NOW - 1000), user: USER })],
    ["a token without stored user", () => ({ token: tokenExpiringAt(NOW + 86_400_000), user: undefined })],
  ])("clears %s and sends nothing", async (_name, setup) => {
    const s = setup();
    token = s.token;
    stored = { apiBaseUrl: "http://localhost:3000", user: s.user };
    await start();
    await flush(180_000);
    expect(state()).toEqual({ user: null, loading: false, online: false });
    expect(deleteToken).toHaveBeenCalled();
    expect(stored).toEqual({ apiBaseUrl: "http://localhost:3000" });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("ends the session on a 401 check, online, and starts no probe", async () => {
    const kept = tokenExpiringAt(NOW + 86_400_000);
    token = kept;
    stored = { user: USER };
    fetchMock.mockResolvedValue(new Response("{}", { status: 401 }));
    await start();
    expect(state()).toEqual({ user: null, loading: false, online: true });
    expect(deleteToken).toHaveBeenCalled();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0][0]).toBe(CHECK_URL);
    expect(authHeader(0)).toBe(`Bearer ${kept}`);
    await flush(180_000);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("keeps the session offline when the service is unreachable; the probe brings it online", async () => {
    token = tokenExpiringAt(NOW + 86_400_000);
    stored = { user: USER };
    fetchMock.mockRejectedValueOnce("connection refused");
    await start();
    expect(state()).toEqual({ user: "u1", loading: false, online: false });

    fetchMock.mockResolvedValue(new Response("{}", { status: 500 }));
    await flush(59_999);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await flush(1);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(authHeader(1)).toBe(`Bearer ${token}`);
    expect(state()).toEqual({ user: "u1", loading: false, online: true });
  });

  it("follows what the pages' calls learn of the service between probes, only while signed in", async () => {
    token = tokenExpiringAt(NOW + 86_400_000);
    stored = { user: USER };
    fetchMock.mockResolvedValue(new Response("{}", { status: 200 }));
    await start();
    expect(state().online).toBe(true);
    act(() => auth.noteReachable?.(false));
    expect(state()).toEqual({ user: "u1", loading: false, online: false });
    act(() => auth.noteReachable?.(true));
    expect(state().online).toBe(true);

    await act(() => auth.logout());
    act(() => auth.noteReachable?.(true));
    expect(state()).toEqual({ user: null, loading: false, online: false });
  });

  it("a probe answered 401 keeps the session; a failed probe only marks it offline", async () => {
    token = tokenExpiringAt(NOW + 86_400_000);
    stored = { user: USER };
    fetchMock.mockResolvedValueOnce(new Response("[]")).mockResolvedValueOnce(new Response("{}", { status: 401 }));
    await start();
    await flush(60_000);
    expect(state()).toEqual({ user: "u1", loading: false, online: true });
    fetchMock.mockRejectedValue("timeout");
    await flush(60_000);
    expect(state()).toEqual({ user: "u1", loading: false, online: false });
  });

  it("ends at once a session whose token expires within the margin", async () => {
    token = tokenExpiringAt(NOW + 299_000);
    stored = { user: USER };
    fetchMock.mockResolvedValue(new Response("[]"));
    await start();
    expect(state()).toEqual({ user: null, loading: false, online: false });
    expect(deleteToken).toHaveBeenCalled();
  });

  it("ends a token months ahead exactly at its expiry less five minutes", async () => {
    const expiry = NOW + 90 * 86_400_000;
    token = tokenExpiringAt(expiry);
    stored = { user: USER };
    fetchMock.mockResolvedValue(new Response("[]"));
    // No probe: a minute's probe over 90 days of fake time is 130,000 rounds of nothing
    // this case is about; the expiry's own timers are the ones stepped.
    const probe = vi.spyOn(globalThis, "setInterval").mockReturnValue(0 as unknown as ReturnType<typeof setInterval>);
    await start();
    expect(probe).toHaveBeenCalledWith(expect.any(Function), PROBE_INTERVAL_MS);
    await flush(expiry - NOW - 300_000 - 60_000);
    expect(state().user).toBe("u1");
    await flush(59_000);
    expect(state().user).toBe("u1");
    await flush(1_000);
    expect(state()).toEqual({ user: null, loading: false, online: false });
  });

  it("arms no expiry timer for a token without exp", async () => {
    token = tokenExpiringAt(undefined);
    stored = { user: USER };
    fetchMock.mockResolvedValue(new Response("[]"));
    await start();
    expect(state().user).toBe("u1");
    expect(vi.getTimerCount()).toBe(1); // the probe alone
  });
});

describe("login and logout", () => {
  const answer = (exp: number) => Response.json({ token: tokenExpiringAt(exp), user: USER });

  it("signs in, and after logout the probe goes on without a bearer header", async () => {
    await start();
    fetchMock.mockResolvedValueOnce(answer(NOW + 86_400_000));
    await act(() => auth.login("pat@example.com", "pw"));
    expect(state()).toEqual({ user: "u1", loading: false, online: true });

    await act(() => auth.logout());
    expect(state()).toEqual({ user: null, loading: false, online: false });
    expect(token).toBeNull();
    expect(stored.user).toBeUndefined();

    fetchMock.mockResolvedValue(new Response("{}", { status: 401 }));
    await flush(60_000);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(fetchMock.mock.calls[1][1]?.headers).toEqual({});
    expect(state()).toEqual({ user: null, loading: false, online: true });
  });

  it("a failed sign-in changes nothing and passes the failure on", async () => {
    await start();
    fetchMock.mockResolvedValueOnce(new Response('{"error":"Invalid email or password"}', { status: 401 }));
    await expect(act(() => auth.login("pat@example.com", "bad"))).rejects.toThrow("Invalid email or password");
    expect(state()).toEqual({ user: null, loading: false, online: false });
  });

  it("a sign-in whose token expires within the margin completes but leaves the user signed out", async () => {
    await start();
    fetchMock.mockResolvedValueOnce(answer(NOW + 200_000));
    await act(() => auth.login("pat@example.com", "pw"));
    expect(state().user).toBeNull();
    expect(token).toBeNull();
  });

  it("a failed logout keeps the user signed in", async () => {
    token = tokenExpiringAt(NOW + 86_400_000);
    stored = { user: USER };
    fetchMock.mockResolvedValue(new Response("[]"));
    await start();
    deleteToken.mockRejectedValueOnce("keyring locked");
    await expect(act(() => auth.logout())).rejects.toBe("keyring locked");
    expect(state().user).toBe("u1");
  });
});

it("useAuth outside the provider fails with its message", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  expect(() => render(<Probe />)).toThrow("useAuth must be used within AuthProvider");
});
