import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { toast } from "sonner";
import { openPath } from "../service/systemOpen";
import { createFakeService, FakeServiceProvider, type FakeService } from "../testing/fakeService";
import { MachinePage } from "./MachinePage";
import { readWorkingFiles, workingDirPath, writeWorkingProgram } from "./workingDir";
import type { Component } from "../service/records";
import { DEFAULT_API_BASE_URL } from "../settings";

// The shell's text for a request that reached no service.
const REFUSED = "Failed to connect to localhost port 3000 after 0 ms: Couldn't connect to server";

vi.mock("../session/AuthProvider", () => ({ useAuth: () => ({ user: { id: "me", name: "Me", roles: [] } }) }));
vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));
vi.mock("./workingDir", () => ({ writeWorkingProgram: vi.fn(), workingDirPath: vi.fn(), readWorkingFiles: vi.fn() }));
vi.mock("../service/systemOpen", () => ({ openPath: vi.fn(async () => {}) }));
vi.mock("./drafts", () => ({ loadDraft: vi.fn(async () => null), saveDraft: vi.fn(async () => {}), clearDraft: vi.fn(async () => {}) }));

const M1 = { id: "m1" };
const device = (machine: { id: string } | undefined) => ({ id: "d", kind: "plc", vendor: null, model: null, ipAddress: null, machine });
const COMPONENTS: Component[] = [
  { id: "c-mine", name: "Main PLC", kind: "plc", device: device(M1) as never, headCommit: { id: "h", versionNo: 3 }, lockUser: { id: "me", displayName: "Me" } },
  { id: "c-other", name: "HMI", kind: "hmi", device: device(M1) as never, lockUser: { id: "u9", displayName: "Rita" } },
  { id: "c-free", name: "Robot", kind: "robot", device: device(M1) as never, headCommit: null, lockUser: null },
  { id: "c-elsewhere", name: "Other", kind: "plc", device: device({ id: "m2" }) as never },
  { id: "c-nodevice", name: "Loose", kind: "plc" },
];
const MACHINE = {
  id: "m1",
  name: "Press 4",
  code: "PR-4",
  cell: { name: "Cell A", line: { name: "Line 2", plant: { name: "Plant North" } } },
  devices: [{ id: "d1", kind: "plc", vendor: "Acme", model: "X1", ipAddress: "10.0.0.4" }],
};

function renderPage(service: FakeService, path = "/machines/m1") {
  return render(
    <FakeServiceProvider service={service}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/machines/:id" element={<MachinePage />} />
        </Routes>
      </MemoryRouter>
    </FakeServiceProvider>,
  );
}

function service(overrides: Record<string, (input: unknown) => unknown> = {}) {
  return createFakeService({
    "catalog.getMachine": () => MACHINE,
    "component.list": () => COMPONENTS,
    "component.checkout": () => null,
    ...overrides,
  });
}

const row = (name: string) => screen.getByText(name).closest("tr")! as HTMLElement;

beforeEach(() => vi.clearAllMocks());

describe("MachinePage", () => {
  it("shows the loading text, then 'Machine not found' when the service has no such machine", async () => {
    let answer!: (m: unknown) => void;
    renderPage(service({ "catalog.getMachine": () => new Promise((r) => (answer = r)) }));
    expect(screen.getByText("Loading machine...")).toBeTruthy();
    await act(async () => answer(null));
    expect(await screen.findByText("Machine not found")).toBeTruthy();
  });

  it("draws the place chain, devices and title, replacing only missing values", async () => {
    const bare = { name: "Lathe", code: "L-1", devices: [{ id: "d1", kind: "plc", vendor: null, model: null, ipAddress: null }] };
    renderPage(service({ "catalog.getMachine": () => bare }));
    expect(await screen.findByText("L-1 · Unknown plant · — · —")).toBeTruthy();
    const crumbs = screen.getByRole("navigation", { name: "Breadcrumb" });
    expect(within(crumbs).getAllByText(/./).map((e) => e.textContent)).toEqual(["Factory Floor", "Lathe"]);
    expect(screen.getByText("Devices (1)")).toBeTruthy();
    expect(screen.getByText("plc — Unknown")).toBeTruthy();
    expect(screen.getByText("— · no IP")).toBeTruthy();
    expect(document.title).toBe("Lathe — harbourFox");
  });

  it("lists only this machine's components with their lock state", async () => {
    renderPage(service());
    expect(await screen.findByText("PR-4 · Plant North · Line 2 · Cell A")).toBeTruthy();
    expect(await screen.findByText("Components (3)")).toBeTruthy();
    expect(screen.queryByText("Other")).toBeNull();
    expect(screen.queryByText("Loose")).toBeNull();

    expect(within(row("Main PLC")).getByText("You")).toBeTruthy();
    expect(within(row("Main PLC")).getByText("v3")).toBeTruthy();
    expect(within(row("Main PLC")).getByRole("button", { name: "Check In" })).toBeTruthy();
    expect(within(row("HMI")).getByText("Rita")).toBeTruthy();
    expect((within(row("HMI")).getByRole("button", { name: "Check Out" }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(row("Robot")).getByText("Available")).toBeTruthy();
    expect(within(row("Robot")).getByText("v0")).toBeTruthy();
    expect((within(row("Robot")).getByRole("button", { name: "Check Out" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each<[string, unknown, string]>([
    ["the service could not be reached", REFUSED, `Cannot reach server at ${DEFAULT_API_BASE_URL}`],
    ["the service failed", new Error("Internal server error"), "Internal server error"],
  ])("says so when %s, never 'Machine not found'", async (_case, failure, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderPage(service({ "catalog.getMachine": () => Promise.reject(failure) }));
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(screen.queryByText("Machine not found")).toBeNull();
  });

  it("keeps the machine it has when a renewal fails", async () => {
    const s = service();
    renderPage(s);
    await screen.findByText("PR-4 · Plant North · Line 2 · Cell A");
    s.handlers["catalog.getMachine"] = () => Promise.reject(REFUSED);
    await act(() => s.client.invalidateQueries());
    expect(screen.getByText("PR-4 · Plant North · Line 2 · Cell A")).toBeTruthy();
  });

  it("says that the component list failed instead of 'No components found for this machine.'", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderPage(service({ "component.list": () => Promise.reject(REFUSED) }));
    expect((await screen.findByRole("alert")).textContent).toBe(`Cannot reach server at ${DEFAULT_API_BASE_URL}`);
    expect(screen.queryByText("No components found for this machine.")).toBeNull();
  });

  it("shows a checkout that reached no service in words, not the transport's text", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderPage(service({ "component.checkout": () => Promise.reject(REFUSED) }));
    await screen.findByText("Robot");
    fireEvent.click(within(row("Robot")).getByRole("button", { name: "Check Out" }));
    const text = `Cannot reach server at ${DEFAULT_API_BASE_URL}`;
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("Checkout failed", { description: text }));
    expect(screen.getByRole("alert").textContent).toBe(text);
  });

  it("checks a component out and fetches the list again", async () => {
    const s = service();
    renderPage(s);
    await screen.findByText("Robot");
    const before = s.calls.filter((c) => c.path === "component.list").length;
    fireEvent.click(within(row("Robot")).getByRole("button", { name: "Check Out" }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Component checked out", {
      description: "Lock acquired — you can now edit files locally",
    }));
    expect(s.calls.find((c) => c.path === "component.checkout")!.input).toEqual({ componentId: "c-free" });
    await waitFor(() => expect(s.calls.filter((c) => c.path === "component.list").length).toBe(before + 1));
  });

  it("fetches the list again after a refused checkout, so the row shows who holds the lock", async () => {
    let holder: { id: string; displayName: string } | null = null;
    const s = service({
      "component.list": () => COMPONENTS.map((c) => (c.id === "c-free" ? { ...c, lockUser: holder } : c)),
      "component.checkout": () => {
        holder = { id: "u9", displayName: "Dana Other" };
        return Promise.reject(new Error("Component is locked by Dana Other"));
      },
    });
    renderPage(s);
    await screen.findByText("Robot");
    expect(within(row("Robot")).getByText("Available")).toBeTruthy();
    fireEvent.click(within(row("Robot")).getByRole("button", { name: "Check Out" }));
    await waitFor(() => expect(within(row("Robot")).getByText("Dana Other")).toBeTruthy());
  });

  it("opens the check-in dialog from 'Check In' and gives the focus back to the row when it closes", async () => {
    vi.mocked(readWorkingFiles).mockResolvedValue([]);
    renderPage(service({ "cr.listByMachine": () => [], "catalog.listReviewers": () => [] }));
    // A click leaves the focus where it was: the opener is not the button.
    fireEvent.click(within(await waitFor(() => row("Main PLC"))).getByRole("button", { name: "Check In" }));
    const dialog = await screen.findByRole("dialog", { name: "Check In — Main PLC" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(within(row("Main PLC")).getByRole("button", { name: "Check In" }));
  });

  it("closes the check-in dialog after a check-in, fetches the list again and focuses the row's new button", async () => {
    vi.mocked(readWorkingFiles).mockResolvedValue([{ path: "program.st", content: "PROGRAM Main" }]);
    let checkedIn = false;
    const s = service({
      // A check-in gives the lock back.
      "component.list": () => (checkedIn ? COMPONENTS.map((c) => (c.id === "c-mine" ? { ...c, lockUser: null } : c)) : COMPONENTS),
      "cr.listByMachine": () => [{ id: "cr-1", externalId: "CR-101", title: "Speed up line", status: "open" }],
      "catalog.listReviewers": () => [],
      "component.checkin": () => {
        checkedIn = true;
        return { versionNo: 4 };
      },
    });
    renderPage(s);
    fireEvent.click(within(await waitFor(() => row("Main PLC"))).getByRole("button", { name: "Check In" }));
    const dialog = await screen.findByRole("dialog", { name: "Check In — Main PLC" });
    await within(dialog).findByText("program.st");
    await within(dialog).findByRole("option", { name: /CR-101/ });
    fireEvent.change(within(dialog).getByLabelText(/Change Request/), { target: { value: "cr-1" } });
    fireEvent.change(within(dialog).getByLabelText("Commit Message"), { target: { value: "Faster cycle" } });
    const before = s.calls.filter((c) => c.path === "component.list").length;
    fireEvent.click(within(dialog).getByRole("button", { name: "Submit Check-in" }));

    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(s.invalidations.map((i) => i.path)).toContain("component.list");
    await waitFor(() => expect(s.calls.filter((c) => c.path === "component.list").length).toBe(before + 1));
    const checkOut = await waitFor(() => within(row("Main PLC")).getByRole("button", { name: "Check Out" }));
    await waitFor(() => expect(document.activeElement).toBe(checkOut));
  });
});

describe("MachinePage timers", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());
  const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
  const settle = async () => {
    for (let i = 0; i < 5; i++) await advance(1);
  };

  it("clears the checkout banner 5000 ms after each failure, whatever it shows", async () => {
    const messages = ["Already locked", "Still locked"];
    renderPage(service({ "component.checkout": () => Promise.reject(new Error(messages.shift())) }));
    await settle();
    const checkOut = () => fireEvent.click(within(row("Robot")).getByRole("button", { name: /Check Out|\.\.\./ }));

    checkOut();
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Already locked");
    expect(toast.error).toHaveBeenCalledWith("Checkout failed", { description: "Already locked" });
    await advance(3000);
    checkOut();
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Still locked");
    // Past the first failure's 5000 ms, well before the second's.
    await advance(2100);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("downloads the placeholder, shows the done mark for 3000 ms, then offers both buttons", async () => {
    vi.mocked(writeWorkingProgram).mockResolvedValue("/data/working/Robot-c-free/program.st");
    vi.mocked(workingDirPath).mockResolvedValue("/data/working/Robot-c-free");
    renderPage(service());
    await settle();

    fireEvent.click(within(row("Robot")).getByRole("button", { name: "Download bundle" }));
    expect(within(row("Robot")).getByRole("status", { name: "Downloading" })).toBeTruthy();
    await settle();
    expect(writeWorkingProgram).toHaveBeenCalledWith(
      "Robot",
      "c-free",
      "// Robot — version 0\n// Downloaded for offline editing\nPROGRAM Main\n  // PLC program placeholder\nEND_PROGRAM\n",
    );
    expect(toast.success).toHaveBeenCalledWith("Files downloaded", { description: "/data/working/Robot-c-free/program.st" });
    expect(within(row("Robot")).getByLabelText("Downloaded")).toBeTruthy();
    expect(within(row("Robot")).queryByRole("button", { name: "Download bundle" })).toBeNull();

    await advance(3000);
    expect(within(row("Robot")).getByRole("button", { name: "Download bundle" })).toBeTruthy();
    fireEvent.click(within(row("Robot")).getByRole("button", { name: "Open in Finder" }));
    await vi.waitFor(() => expect(openPath).toHaveBeenCalledWith("/data/working/Robot-c-free"));
  });

  it("shows an error toast when the folder cannot be opened", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(writeWorkingProgram).mockResolvedValue("/data/working/Robot-c-free/program.st");
    vi.mocked(workingDirPath).mockResolvedValue("/data/working/Robot-c-free");
    const refusal = "Failed to find default application for content type ‘inode/directory’";
    vi.mocked(openPath).mockRejectedValueOnce(refusal);
    renderPage(service());
    await settle();
    fireEvent.click(within(row("Robot")).getByRole("button", { name: "Download bundle" }));
    await settle();
    fireEvent.click(within(row("Robot")).getByRole("button", { name: "Open in Finder" }));
    await settle();
    await vi.waitFor(() => expect(toast.error).toHaveBeenCalledWith("Open folder failed", { description: refusal }));
    expect(console.error).toHaveBeenCalledWith("Open folder failed", refusal);
  });

  it("returns to idle with an error toast when the download fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(writeWorkingProgram).mockRejectedValue(new Error("Invalid component ID"));
    renderPage(service());
    await settle();
    fireEvent.click(within(row("Robot")).getByRole("button", { name: "Download bundle" }));
    await settle();
    expect(toast.error).toHaveBeenCalledWith("Download failed");
    expect(console.error).toHaveBeenCalledWith("Download failed", expect.any(Error));
    expect(within(row("Robot")).getByRole("button", { name: "Download bundle" })).toBeTruthy();
    expect(within(row("Robot")).queryByRole("button", { name: "Open in Finder" })).toBeNull();
  });
});
