import { act, render, screen } from "@testing-library/react";
import { useState } from "react";
import { DEFAULT_API_BASE_URL } from "../settings";
import { api, ApiProvider } from "./api";

vi.mock("./token", () => ({ getToken: vi.fn(async () => "tok") }));

type Answer = { result: { data: { json: unknown } } } | { error: { json: unknown } };
type Handler = (input: unknown) => Answer;

interface Request {
  method: string;
  paths: string[];
  inputs: Record<string, { json: unknown }>;
  headers: Record<string, string>;
}

const ok = (json: unknown): Answer => ({ result: { data: { json } } });
const fail = (message: string, code: string): Answer => ({
  error: { json: { message, code: -32001, data: { code } } },
});

let handlers: Record<string, Handler>;
let requests: Request[];

function serve(url: string, init?: RequestInit): Promise<Response> {
  const parsed = new URL(url);
  const method = init?.method ?? "GET";
  const paths = parsed.pathname.replace(/^\/api\/trpc\//, "").split(",");
  const inputs = JSON.parse(method === "GET" ? (parsed.searchParams.get("input") ?? "{}") : String(init?.body));
  requests.push({ method, paths, inputs, headers: (init?.headers ?? {}) as Record<string, string> });
  const answers = paths.map((path, i) => handlers[path](inputs[String(i)].json));
  // Only the body is read by the transport.
  return Promise.resolve({ json: async () => answers } as unknown as Response);
}

beforeEach(() => {
  vi.useFakeTimers();
  handlers = {};
  requests = [];
  vi.stubGlobal("fetch", vi.fn(serve));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// Moves the clock, then lets the zero-delay work it started (the batch timer, the
// cache's notifications) run to the end. The fake clock runs a zero-delay timer
// set during a tick 1 ms later, hence the few extra milliseconds.
async function advance(ms: number) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
  for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(1));
}

function show(value: { data?: unknown; error?: { message: string } | null }): string {
  if (value.data !== undefined) return JSON.stringify(value.data);
  if (value.error) return `error: ${value.error.message}`;
  return "loading";
}

function Plants({ id }: { id: string }) {
  const query = api.catalog.listPlants.useQuery();
  return <div data-testid={id}>{show(query)}</div>;
}

function Toggle({ children, initially = true }: { children: React.ReactNode; initially?: boolean }) {
  const [shown, setShown] = useState(initially);
  return (
    <>
      <button onClick={() => setShown((s) => !s)}>toggle</button>
      {shown && children}
    </>
  );
}

const text = (id: string) => screen.getByTestId(id).textContent;

describe("queries", () => {
  test("two screens share one request, sent with the bearer header to the endpoint", async () => {
    handlers["catalog.listPlants"] = () => ok([{ id: "p1" }]);
    render(
      <ApiProvider>
        <Plants id="a" />
        <Plants id="b" />
      </ApiProvider>,
    );
    await advance(0);
    expect(text("a")).toBe('[{"id":"p1"}]');
    expect(text("b")).toBe('[{"id":"p1"}]');
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ method: "GET", paths: ["catalog.listPlants"], headers: { Authorization: "Bearer tok" } });
    const [url] = vi.mocked(fetch).mock.calls[0];
    expect(String(url).startsWith(`${DEFAULT_API_BASE_URL}/api/trpc/catalog.listPlants?batch=1&input=`)).toBe(true);
  });

  test("an answer is fresh for 30 s, then shown while it is fetched again", async () => {
    let round = 0;
    handlers["catalog.listPlants"] = () => ok([`round ${++round}`]);
    render(
      <ApiProvider>
        <Toggle>
          <Plants id="a" />
        </Toggle>
      </ApiProvider>,
    );
    await advance(0);
    const toggle = screen.getByText("toggle");
    act(() => toggle.click());
    await advance(29_000);
    act(() => toggle.click());
    await advance(0);
    expect(text("a")).toBe('["round 1"]');
    expect(requests).toHaveLength(1);

    act(() => toggle.click());
    await advance(2_000);
    act(() => toggle.click());
    // The cached answer shows at once; the new one follows.
    expect(text("a")).toBe('["round 1"]');
    await advance(0);
    expect(text("a")).toBe('["round 2"]');
    expect(requests).toHaveLength(2);
  });

  test('"UNAUTHORIZED" fails after one request', async () => {
    handlers["catalog.listPlants"] = () => fail("Not signed in", "UNAUTHORIZED");
    render(
      <ApiProvider>
        <Plants id="a" />
      </ApiProvider>,
    );
    await advance(5_000);
    expect(text("a")).toBe("error: Not signed in");
    expect(requests).toHaveLength(1);
  });

  test("other failures are tried once more after 1000 ms", async () => {
    handlers["catalog.listPlants"] = () => fail("Database busy", "INTERNAL_SERVER_ERROR");
    render(
      <ApiProvider>
        <Plants id="a" />
      </ApiProvider>,
    );
    await advance(0);
    expect(requests).toHaveLength(1);
    await advance(950);
    expect(requests).toHaveLength(1);
    expect(text("a")).toBe("loading");
    await advance(50);
    expect(requests).toHaveLength(2);
    expect(text("a")).toBe("error: Database busy");
    await advance(60_000);
    expect(requests).toHaveLength(2);
  });

  test("a service that stayed silent past the stall limit is not asked again", async () => {
    const stalled = "Operation timed out: nothing sent or received for 60000 milliseconds";
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(stalled)));
    render(
      <ApiProvider>
        <Plants id="a" />
      </ApiProvider>,
    );
    await advance(5_000);
    expect(text("a")).toBe(`error: ${stalled}`);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  test("an absent answer fails with the entry's key", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    handlers["catalog.getMachine"] = () => ok(null);
    // `null` arrives as null; an envelope of the absent value decodes to nothing.
    handlers["commit.get"] = () => ({ result: { data: { json: null, meta: { values: ["undefined"], v: 1 } } } }) as Answer;
    function Commit() {
      const query = api.commit.get.useQuery({ id: "c9" });
      return <div data-testid="c">{show(query)}</div>;
    }
    render(
      <ApiProvider>
        <Commit />
      </ApiProvider>,
    );
    await advance(0);
    expect(text("c")).toBe('error: [["commit","get"],{"input":{"id":"c9"},"type":"query"}] data is undefined');
  });

  test("hiding and showing the window after 30 s fetches the shown queries again", async () => {
    handlers["catalog.listPlants"] = () => ok([]);
    render(
      <ApiProvider>
        <Plants id="a" />
      </ApiProvider>,
    );
    await advance(0);
    const setVisibility = (state: DocumentVisibilityState) => {
      Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
      act(() => void document.dispatchEvent(new Event("visibilitychange", { bubbles: true })));
    };
    setVisibility("hidden");
    await advance(31_000);
    expect(requests).toHaveLength(1);
    setVisibility("visible");
    await advance(0);
    expect(requests).toHaveLength(2);
  });

  test("invalidating with an input refetches only the entries holding its members", async () => {
    handlers["cr.listByMachine"] = (input) => ok([(input as { machineId: string }).machineId]);
    let invalidate: (machineId: string) => void = () => undefined;
    function Lists() {
      const a = api.cr.listByMachine.useQuery({ machineId: "m1", activeOnly: true });
      const b = api.cr.listByMachine.useQuery({ machineId: "m2", activeOnly: true });
      const utils = api.useUtils();
      invalidate = (machineId) => void utils.cr.listByMachine.invalidate({ machineId });
      return <div data-testid="l">{show(a) + show(b)}</div>;
    }
    render(
      <ApiProvider>
        <Lists />
      </ApiProvider>,
    );
    await advance(0);
    expect(requests).toHaveLength(1);
    expect(requests[0].paths).toEqual(["cr.listByMachine", "cr.listByMachine"]);
    act(() => invalidate("m2"));
    await advance(0);
    expect(requests).toHaveLength(2);
    expect(requests[1].inputs).toEqual({ "0": { json: { machineId: "m2", activeOnly: true } } });
  });
});

describe("mutations and sessions", () => {
  test("a failed mutation reaches onError and is never sent again", async () => {
    handlers["component.checkout"] = () => fail("Already locked", "CONFLICT");
    const onError = vi.fn();
    function Checkout() {
      const checkout = api.component.checkout.useMutation({ onError });
      return <button onClick={() => checkout.mutate({ componentId: "c1" })}>checkout</button>;
    }
    render(
      <ApiProvider>
        <Checkout />
      </ApiProvider>,
    );
    act(() => screen.getByText("checkout").click());
    await advance(60_000);
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ method: "POST", paths: ["component.checkout"], inputs: { "0": { json: { componentId: "c1" } } } });
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onError.mock.calls[0][0].message).toBe("Already locked");
  });

  test("calls that reach no service report it, an answer reports the service back and fetches the failed again", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const noted: boolean[] = [];
    let down = true;
    vi.stubGlobal("fetch", vi.fn((url: string, init?: RequestInit) => (down ? Promise.reject("Failed to connect") : serve(url, init))));
    handlers["catalog.listPlants"] = () => ok(["p"]);
    handlers["component.checkout"] = () => fail("Already locked", "CONFLICT");
    function Checkout() {
      const checkout = api.component.checkout.useMutation();
      return <button onClick={() => checkout.mutate({ componentId: "c1" })}>checkout</button>;
    }
    function Provider({ online }: { online: boolean }) {
      return (
        <ApiProvider online={online} onReachable={(reachable) => noted.push(reachable)}>
          <Plants id="a" />
          <Checkout />
        </ApiProvider>
      );
    }
    const { rerender } = render(<Provider online />);
    await advance(5_000);
    expect(noted).toEqual([false]);
    act(() => screen.getByText("checkout").click());
    await advance(0);
    expect(noted).toEqual([false, false]);

    // The owner of the connection state turns offline, later online again.
    down = false;
    rerender(<Provider online={false} />);
    rerender(<Provider online />);
    await advance(0);
    expect(text("a")).toBe('["p"]');
    expect(noted).toEqual([false, false, true]);
    // The service's own refusal says nothing about the connection.
    act(() => screen.getByText("checkout").click());
    await advance(0);
    expect(noted).toEqual([false, false, true]);
  });

  test("while offline, queries and mutations wait and go out when the network is back", async () => {
    handlers["catalog.listPlants"] = () => ok(["p"]);
    handlers["component.checkout"] = () => ok(null);
    function Screen() {
      const checkout = api.component.checkout.useMutation();
      return (
        <>
          <Plants id="a" />
          <button onClick={() => checkout.mutate({ componentId: "c1" })}>checkout</button>
        </>
      );
    }
    render(
      <ApiProvider>
        <Toggle initially={false}>
          <Screen />
        </Toggle>
      </ApiProvider>,
    );
    // The cache hears of the network only once it is mounted.
    act(() => void window.dispatchEvent(new Event("offline")));
    try {
      act(() => screen.getByText("toggle").click());
      act(() => screen.getByText("checkout").click());
      await advance(10_000);
      expect(requests).toHaveLength(0);
      expect(text("a")).toBe("loading");
    } finally {
      act(() => void window.dispatchEvent(new Event("online")));
    }
    await advance(0);
    expect(requests.map((r) => r.method).sort()).toEqual(["GET", "POST"]);
    expect(text("a")).toBe('["p"]');
  });

  test("sign-out then sign-in starts with an empty cache", async () => {
    handlers["catalog.listPlants"] = () => ok(["p"]);
    function Session() {
      const [signedIn, setSignedIn] = useState(true);
      return (
        <>
          <button onClick={() => setSignedIn((s) => !s)}>session</button>
          {signedIn && (
            <ApiProvider>
              <Plants id="a" />
            </ApiProvider>
          )}
        </>
      );
    }
    render(<Session />);
    await advance(0);
    expect(text("a")).toBe('["p"]');
    act(() => screen.getByText("session").click());
    act(() => screen.getByText("session").click());
    expect(text("a")).toBe("loading");
    await advance(0);
    expect(requests).toHaveLength(2);
  });

  test("a hook outside ApiProvider fails", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Plants id="a" />)).toThrow("api is used outside ApiProvider");
  });
});
