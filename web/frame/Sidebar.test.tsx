import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import type { Machine, Plant } from "../service/records";
import { AuthContext, type AuthState } from "../session/AuthProvider";
import { Sidebar } from "./Sidebar";
import { statusDotColor } from "./StatusDot";

let plants: Plant[] | undefined;
let machines: Pick<Machine, "id" | "hasDrift">[] | undefined;
const queryOptions: Record<string, unknown> = {};

vi.mock("../service/api", () => ({
  api: {
    catalog: {
      listPlants: {
        useQuery: (_input: unknown, options: unknown) => {
          queryOptions.listPlants = options;
          return { data: plants };
        },
      },
      listMachines: {
        useQuery: (_input: unknown, options: unknown) => {
          queryOptions.listMachines = options;
          return { data: machines };
        },
      },
    },
  },
}));

function machinesOf(prefix: string, count: number, status = "online"): Machine[] {
  return Array.from({ length: count }, (_, i) => ({ id: `${prefix}-${i}`, name: `${prefix} machine ${i}`, code: "", status }));
}

// Counts split over cells so that the flattening over cells is exercised too.
function line(id: string, ms: Machine[]) {
  return { id, code: id.toUpperCase(), name: id, cells: [{ machines: ms.slice(0, 3) }, { machines: ms.slice(3) }] };
}

function fixture(): Plant[] {
  return [
    { id: "p10", code: "P10", name: "Ten", country: "DE", lines: [line("l8", machinesOf("a", 8)), line("l2", machinesOf("b", 2))] },
    {
      id: "p11",
      code: "P11",
      name: "Eleven",
      country: "FR",
      lines: [line("l9", machinesOf("c", 9)), line("lempty", []), line("l2b", machinesOf("d", 2))],
    },
    { id: "p0", code: "P0", name: "Empty", country: "IT", lines: [{ id: "l0", code: "L0", name: "", cells: [{ machines: [] }] }] },
  ];
}

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

function renderSidebar(path: string, auth: Partial<AuthState> = {}) {
  const value: AuthState = {
    user: { id: "u1", name: "Pat Lee", roles: ["programmer", "lead"] },
    loading: false,
    online: true,
    login: vi.fn(async () => {}),
    logout: vi.fn(async () => {}),
    ...auth,
  };
  const tree = () => (
    <AuthContext.Provider value={value}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          {["/dashboard", "/machines/:id", "/commits/:id", "/commits/:id/compare", "/login"].map((p) => (
            <Route
              key={p}
              path={p}
              element={
                <>
                  <Sidebar />
                  <Where />
                </>
              }
            />
          ))}
        </Routes>
      </MemoryRouter>
    </AuthContext.Provider>
  );
  const result = render(tree());
  // A fresh element, as a query's new answer would re-render the column.
  return { ...result, auth: value, redraw: () => result.rerender(tree()) };
}

// A group's header is the button whose code label reads exactly the code.
function group(code: string): HTMLElement {
  const found = screen.getAllByRole("button").find((b) => b.querySelector("span.truncate")?.textContent === code);
  if (!found) throw new Error(`no group ${code}`);
  return found;
}
const expanded = (code: string) => group(code).getAttribute("aria-expanded") === "true";

beforeEach(() => {
  plants = fixture();
  machines = [];
});

describe("Sidebar tree", () => {
  it("asks both lists with their freshness", () => {
    renderSidebar("/dashboard");
    expect(queryOptions.listPlants).toEqual({ staleTime: 60_000 });
    expect(queryOptions.listMachines).toEqual({ staleTime: 30_000 });
  });

  it("opens plants up to 10 machines and lines up to 8, skips empty lines, counts 0 for an empty plant", async () => {
    renderSidebar("/dashboard");
    expect(expanded("P10")).toBe(true);
    expect(expanded("P11")).toBe(false);
    expect(expanded("L8")).toBe(true);
    expect(within(group("P10")).getByText("10")).toBeTruthy();
    expect(within(group("P11")).getByText("11")).toBeTruthy();
    expect(within(group("P0")).getByText("0")).toBeTruthy();
    expect(() => group("L0")).toThrow();
    expect(() => group("LEMPTY")).toThrow();

    await userEvent.click(group("P11"));
    expect(expanded("L9")).toBe(false);
    expect(expanded("L2B")).toBe(true);
  });

  it("opens the groups that hold the open machine and highlights only its link", () => {
    renderSidebar("/machines/c-4");
    expect(expanded("P11")).toBe(true);
    expect(expanded("L9")).toBe(true);
    const link = screen.getByRole("link", { name: "c machine 4" });
    expect(link.getAttribute("aria-current")).toBe("page");
    expect(link.getAttribute("href")).toBe("/machines/c-4");
    expect(screen.getByRole("link", { name: "Factory Floor" }).getAttribute("aria-current")).toBeNull();
    expect(screen.getAllByRole("link").filter((a) => a.getAttribute("aria-current"))).toHaveLength(1);
  });

  it("highlights Factory Floor on the dashboard and nothing on a commit page", () => {
    const { unmount } = renderSidebar("/dashboard");
    expect(screen.getByRole("link", { name: "Factory Floor" }).getAttribute("aria-current")).toBe("page");
    unmount();
    renderSidebar("/commits/a-1/compare");
    expect(screen.getAllByRole("link").filter((a) => a.getAttribute("aria-current"))).toHaveLength(0);
  });

  it("keeps a closed group closed across navigation, even to a machine inside it", async () => {
    renderSidebar("/dashboard");
    await userEvent.click(group("P10"));
    expect(expanded("P10")).toBe(false);
    expect(screen.queryByRole("link", { name: "a machine 0" })).toBeNull();

    await userEvent.click(group("P11"));
    await userEvent.click(screen.getByRole("link", { name: "d machine 1" }));
    expect(screen.getByTestId("where").textContent).toBe("/machines/d-1");
    await userEvent.click(screen.getByRole("link", { name: "Factory Floor" }));
    expect(expanded("P10")).toBe(false);
    expect(expanded("P11")).toBe(true);
  });

  it("marks drift on plant, line and machine, and drops the marks when the list clears it", () => {
    machines = [
      { id: "a-3", hasDrift: true },
      { id: "b-0", hasDrift: false },
    ];
    const { redraw } = renderSidebar("/dashboard");
    const driftMarks = (code: string) => group(code).querySelectorAll('[data-mark="drift"]').length;
    expect(driftMarks("P10")).toBe(1);
    expect(within(group("P10")).queryByText("10")).toBeNull();
    expect(driftMarks("L8")).toBe(1);
    expect(driftMarks("L2")).toBe(0);
    expect(within(screen.getByRole("link", { name: /a machine 3/ })).getByText("drift")).toBeTruthy();
    expect(screen.getAllByText("drift")).toHaveLength(1);

    machines = [{ id: "a-3", hasDrift: false }];
    redraw();
    expect(driftMarks("P10")).toBe(0);
    expect(driftMarks("L8")).toBe(0);
    expect(screen.queryByText("drift")).toBeNull();
    expect(within(group("P10")).getByText("10")).toBeTruthy();
  });

  it("shows no heading and no tree before the plant list arrives", () => {
    plants = undefined;
    machines = undefined;
    renderSidebar("/dashboard");
    expect(screen.queryByText("Plants")).toBeNull();
    expect(screen.getByRole("link", { name: "Factory Floor" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sign Out" })).toBeTruthy();
  });

  it.each([
    ["production", "bg-emerald-500"],
    ["online", "bg-emerald-500"],
    ["offline", "bg-red-500"],
    ["maintenance", "bg-yellow-500"],
    ["Production", "bg-gray-400"],
    ["idle", "bg-gray-400"],
    [undefined, "bg-gray-400"],
    ["constructor", "bg-gray-400"],
  ])("status %j gives a %s dot", (status, colour) => {
    expect(statusDotColor(status)).toBe(colour);
  });
});

describe("Sidebar footer", () => {
  it.each([
    [true, "Connected"],
    [false, "Offline"],
  ])("online %s reads %s", (online, text) => {
    renderSidebar("/dashboard", { online });
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("shows the name with the roles joined, or an empty line without roles", () => {
    const { unmount } = renderSidebar("/dashboard");
    expect(screen.getByText("Pat Lee")).toBeTruthy();
    expect(screen.getByText("programmer, lead")).toBeTruthy();
    unmount();
    renderSidebar("/dashboard", { user: { id: "u2", name: "Kim", roles: [] } });
    expect(screen.getByText("Kim").nextElementSibling?.textContent).toBe("");
  });

  it("moves to /login only after logout finished, and stays when it fails", async () => {
    let finish!: () => void;
    const { unmount } = renderSidebar("/dashboard", { logout: () => new Promise<void>((r) => (finish = r)) });
    await userEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    expect(screen.getByTestId("where").textContent).toBe("/dashboard");
    await act(async () => finish());
    expect(screen.getByTestId("where").textContent).toBe("/login");
    unmount();

    vi.spyOn(console, "error").mockImplementation(() => {});
    renderSidebar("/dashboard", { logout: () => Promise.reject("keyring locked") });
    await userEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    expect(screen.getByTestId("where").textContent).toBe("/dashboard");
  });

  it("flips the theme from its button", async () => {
    const { ThemeProvider } = await import("./theme");
    localStorage.clear();
    render(
      <ThemeProvider>
        <AuthContext.Provider
          value={{ user: null, loading: false, online: true, login: async () => {}, logout: async () => {} }}
        >
          <MemoryRouter>
            <Sidebar />
          </MemoryRouter>
        </AuthContext.Provider>
      </ThemeProvider>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Switch to dark mode" }));
    expect(screen.getByRole("button", { name: "Switch to light mode" })).toBeTruthy();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    document.documentElement.classList.remove("dark");
  });
});
