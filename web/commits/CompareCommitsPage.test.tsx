import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter, Route, Routes } from "react-router";
import { CompareCommitsPage } from "./CompareCommitsPage";
import { DiffViewer } from "./DiffViewer";
import type { CompareResult } from "../service/records";
import { createFakeService, FakeServiceProvider, type FakeService } from "../testing/fakeService";
import * as diffRows from "./diffRows";


function renderAt(service: FakeService, path: string) {
  return render(
    <FakeServiceProvider service={service}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/commits/:id/compare" element={<CompareCommitsPage />} />
        </Routes>
      </MemoryRouter>
    </FakeServiceProvider>,
  );
}

const BLOBS: Record<string, string> = {
  jsonOld: '{"speed": 1200,\n "2": "b", "10": "a"}',
  jsonNew: '{\n  "speed":1200, "10":"a","2":"b"\n}\n',
  added: "line one\nline two\n",
  gone: "only\n",
  brokenOld: '{"a": 1,}',
  brokenNew: '{"a": 2,}',
};

const RESULT: CompareResult = {
  fromTreeSha: "aaaaaaaa11111111",
  toTreeSha: "bbbbbbbb22222222",
  files: [
    { path: "cfg/settings.json", status: "modified", oldSha: "jsonOld", newSha: "jsonNew" },
    { path: "src/new.st", status: "added", newSha: "added" },
    { path: "src/old.st", status: "removed", oldSha: "gone", newSha: null },
    { path: "broken.json", status: "renamed", oldSha: "brokenOld", newSha: "brokenNew" },
  ],
  stats: { added: 1, modified: 2, removed: 1 },
};

function service(overrides: Record<string, (input: unknown) => unknown> = {}) {
  return createFakeService({
    "commit.compare": () => RESULT,
    "commit.getBlobContent": (input) => ({ content: BLOBS[(input as { sha: string }).sha] }),
    "commit.getSemanticDiff": () => ({ changes: [] }),
    ...overrides,
  });
}

const headOf = (path: string) => screen.getByText(path).closest("button")!;
const rowsOf = (container: HTMLElement) =>
  Array.from(container.querySelectorAll("tr")).map((tr) => ({
    type: tr.getAttribute("data-type"),
    cells: Array.from(tr.querySelectorAll("td")).map((td) => td.textContent),
  }));

beforeEach(() => {
  document.title = "before";
});

describe("CompareCommitsPage states", () => {
  it("asks for the target when 'to' is missing or empty, and sets the title all the same", () => {
    for (const path of ["/commits/c2/compare", "/commits/c2/compare?to="]) {
      const s = service();
      const view = renderAt(s, path);
      expect(screen.getByText("Missing comparison target. Add ?to=commitId to the URL.")).toBeTruthy();
      expect(document.title).toBe("Compare — harbourFox");
      expect(s.calls).toEqual([]);
      view.unmount();
    }
  });

  it("shows 'Computing diff...' while loading, then the failure's message", async () => {
    let fail!: () => void;
    renderAt(
      service({ "commit.compare": () => new Promise((_r, reject) => (fail = () => reject(new Error("Commit not found: c1")))) }),
      "/commits/c2/compare?to=c1",
    );
    expect(screen.getByText("Computing diff...")).toBeTruthy();
    act(() => fail());
    const message = await screen.findByText("Commit not found: c1");
    expect(message.className).toContain("text-destructive");
  });

  it("shows 'No diff data available' for an empty answer", async () => {
    renderAt(service({ "commit.compare": () => null }), "/commits/c2/compare?to=c1");
    expect(await screen.findByText("No diff data available")).toBeTruthy();
  });

  it("sends 'to' as the old side, shows the header, the badges and one closed entry per file", async () => {
    const s = service();
    renderAt(s, "/commits/c2/compare?to=c1");
    expect(await screen.findByRole("heading", { name: "Compare Commits" })).toBeTruthy();
    expect(s.calls).toEqual([{ path: "commit.compare", input: { fromId: "c1", toId: "c2" } }]);
    expect(screen.getByText("aaaaaaaa")).toBeTruthy();
    expect(screen.getByText("bbbbbbbb")).toBeTruthy();
    expect(screen.getByText("1 added")).toBeTruthy();
    expect(screen.getByText("2 modified")).toBeTruthy();
    expect(screen.getByText("1 removed")).toBeTruthy();
    expect(screen.queryByText("No differences found")).toBeNull();
    const crumbs = screen.getByRole("navigation", { name: "Breadcrumb" });
    expect(within(crumbs).getByRole("link", { name: "Dashboard" }).getAttribute("href")).toBe("/dashboard");
    expect(within(headOf("broken.json")).getByTestId("status-modified")).toBeTruthy();
    expect(within(headOf("broken.json")).getByText("renamed")).toBeTruthy();
    expect(within(headOf("src/new.st")).getByTestId("status-added")).toBeTruthy();
    // Nothing is fetched for a file until its entry is opened.
    expect(s.calls.map((c) => c.path)).toEqual(["commit.compare"]);
  });

  it("shows no badge for zero counts, and the no-differences text for empty files", async () => {
    renderAt(
      service({ "commit.compare": () => ({ fromTreeSha: "a", toTreeSha: "b", stats: { added: 0, modified: 0, removed: 0 } }) }),
      "/commits/c2/compare?to=c1",
    );
    expect(await screen.findByText("No differences found")).toBeTruthy();
    expect(screen.queryByText(/added|modified|removed/)).toBeNull();
  });
});

describe("opening a file entry", () => {
  it("compares an added file with the empty text and sends no old id", async () => {
    const user = userEvent.setup();
    const s = service();
    const view = renderAt(s, "/commits/c2/compare?to=c1");
    await user.click(await screen.findByText("src/new.st"));
    await waitFor(() => expect(view.container.querySelectorAll("tr").length).toBe(3));
    expect(rowsOf(view.container)).toEqual([
      { type: "context", cells: ["", "", "", "@@ -0,0 +1,2 @@"] },
      { type: "add", cells: ["", "1", "+", "line one"] },
      { type: "add", cells: ["", "2", "+", "line two"] },
    ]);
    const semantic = s.calls.find((c) => c.path === "commit.getSemanticDiff")!.input as object;
    expect(semantic).toEqual({ oldSha: undefined, newSha: "added", path: "src/new.st" });
    expect(Object.keys(semantic)).toEqual(["oldSha", "newSha", "path"]);
    expect(s.calls.filter((c) => c.path === "commit.getBlobContent").map((c) => c.input)).toEqual([{ sha: "added" }]);
  });

  it("shows a removed file as removed rows, keeping a null id null", async () => {
    const user = userEvent.setup();
    const s = service();
    const view = renderAt(s, "/commits/c2/compare?to=c1");
    await user.click(await screen.findByText("src/old.st"));
    await waitFor(() => expect(rowsOf(view.container).map((r) => r.type)).toEqual(["context", "remove"]));
    expect(s.calls.find((c) => c.path === "commit.getSemanticDiff")!.input).toEqual({
      oldSha: "gone",
      newSha: null,
      path: "src/old.st",
    });
  });

  it("finds JSON versions that differ only in layout identical, and compares broken JSON unchanged", async () => {
    const user = userEvent.setup();
    const view = renderAt(service(), "/commits/c2/compare?to=c1");
    await user.click(await screen.findByText("cfg/settings.json"));
    expect(await screen.findByText("Files are identical")).toBeTruthy();

    await user.click(headOf("cfg/settings.json"));
    expect(screen.queryByText("Files are identical")).toBeNull();
    await user.click(headOf("broken.json"));
    await waitFor(() => expect(view.container.querySelectorAll("tr").length).toBe(3));
    expect(rowsOf(view.container).map((r) => r.cells[3])).toEqual(["@@ -1,1 +1,1 @@", '{"a": 1,}', '{"a": 2,}']);
  });

  it("counts a failed content request as an empty side and shows no analysis for a failed one", async () => {
    const user = userEvent.setup();
    const view = renderAt(
      service({
        "commit.getBlobContent": (input) =>
          (input as { sha: string }).sha === "brokenOld"
            ? Promise.reject(new Error("blob missing"))
            : { content: BLOBS[(input as { sha: string }).sha] },
        "commit.getSemanticDiff": () => Promise.reject(new Error("analysis down")),
      }),
      "/commits/c2/compare?to=c1",
    );
    await user.click(await screen.findByText("broken.json"));
    await waitFor(() => expect(rowsOf(view.container).map((r) => r.type)).toEqual(["context", "add"]));
    expect(screen.queryByTestId("semantic-analysis")).toBeNull();
    expect(screen.queryByText("analysis down")).toBeNull();
  });

  it.each([
    ["all harmless: the neutral box with the info icon", [false, false], "semantic-icon-info", "false"],
    ["one dangerous change turns the box amber", [false, true], "semantic-icon-warning", "true"],
  ])("analysis: %s", async (_name, flags, icon, dangerous) => {
    const user = userEvent.setup();
    renderAt(
      service({
        "commit.getSemanticDiff": () => ({
          changes: flags.map((d, i) => ({ description: `finding ${i}`, dangerous: d })),
        }),
      }),
      "/commits/c2/compare?to=c1",
    );
    await user.click(await screen.findByText("cfg/settings.json"));
    const box = await screen.findByTestId("semantic-analysis");
    expect(box.getAttribute("data-dangerous")).toBe(dangerous);
    expect(within(box).getByTestId(icon)).toBeTruthy();
    expect(within(box).getByText("Semantic Analysis")).toBeTruthy();
    const lines = within(box).getAllByRole("listitem");
    expect(lines.map((l) => [l.textContent, l.className.includes("text-amber-700 dark:text-amber-300")])).toEqual(
      flags.map((d, i) => [`finding ${i}`, d]),
    );
  });
});

describe("DiffViewer", () => {
  it("computes the rows again only when an input changes", () => {
    const spy = vi.spyOn(diffRows, "diffRowsTask");
    const view = render(<DiffViewer original={"a\n"} modified={"b\n"} />);
    view.rerender(<DiffViewer original={"a\n"} modified={"b\n"} />);
    expect(spy).toHaveBeenCalledTimes(1);
    view.rerender(<DiffViewer original={"a\n"} modified={"c\n"} />);
    expect(spy).toHaveBeenCalledTimes(2);
    expect(view.container.textContent).toContain("c");
  });

  it("shows the loading state while a difference is still being computed, then its rows", async () => {
    const real = diffRows.diffRowsTask;
    // A task that is not done after its first slice, as a long difference would be.
    vi.spyOn(diffRows, "diffRowsTask").mockImplementation((original, modified) => {
      const task = real(original, modified);
      let slices = 0;
      return { advance: (ms) => (slices++ < 2 ? null : task.advance(ms)) };
    });
    const view = render(<DiffViewer original={"a\n"} modified={"b\n"} />);
    expect(screen.getByText("Computing diff...")).toBeTruthy();
    expect(view.container.querySelector("table")).toBeNull();
    await waitFor(() => expect(rowsOf(view.container).map((r) => r.type)).toEqual(["context", "remove", "add"]));
    expect(screen.queryByText("Computing diff...")).toBeNull();
  });

  it("shows the notice and no table for two empty texts", () => {
    const view = render(<DiffViewer original="" modified="" />);
    expect(screen.getByText("Files are identical")).toBeTruthy();
    expect(view.container.querySelector("table")).toBeNull();
  });
});
