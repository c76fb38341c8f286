import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter, Route, Routes, useNavigationType } from "react-router";
import { DEMO_ACCOUNT_EMAILS, DEMO_PASSWORD } from "../settings";
import { AuthContext, type AuthState } from "./AuthProvider";
import { LoginPage } from "./LoginPage";

const events: string[] = [];
let storedAddress = "https://service.example";
const setApiBaseUrl = vi.fn(async (address: string) => {
  events.push(`store ${address}`);
  storedAddress = address;
});

vi.mock("../service/address", () => ({
  getApiBaseUrl: async () => storedAddress,
  setApiBaseUrl: (address: string) => setApiBaseUrl(address),
}));

function Dashboard() {
  return <p>dashboard reached by {useNavigationType()}</p>;
}

function renderLogin(auth: Partial<AuthState>) {
  const value: AuthState = {
    user: null,
    loading: false,
    online: true,
    login: vi.fn(async () => {}),
    logout: vi.fn(async () => {}),
    ...auth,
  };
  render(
    <AuthContext.Provider value={value}>
      <MemoryRouter initialEntries={["/login"]}>
        <Routes>
          <Route path="/login" element={<LoginPage />} />
          <Route path="/dashboard" element={<Dashboard />} />
        </Routes>
      </MemoryRouter>
    </AuthContext.Provider>,
  );
  return value;
}

async function fillAndSubmit(email = "pat@example.com", password = "pw 1") {
  await userEvent.type(screen.getByLabelText("Email"), email);
  await userEvent.type(screen.getByLabelText("Password"), password);
  await userEvent.click(screen.getByRole("button", { name: "Sign In" }));
}

beforeEach(() => {
  events.length = 0;
  storedAddress = "https://service.example";
  setApiBaseUrl.mockClear();
});

describe("LoginPage", () => {
  it("shows the card, sets the title and lists the demonstration accounts", async () => {
    renderLogin({});
    expect(document.title).toBe("Sign In — harbourFox");
    expect(screen.getByRole("heading", { name: "harbourFox" })).toBeTruthy();
    expect(screen.getByText("Industrial Change Management")).toBeTruthy();
    for (const address of DEMO_ACCOUNT_EMAILS) expect(screen.getByText(address)).toBeTruthy();
    expect(screen.getByText(DEMO_PASSWORD).parentElement?.textContent).toBe(`Password: ${DEMO_PASSWORD}`);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByLabelText("Server")).toBeNull();
  });

  it("stores the pre-filled address with the field closed, before signing in, then moves on", async () => {
    const login = vi.fn(async (email: string, password: string) => {
      events.push(`login ${email} ${password}`);
    });
    renderLogin({ login });
    await waitFor(() => expect(storedAddress).toBe("https://service.example"));
    await fillAndSubmit(" Pat@Example.com", " pw ");
    // The e-mail field itself drops surrounding blanks; the password goes exactly as typed.
    await screen.findByText("dashboard reached by PUSH");
    expect(events).toEqual(["store https://service.example", "login Pat@Example.com  pw "]);
  });

  it("stores an edited address trimmed; blanks only store nothing", async () => {
    renderLogin({});
    await userEvent.click(screen.getByRole("button", { name: "Server" }));
    const field = screen.getByLabelText("Server");
    await waitFor(() => expect((field as HTMLInputElement).value).toBe("https://service.example"));
    await userEvent.clear(field);
    await userEvent.type(field, "http://localhost:3000/  ");
    await fillAndSubmit();
    await screen.findByText(/dashboard reached/);
    expect(setApiBaseUrl).toHaveBeenCalledWith("http://localhost:3000/");
  });

  it("stores nothing for an emptied field", async () => {
    renderLogin({});
    await userEvent.click(screen.getByRole("button", { name: "Server" }));
    const field = screen.getByLabelText("Server");
    await waitFor(() => expect((field as HTMLInputElement).value).not.toBe(""));
    await userEvent.clear(field);
    await fillAndSubmit();
    await screen.findByText(/dashboard reached/);
    expect(setApiBaseUrl).not.toHaveBeenCalled();
  });

  it.each([
    ["an error object's message", new Error("Cannot reach server at http://x — network error"), "Cannot reach server at http://x — network error"],
    ["a bare text as Login failed", "store refused", "Login failed"],
  ])("shows %s and enables the form again", async (_name, failure, shown) => {
    renderLogin({ login: vi.fn(async () => Promise.reject(failure)) });
    await fillAndSubmit();
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("pat@example.com");
    expect((screen.getByRole("button", { name: "Sign In" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("keeps the address stored when the sign-in fails", async () => {
    renderLogin({ login: vi.fn(async () => Promise.reject(new Error("Invalid email or password"))) });
    await waitFor(() => expect(storedAddress).not.toBe(""));
    await fillAndSubmit();
    await screen.findByRole("alert");
    expect(setApiBaseUrl).toHaveBeenCalledWith("https://service.example");
  });

  it("shows no box for an empty service text", async () => {
    renderLogin({ login: vi.fn(async () => Promise.reject(new Error(""))) });
    await fillAndSubmit();
    await waitFor(() =>
      expect((screen.getByRole("button", { name: "Sign In" }) as HTMLButtonElement).disabled).toBe(false),
    );
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("says Signing in... and is disabled while the sign-in runs", async () => {
    let finish!: () => void;
    renderLogin({ login: vi.fn(() => new Promise<void>((resolve) => (finish = resolve))) });
    await fillAndSubmit();
    const busy = await screen.findByRole("button", { name: "Signing in..." });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    finish();
    await screen.findByText(/dashboard reached/);
  });

  it("moves a signed-in user on to the dashboard, replacing the entry", async () => {
    renderLogin({ user: { id: "u1", name: "Pat", roles: [] } });
    await screen.findByText("dashboard reached by REPLACE");
  });
});
