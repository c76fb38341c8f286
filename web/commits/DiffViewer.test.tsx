import { render, waitFor } from "@testing-library/react";
import { DiffViewer, numberWidth } from "./DiffViewer";
import { buildDiffRows } from "./diffRows";

const text = (from: number, to: number, tag = "l") =>
  Array.from({ length: to - from + 1 }, (_, i) => `${tag}${from + i}\n`).join("");

const drawnRows = (container: HTMLElement) =>
  Array.from(container.querySelectorAll("tr")).map((tr) => [
    tr.getAttribute("data-type"),
    ...Array.from(tr.querySelectorAll("td")).map((td) => td.textContent),
  ]);
const expectedRows = (original: string, modified: string) =>
  buildDiffRows(original, modified).map((r) => [
    r.type,
    r.oldLine === null ? "" : String(r.oldLine),
    r.newLine === null ? "" : String(r.newLine),
    r.type === "add" ? "+" : r.type === "remove" ? "-" : "",
    r.content,
  ]);

describe("DiffViewer drawing", () => {
  it("draws the first table with the view and every other row in later turns, in order", async () => {
    const modified = text(1, 700);
    const view = render(<DiffViewer original="" modified={modified} />);
    // On a loaded machine the search may take more than its first slice, and the view
    // shows its placeholder first. The check runs on the mutation that draws the first
    // rows, before any later turn: the header row and the first lines at once, the rest
    // still to come.
    const first = await waitFor(
      () => {
        const count = view.container.querySelectorAll("tr").length;
        expect(count).toBeGreaterThan(0);
        return count;
      },
      { timeout: 20000 },
    );
    const box = view.container.firstElementChild as HTMLElement;
    expect(first).toBeGreaterThan(50);
    expect(first).toBeLessThan(701);
    expect(box.getAttribute("aria-busy")).toBe("true");
    await waitFor(() => expect(box.getAttribute("aria-busy")).toBeNull(), { timeout: 20000 });
    expect(drawnRows(view.container)).toEqual(expectedRows("", modified));
  }, 30000);

  it("drops the rows of texts that changed while they were being drawn", async () => {
    const view = render(<DiffViewer original="" modified={text(1, 3000, "old")} />);
    view.rerender(<DiffViewer original="" modified={text(1, 400, "new")} />);
    // On a loaded machine the first slice may end before the rows are known, and the view
    // shows its placeholder first: the table is looked up afresh until it is there and done.
    await waitFor(
      () => {
        const box = view.container.firstElementChild as HTMLElement;
        expect(box.querySelector("tr")).not.toBeNull();
        expect(box.getAttribute("aria-busy")).toBeNull();
      },
      { timeout: 20000 },
    );
    // Any slice of the first texts that was still due would have added rows by now.
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(drawnRows(view.container)).toEqual(expectedRows("", text(1, 400, "new")));
  }, 30000);

  it("makes the number cells as wide as the widest number, never narrower than 2.5rem", async () => {
    const rows = (line: number) => [{ type: "add" as const, content: "", oldLine: null, newLine: line }];
    expect(numberWidth(rows(7))).toBe("max(2.5rem, calc(1ch + 1rem))");
    expect(numberWidth(rows(20502))).toBe("max(2.5rem, calc(5ch + 1rem))");
    const view = render(<DiffViewer original={text(1, 99999)} modified={text(1, 99998)} />);
    await waitFor(() => expect(view.container.querySelector("td")).not.toBeNull(), { timeout: 20000 });
    const box = view.container.firstElementChild as HTMLElement;
    expect(box.style.getPropertyValue("--diff-number")).toBe("max(2.5rem, calc(5ch + 1rem))");
    expect(view.container.querySelector("td")!.className).toContain("w-[var(--diff-number)]");
  }, 30000);
});
