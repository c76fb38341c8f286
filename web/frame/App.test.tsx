import { useState } from "react";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { BrowserRouter, Link, useParams, useSearchParams } from "react-router";
import { AuthContext, type AuthState } from "../session/AuthProvider";
import { AppRoutes } from "./App";

const mounts = { sidebar: 0, machine: 0 };

vi.mock("../service/api", () => ({
  ApiProvider: ({ children }: { children: React.ReactNode }) => <div data-testid="api">{children}</div>,
}));
vi.mock("../session/LoginPage", () => ({ LoginPage: () => <p>login screen</p> }));
vi.mock("./Sidebar", () => ({
  Sidebar: function SidebarStub() {
    useState(() => ++mounts.sidebar);
    return <p data-testid="sidebar-id">{useParams().id ?? "-"}</p>;
  },
}));
vi.mock("../floor/FactoryFloorPage", () => ({ FactoryFloorPage: () => <p>floor</p> }));
vi.mock("../machine/MachinePage", () => ({
  MachinePage: function MachineStub() {
    useState(() => ++mounts.machine);
    return (
      <>
        <p>machine {useParams().id}</p>
        <Link to="/machines/other">next machine</Link>
      </>
    );
  },
}));
vi.mock("../commits/CommitPage", () => ({ CommitPage: () => <p>commit {useParams().id}</p> }));
vi.mock("../commits/CompareCommitsPage", () => ({
  CompareCommitsPage: function CompareStub() {
    const [search] = useSearchParams();
    return (
      <p>
        compare {useParams().id} to {search.get("to") ?? "(none)"}
      </p>
    );
  },
}));

const signedIn: Partial<AuthState> = { user: { id: "u1", name: "Pat", roles: [] } };

function renderAt(path: string, auth: Partial<AuthState> = signedIn) {
  window.history.replaceState(null, "", path);
  const before = window.history.length;
  const value: AuthState = { user: null, loading: false, online: true, login: vi.fn(), logout: vi.fn(), ...auth };
  render(
    <AuthContext.Provider value={value}>
      <BrowserRouter>
        <AppRoutes />
      </BrowserRouter>
    </AuthContext.Provider>,
  );
  return { entriesAdded: () => window.history.length - before };
}

beforeEach(() => {
  mounts.sidebar = 0;
  mounts.machine = 0;
});

describe("route table", () => {
  it.each([
    ["/dashboard", "floor"],
    ["/Dashboard/", "floor"],
    ["/machines/m%201", "machine m 1"],
    ["/MACHINES/x7/", "machine x7"],
    ["/commits/c1", "commit c1"],
    ["/commits/c1/compare?to=c0", "compare c1 to c0"],
    ["/commits/c1/compare", "compare c1 to (none)"],
  ])("%s shows %s inside the frame", async (path, text) => {
    renderAt(path);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByTestId("api")).toBeTruthy();
    expect(mounts.sidebar).toBe(1);
  });

  it("hands the route's id to the frame as well", async () => {
    renderAt("/machines/m%2Fx");
    await screen.findByText("machine m/x");
    expect(screen.getByTestId("sidebar-id").textContent).toBe("m/x");
  });

  it.each([["/"], ["/machines/"], ["/index.html"], ["/commits/a/b/c"], ["/nowhere"]])(
    "%s goes to the dashboard without a history entry",
    async (path) => {
      const { entriesAdded } = renderAt(path);
      await screen.findByText("floor");
      expect(window.location.pathname).toBe("/dashboard");
      expect(entriesAdded()).toBe(0);
    },
  );

  it("keeps frame and page mounted while moving between machines", async () => {
    renderAt("/machines/first");
    await userEvent.click(await screen.findByRole("link", { name: "next machine" }));
    expect(await screen.findByText("machine other")).toBeTruthy();
    expect(mounts).toEqual({ sidebar: 1, machine: 1 });
  });
});

describe("guard", () => {
  it("sends a signed-out user to /login, replacing the entry, without the query cache", async () => {
    const { entriesAdded } = renderAt("/machines/x", { user: null });
    await screen.findByText("login screen");
    expect(window.location.pathname).toBe("/login");
    expect(entriesAdded()).toBe(0);
    expect(screen.queryByTestId("api")).toBeNull();
  });

  it("waits with Loading... while the session is restored", async () => {
    renderAt("/machines/x", { loading: true });
    expect(screen.getByText("Loading...")).toBeTruthy();
    await waitFor(() => expect(window.location.pathname).toBe("/machines/x"));
    expect(screen.queryByTestId("api")).toBeNull();
  });
});
