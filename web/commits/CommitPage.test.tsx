import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { toast } from "sonner";
import { CommitPage } from "./CommitPage";
import { driftNotice } from "./drift";
import type { CommitDetail } from "../service/records";
import { DEFAULT_API_BASE_URL } from "../settings";
import { createFakeService, FakeServiceProvider, type FakeService } from "../testing/fakeService";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

function Location() {
  const location = useLocation();
  return <div data-testid="location">{location.pathname + location.search}</div>;
}

function renderAt(service: FakeService, path: string) {
  return render(
    <FakeServiceProvider service={service}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/commits/:id" element={<CommitPage />} />
          <Route path="*" element={null} />
        </Routes>
        <Location />
      </MemoryRouter>
    </FakeServiceProvider>,
  );
}

const machine = { id: "m1", name: "Press 4", code: "P4" };
const FULL: CommitDetail = {
  id: "c2",
  versionNo: 7,
  message: "Raise clamp force",
  kind: "manual",
  committedAt: new Date(Date.now() - 3 * 3_600_000),
  treeSha: "0123456789abcdef0123",
  author: { id: "u1", displayName: "Ana" },
  reviewer: { id: "u2", displayName: "Bo" },
  component: {
    id: "k1",
    name: "Main PLC",
    kind: "plc",
    device: { id: "d1", vendor: "Acme", model: "S7", machine } as never,
  },
  parentCommit: { id: "c1", versionNo: 6, treeSha: "fedcba9876543210ff" },
  crCommits: [
    { changeRequest: { id: "cr-123456789", externalId: null, title: "Clamp", status: "approved" } },
    { changeRequest: { id: "cr-2", externalId: "CR-42", title: "Safety", status: "open" } },
  ],
  signatures: [{ roleCode: "QA", signedAt: new Date(2026, 0, 2, 3, 4) }],
  tags: [],
};

const DRIFT: CommitDetail = { id: "d1", versionNo: 3, kind: "auto_backup_drift", message: "Backup", tags: [] };

function byId(commits: CommitDetail[]) {
  return (input: unknown) => commits.find((c) => c.id === (input as { id: string }).id) ?? null;
}

beforeEach(() => {
  vi.clearAllMocks();
  document.title = "before";
});

describe("driftNotice", () => {
  it.each<[string, Pick<CommitDetail, "kind" | "tags">, ReturnType<typeof driftNotice>]>([
    ["drift without tags", { kind: "auto_backup_drift", tags: [] }, { state: "unacknowledged" }],
    ["drift with tags absent", { kind: "auto_backup_drift" }, { state: "unacknowledged" }],
    [
      "acknowledged without a reason tag",
      { kind: "auto_backup_drift", tags: [{ name: "drift:acknowledged" }] },
      { state: "acknowledged", reason: null },
    ],
    [
      "the first reason tag wins; the prefix needs its blank",
      {
        kind: "auto_backup_drift",
        tags: [{ name: "reason:nope" }, { name: "reason: first" }, { name: "drift:acknowledged" }, { name: "reason: second" }],
      },
      { state: "acknowledged", reason: "first" },
    ],
    [
      "a reason tag alone does not acknowledge",
      { kind: "auto_backup_drift", tags: [{ name: "reason: x" }, { name: "Drift:Acknowledged" }] },
      { state: "unacknowledged" },
    ],
    [
      "another kind never shows a notice",
      { kind: "manual", tags: [{ name: "drift:acknowledged" }, { name: "reason: x" }] },
      { state: "none" },
    ],
    ["no kind", { tags: [] }, { state: "none" }],
  ])("%s", (_name, commit, expected) => {
    expect(driftNotice(commit)).toEqual(expected);
  });
});

describe("CommitPage", () => {
  it("shows loading, then the whole commit, and sets the title", async () => {
    let release!: () => void;
    const service = createFakeService({
      "commit.get": () => new Promise((resolve) => (release = () => resolve(FULL))),
    });
    renderAt(service, "/commits/c2");
    expect(screen.getByText("Loading commit...")).toBeTruthy();
    expect(document.title).toBe("before");
    act(() => release());

    expect(await screen.findByRole("heading", { name: "Raise clamp force" })).toBeTruthy();
    expect(document.title).toBe("Commit v7 — harbourFox");
    expect(service.calls[0]).toEqual({ path: "commit.get", input: { id: "c2" } });

    const crumbs = screen.getByRole("navigation", { name: "Breadcrumb" });
    expect(within(crumbs).getByRole("link", { name: "Factory Floor" }).getAttribute("href")).toBe("/dashboard");
    expect(within(crumbs).getByRole("link", { name: "Press 4" }).getAttribute("href")).toBe("/machines/m1");
    expect(within(crumbs).getByText("Commit v7")).toBeTruthy();

    expect(screen.getByText("Manual")).toBeTruthy();
    expect(screen.getByText("v7 · 3h ago")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Compare with Parent" }).getAttribute("href")).toBe(
      "/commits/c2/compare?to=c1",
    );
    expect(screen.getByText("0123456789abcdef")).toBeTruthy();
    expect(screen.getByText("Bo")).toBeTruthy();
    expect(screen.getByText("Main PLC (plc)")).toBeTruthy();
    expect(screen.getByText("Acme S7")).toBeTruthy();
    expect(screen.getByText("Press 4 (P4)")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Parent: v6" }).getAttribute("href")).toBe("/commits/c1");
    expect(screen.getByText("(fedcba987654)")).toBeTruthy();
    expect(screen.getByText("cr-12345")).toBeTruthy();
    expect(screen.getByText("CR-42")).toBeTruthy();
    expect(screen.getByText("approved")).toBeTruthy();
    expect(screen.getByText("QA")).toBeTruthy();
    expect(screen.getByText(new Date(2026, 0, 2, 3, 4).toLocaleString())).toBeTruthy();
    expect(screen.queryByText(/drift/i)).toBeNull();
  });

  it("fills absent values with their replacement texts and leaves out optional parts", async () => {
    const bare: CommitDetail = { id: "b", versionNo: 1, treeSha: "short", component: { id: "k", name: "", kind: "x" } };
    renderAt(createFakeService({ "commit.get": () => bare }), "/commits/b");
    expect(await screen.findByRole("heading", { name: "No message" })).toBeTruthy();
    expect(screen.getByText("Commit")).toBeTruthy();
    expect(screen.getByText("Unknown")).toBeTruthy();
    expect(screen.getByText("short")).toBeTruthy();
    expect(screen.getByText("— (x)")).toBeTruthy();
    expect(screen.getByText("—", { selector: "span" })).toBeTruthy();
    expect(screen.getByText("— (—)")).toBeTruthy();
    // No machine chain: no machine crumb.
    const crumbs = screen.getByRole("navigation", { name: "Breadcrumb" });
    expect(within(crumbs).getAllByRole("link").map((a) => a.textContent)).toEqual(["Factory Floor"]);
    for (const absent of ["Compare with Parent", "Version Chain", "Reviewer:", "Linked Change Requests", "Signatures"]) {
      expect(screen.queryByText(absent)).toBeNull();
    }
  });

  it.each<[string, () => unknown, string]>([
    ["an empty answer", () => null, "Commit not found"],
    ["a failed request", () => Promise.reject(new Error("Internal server error")), "Internal server error"],
    [
      "a request that reached no service",
      () => Promise.reject("Failed to connect to localhost port 3000 after 0 ms: Couldn't connect to server"),
      `Cannot reach server at ${DEFAULT_API_BASE_URL}`,
    ],
  ])("shows only what became of %s and keeps the title", async (_name, handler, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderAt(createFakeService({ "commit.get": handler }), "/commits/zz");
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByText("Loading commit...")).toBeNull();
    if (text !== "Commit not found") expect(screen.queryByText("Commit not found")).toBeNull();
    expect(document.title).toBe("before");
  });

  it("acknowledges a drift with the trimmed reason and marks this commit and the machine list stale", async () => {
    const user = userEvent.setup();
    let acknowledged = false;
    let finish!: () => void;
    const service = createFakeService({
      "commit.get": (input) =>
        acknowledged
          ? { ...DRIFT, tags: [{ name: "drift:acknowledged" }, { name: "reason: planned update" }] }
          : byId([DRIFT])(input),
      "commit.acknowledgeDrift": () =>
        new Promise((resolve) => (finish = () => ((acknowledged = true), resolve({ ok: true })))),
    });
    // The sidebar's machine list, with this machine's drift mark.
    service.client.setQueryData([["catalog", "listMachines"], { type: "query" }], [{ id: "m1", hasDrift: true }]);
    renderAt(service, "/commits/d1");
    expect(await screen.findByText("Unacknowledged drift — program changed without a Change Request")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Mark as Intentional" }));
    expect(screen.queryByRole("button", { name: "Mark as Intentional" })).toBeNull();
    const field = screen.getByPlaceholderText("Explain why this change was intentional...");
    await waitFor(() => expect(document.activeElement).toBe(field));

    const confirm = screen.getByRole("button", { name: "Confirm Acknowledgement" });
    await user.type(field, "   ");
    expect((confirm as HTMLButtonElement).disabled).toBe(true);
    await user.type(field, " planned update  ");
    expect((confirm as HTMLButtonElement).disabled).toBe(false);
    await user.click(confirm);

    const saving = await screen.findByRole("button", { name: "Saving..." });
    expect((saving as HTMLButtonElement).disabled).toBe(true);
    expect(service.calls.find((c) => c.path === "commit.acknowledgeDrift")!.input).toEqual({
      commitId: "d1",
      reason: "planned update",
    });

    act(() => finish());
    expect(await screen.findByText("Drift acknowledged", { selector: "p" })).toBeTruthy();
    expect(screen.getByText("planned update")).toBeTruthy();
    expect(toast.success).toHaveBeenCalledWith("Drift acknowledged");
    expect(service.invalidations).toEqual([
      { path: "commit.get", input: { id: "d1" } },
      { path: "catalog.listMachines", input: undefined },
    ]);
    expect(screen.queryByPlaceholderText("Explain why this change was intentional...")).toBeNull();
  });

  it("keeps the form and its text after a failed acknowledgement", async () => {
    const user = userEvent.setup();
    const service = createFakeService({
      "commit.get": byId([DRIFT]),
      "commit.acknowledgeDrift": () => Promise.reject(new Error("Commit is not a drift commit")),
    });
    renderAt(service, "/commits/d1");
    await user.click(await screen.findByRole("button", { name: "Mark as Intentional" }));
    await user.type(screen.getByPlaceholderText("Explain why this change was intentional..."), "why");
    await user.click(screen.getByRole("button", { name: "Confirm Acknowledgement" }));

    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("Commit is not a drift commit"));
    const confirm = await screen.findByRole("button", { name: "Confirm Acknowledgement" });
    expect((confirm as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByPlaceholderText("Explain why this change was intentional...") as HTMLTextAreaElement).value).toBe(
      "why",
    );
    expect(service.invalidations).toEqual([]);
  });

  it("keeps the open form and its text when moving to the parent commit; Cancel empties it", async () => {
    const user = userEvent.setup();
    const child: CommitDetail = { ...DRIFT, id: "d2", versionNo: 4, parentCommit: { id: "d1", versionNo: 3 } };
    renderAt(createFakeService({ "commit.get": byId([DRIFT, child]) }), "/commits/d2");
    await user.click(await screen.findByRole("button", { name: "Mark as Intentional" }));
    await user.type(screen.getByPlaceholderText("Explain why this change was intentional..."), "keep me");

    await user.click(screen.getByRole("link", { name: "Parent: v3" }));
    expect(await screen.findByText("Commit v3", { selector: "span" })).toBeTruthy();
    const field = screen.getByPlaceholderText("Explain why this change was intentional...") as HTMLTextAreaElement;
    expect(field.value).toBe("keep me");

    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await user.click(screen.getByRole("button", { name: "Mark as Intentional" }));
    expect((screen.getByPlaceholderText("Explain why this change was intentional...") as HTMLTextAreaElement).value).toBe("");
  });
});

describe("restore from the commit page", () => {
  const CRS = [
    { id: "abcdef0123456", externalId: null, title: "Rollback", status: "open" },
    { id: "x2", externalId: "CR-7", title: "Fix", status: "open" },
  ];

  it("lists no change requests and never enables Restore without a machine", async () => {
    const user = userEvent.setup();
    const service = createFakeService({ "commit.get": () => ({ id: "c9", versionNo: 9 }) });
    renderAt(service, "/commits/c9");
    await user.click(await screen.findByRole("button", { name: "Restore" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getAllByRole("option").map((o) => o.textContent)).toEqual(["Select a CR..."]);
    expect((within(dialog).getByRole("button", { name: "Restore" }) as HTMLButtonElement).disabled).toBe(true);
    expect(service.calls.map((c) => c.path)).toEqual(["commit.get"]);
  });

  it("shows a failure until the next attempt, then moves to the new commit", async () => {
    const user = userEvent.setup();
    let attempt = 0;
    let succeed!: () => void;
    const service = createFakeService({
      "commit.get": (input) => ({ ...FULL, id: (input as { id: string }).id }),
      "cr.listByMachine": () => CRS,
      "commit.restore": () => {
        attempt++;
        if (attempt === 1) return Promise.reject(new Error("Tree unchanged"));
        return new Promise((resolve) => (succeed = () => resolve({ commitId: "c77" })));
      },
    });
    renderAt(service, "/commits/c2");
    await user.click(await screen.findByRole("button", { name: "Restore" }));
    const dialog = screen.getByRole("dialog");
    await waitFor(() =>
      expect(within(dialog).getAllByRole("option").map((o) => o.textContent)).toEqual([
        "Select a CR...",
        "abcdef01 — Rollback",
        "CR-7 — Fix",
      ]),
    );
    expect(service.calls.find((c) => c.path === "cr.listByMachine")!.input).toEqual({ machineId: "m1", activeOnly: true });
    const button = within(dialog).getByRole("button", { name: "Restore" }) as HTMLButtonElement;
    const select = within(dialog).getByRole("combobox");
    await user.selectOptions(select, "x2");
    expect(button.disabled).toBe(false);
    await user.selectOptions(select, "");
    expect(button.disabled).toBe(true);
    await user.selectOptions(select, "x2");

    await user.click(button);
    expect(await within(dialog).findByRole("alert")).toHaveProperty("textContent", "Tree unchanged");
    expect((select as HTMLSelectElement).value).toBe("x2");

    await user.click(button);
    expect(within(dialog).queryByRole("alert")).toBeNull();
    expect(within(dialog).getByRole("button", { name: "Restoring..." })).toBeTruthy();
    expect(service.calls.filter((c) => c.path === "commit.restore").at(-1)!.input).toEqual({
      commitId: "c2",
      crId: "x2",
    });

    // Closing the dialog does not stop the request, and its success still moves on.
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => succeed());
    await waitFor(() => expect(screen.getByTestId("location").textContent).toBe("/commits/c77"));
    expect(toast.success).not.toHaveBeenCalled();
    expect(service.invalidations).toEqual([]);
  });

  it("starts every opening with no change request chosen", async () => {
    const user = userEvent.setup();
    renderAt(
      createFakeService({ "commit.get": () => FULL, "cr.listByMachine": () => CRS }),
      "/commits/c2",
    );
    await user.click(await screen.findByRole("button", { name: "Restore" }));
    await screen.findByRole("option", { name: "CR-7 — Fix" });
    await user.selectOptions(screen.getByRole("combobox"), "x2");
    await user.click(screen.getByRole("button", { name: "Close" }));
    await user.click(screen.getByRole("button", { name: "Restore" }));
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("");
  });
});
