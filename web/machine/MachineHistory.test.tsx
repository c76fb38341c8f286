import { render, screen, within, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { createFakeService, FakeServiceProvider, type FakeService } from "../testing/fakeService";
import { MachineHistory } from "./MachineHistory";
import type { CommitSummary } from "../service/records";
import { LANE_COLORS } from "./history";
import { DEFAULT_API_BASE_URL } from "../settings";

// The shell's text for a request that reached no service.
const REFUSED = "Failed to connect to localhost port 3000 after 0 ms: Couldn't connect to server";


const X = { id: "x", name: "Main PLC", kind: "plc" };
const Y = { id: "y", name: "HMI", kind: "hmi" };
const now = Date.now();
const COMMITS: CommitSummary[] = [
  { id: "c4", versionNo: 4, kind: "manual", message: "Tune PID", committedAt: new Date(now - 120_000), component: X, author: { id: "u1", displayName: "Ana" }, reviewer: { id: "u2", displayName: "Bo" } },
  { id: "c3", versionNo: 3, kind: "auto_backup_drift", message: "", committedAt: new Date(now - 3_600_000), component: Y },
  { id: "c2", versionNo: 2, kind: "restore", message: "Back to v1", committedAt: new Date(now - 7_200_000), component: X, author: { id: "u1", displayName: "Ana" } },
];

function renderHistory(service: FakeService) {
  return render(
    <FakeServiceProvider service={service}>
      <MemoryRouter>
        <MachineHistory machineId="m1" />
      </MemoryRouter>
    </FakeServiceProvider>,
  );
}

function byKind(items: CommitSummary[]) {
  return (input: unknown) => {
    const { kind } = input as { kind?: string };
    return { items: kind === undefined ? items : items.filter((c) => c.kind === kind) };
  };
}

describe("MachineHistory", () => {
  it("shows only the empty notice for a machine without commits", async () => {
    renderHistory(createFakeService({ "commit.listByMachine": () => ({ items: [] }) }));
    expect(await screen.findByText("No commits yet for this machine.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "All Types" })).toBeNull();
    expect(screen.queryByRole("button", { name: /Timeline/ })).toBeNull();
  });

  it("says that the service could not be reached instead of claiming no commits", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderHistory(createFakeService({ "commit.listByMachine": () => Promise.reject(REFUSED) }));
    expect((await screen.findByRole("alert")).textContent).toBe(`Cannot reach server at ${DEFAULT_API_BASE_URL}`);
    expect(screen.queryByText("No commits yet for this machine.")).toBeNull();
    expect(screen.queryByRole("button", { name: "All Types" })).toBeNull();
  });

  it("shows a failed kind under the filter bar, and the list again once it answers", async () => {
    const answers = byKind(COMMITS);
    let down = false;
    const service = createFakeService({
      "commit.listByMachine": (input) => (down ? Promise.reject(new Error("Internal server error")) : answers(input)),
    });
    renderHistory(service);
    await screen.findByText("Tune PID");
    down = true;
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Internal server error");
    expect(screen.queryByTestId("history-skeleton")).toBeNull();
    down = false;
    await userEvent.click(screen.getByRole("button", { name: "All Types" }));
    expect(await screen.findByText("Tune PID")).toBeTruthy();
  });

  it("sends the kind only when one is chosen and keeps the controls for a kind without commits", async () => {
    const service = createFakeService({ "commit.listByMachine": byKind(COMMITS) });
    renderHistory(service);
    await screen.findByText("Tune PID");
    expect(service.calls[0].input).toStrictEqual({ machineId: "m1", limit: 100 });
    expect("kind" in (service.calls[0].input as object)).toBe(false);

    await userEvent.click(screen.getByRole("button", { name: "Migration" }));
    expect(await screen.findByText("No commits match the selected filter.")).toBeTruthy();
    expect(service.calls.at(-1)!.input).toStrictEqual({ machineId: "m1", limit: 100, kind: "migration" });
    expect(screen.getByRole("button", { name: "All Types" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /Table/ })).toBeTruthy();
  });

  it("shows the skeleton, not the previous list, while a new kind is fetched", async () => {
    let release!: () => void;
    const service = createFakeService({
      "commit.listByMachine": (input) =>
        (input as { kind?: string }).kind === undefined
          ? { items: COMMITS }
          : new Promise((resolve) => (release = () => resolve({ items: [COMMITS[2]] }))),
    });
    renderHistory(service);
    await screen.findByText("Tune PID");
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    expect(await screen.findByTestId("history-skeleton")).toBeTruthy();
    expect(screen.queryByText("Tune PID")).toBeNull();
    release();
    expect(await screen.findByText("Back to v1")).toBeTruthy();
    expect(screen.queryByTestId("history-skeleton")).toBeNull();
  });

  it("draws the timeline with lanes, first-entry mark, drift and review marks", async () => {
    renderHistory(createFakeService({ "commit.listByMachine": byKind(COMMITS) }));
    await screen.findByText("Tune PID");
    const marks = screen.getAllByTestId("timeline-mark").map((m) => m.getAttribute("data-mark"));
    expect(marks).toEqual(["latest", "drift", "plain"]);
    expect(screen.getAllByText("Flagged")).toHaveLength(1);
    expect(screen.getAllByText("Review")).toHaveLength(1);
    expect(screen.getByText("No message")).toBeTruthy();
    expect(screen.getByText("— Unknown")).toBeTruthy();
    const chip = screen.getByRole("button", { name: "HMI" });
    expect(chip.style.border).toContain(hexToRgb(LANE_COLORS[1]));
  });

  it("filters by component in the client and keeps both filters when switching to the table", async () => {
    const service = createFakeService({ "commit.listByMachine": byKind(COMMITS) });
    renderHistory(service);
    await screen.findByText("Tune PID");
    const requests = service.calls.length;

    await userEvent.click(screen.getByRole("button", { name: "Main PLC" }));
    expect(screen.queryByText("No message")).toBeNull();
    // With the component filter the first entry is that component's latest commit.
    expect(screen.getAllByTestId("timeline-mark")[0].getAttribute("data-mark")).toBe("latest");

    await userEvent.click(screen.getByRole("button", { name: /Table/ }));
    const rows = within(screen.getByRole("table")).getAllByRole("row").slice(1);
    expect(rows.map((r) => within(r).getAllByRole("cell")[1].textContent)).toEqual(["Tune PID", "Back to v1"]);
    // The cell cuts a long message at its width; the tooltip holds the whole text.
    expect(rows.map((r) => within(r).getAllByRole("link")[1].getAttribute("title"))).toEqual(["Tune PID", "Back to v1"]);
    expect(screen.getByRole("button", { name: "Main PLC" }).getAttribute("aria-pressed")).toBe("true");
    expect(service.calls.length).toBe(requests);

    // A second click on the chosen chip clears the component filter.
    await userEvent.click(screen.getByRole("button", { name: "Main PLC" }));
    await waitFor(() => expect(within(screen.getByRole("table")).getAllByRole("row")).toHaveLength(4));
    const drift = within(screen.getByRole("table")).getAllByRole("row")[2];
    expect(drift.getAttribute("data-drift")).toBe("true");
    expect(within(drift).getByText("HMI")).toBeTruthy();
    // "No message" stands for no text: nothing to show in full.
    expect(within(drift).getByText("No message").getAttribute("title")).toBeNull();
  });

  it("hides a chosen chip whose component has no commit under the new kind", async () => {
    renderHistory(createFakeService({ "commit.listByMachine": byKind(COMMITS) }));
    await screen.findByText("Tune PID");
    await userEvent.click(screen.getByRole("button", { name: "HMI" }));
    await userEvent.click(screen.getByRole("button", { name: "Restore" }));
    expect(await screen.findByText("No commits match the selected filter.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "HMI" })).toBeNull();
    expect(screen.getByRole("button", { name: "All" }).getAttribute("aria-pressed")).toBe("false");
    await userEvent.click(screen.getByRole("button", { name: "All" }));
    expect(await screen.findByText("Back to v1")).toBeTruthy();
  });
});

function hexToRgb(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}
