import type { CSSProperties } from "react";
import { startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ContentPlaceholder } from "./ContentPlaceholder";
import { diffRowsTask, finishInSlices } from "./diffRows";
import type { DiffRow } from "./diffRows";

export interface DiffViewerProps {
  original: string;
  modified: string;
}

// What the first slice may take out of the task that draws the view.
const FIRST_SLICE_MS = 10;

// Rows per table; the tables share their fixed column widths, so they read as one.
// The first table is drawn with the view and holds more than a screenful.
const BLOCK = 100;

// Time the drawing of the remaining rows may hold the window per frame.
const DRAW_SLICE_MS = 8;

// User-timing entries for profilers and benches: from the moment the rows are known to
// the first table in the document, and to the last one.
export const FIRST_ROWS_TIMING = "line difference first rows";
export const ALL_ROWS_TIMING = "line difference all rows";

// Cells of one kind carry the same class and no structural selector applies to them, so
// the engine shares one computed style among them instead of resolving each cell.
const ROW_BACKGROUND: Record<DiffRow["type"], string> = {
  add: "bg-emerald-950/40",
  remove: "bg-red-950/40",
  context: "",
};
// As wide as the widest number of the table (the box sets --diff-number), never narrower
// than 2.5rem: five-digit numbers must not run into the next cell.
const NUMBER_CELL = "w-[var(--diff-number)] select-none px-2 py-0 text-right align-top text-muted-foreground/50";
const SIGN_CELL: Record<DiffRow["type"], string> = {
  add: "w-5 select-none text-center align-top text-emerald-400",
  remove: "w-5 select-none text-center align-top text-red-400",
  context: "w-5 select-none text-center align-top",
};
const SIGN: Record<DiffRow["type"], string> = { add: "+", remove: "-", context: "" };
const TEXT_CELL = "whitespace-pre-wrap break-all px-2 align-top text-gray-200";

export function DiffViewer({ original, modified }: DiffViewerProps) {
  // The difference is the costly part: computed again only when an input changes, never
  // for a redraw of the page around it. A short first slice runs while the view is
  // drawn, so a small difference is there at once; a large one goes on in slices that
  // leave the window free between them.
  const job = useMemo(() => {
    const task = diffRowsTask(original, modified);
    const rows = task.advance(FIRST_SLICE_MS);
    // The moment the rows became known, kept with them for the timing marks only.
    // eslint-disable-next-line react-hooks/purity
    return { task, rows, at: rows ? performance.now() : 0 };
  }, [original, modified]);
  const [finished, setFinished] = useState<{ job: typeof job; rows: DiffRow[]; at: number } | null>(null);
  useEffect(() => {
    if (job.rows) return;
    let stopped = false;
    void finishInSlices(job.task, { cancelled: () => stopped }).then((rows) => {
      if (rows) startTransition(() => setFinished({ job, rows, at: performance.now() }));
    });
    return () => {
      stopped = true;
    };
  }, [job]);
  const done = job.rows ? job : finished?.job === job ? finished : null;

  if (original === modified) {
    return (
      <div className="rounded-md border border-border bg-muted/30 p-4 text-center text-sm text-muted-foreground">
        Files are identical
      </div>
    );
  }
  if (!done?.rows) {
    return (
      <ContentPlaceholder>
        <p className="text-sm text-muted-foreground">Computing diff...</p>
      </ContentPlaceholder>
    );
  }
  return <DiffTable rows={done.rows} knownAt={done.at} />;
}

// The rows are plain elements made outside React: tens of thousands of them as React
// elements cost a long commit, and nothing in a row ever changes. React renders the box
// empty and leaves its children alone.
function DiffTable({ rows, knownAt }: { rows: DiffRow[]; knownAt: number }) {
  const box = useRef<HTMLDivElement>(null);
  const [drawn, setDrawn] = useState<DiffRow[] | null>(null);
  useLayoutEffect(() => {
    const element = box.current!;
    const drawing = drawRows(element, rows, knownAt, () => setDrawn(rows));
    return () => {
      drawing.stop();
      element.replaceChildren();
    };
  }, [rows, knownAt]);
  return (
    <div
      ref={box}
      aria-busy={(drawn !== rows && rows.length > BLOCK) || undefined}
      className="overflow-x-auto rounded-md border border-border bg-[#1a1a2e] font-mono text-xs"
      style={{ "--diff-number": numberWidth(rows) } as CSSProperties}
    />
  );
}

// Room for the widest line number and the cell's inner space at both sides.
export function numberWidth(rows: DiffRow[]): string {
  let widest = 0;
  for (const row of rows) widest = Math.max(widest, row.oldLine ?? 0, row.newLine ?? 0);
  return `max(2.5rem, calc(${String(widest).length}ch + 1rem))`;
}

function cell(className: string, text: string | number | null): HTMLTableCellElement {
  const td = document.createElement("td");
  td.className = className;
  if (text !== null && text !== "") td.textContent = String(text);
  return td;
}

function block(rows: DiffRow[], from: number, to: number): HTMLElement {
  // Blocks out of sight are not laid out until they come near (their height is
  // estimated until then), so thousands of rows cost little more than a screenful.
  const wrap = document.createElement("div");
  wrap.className = "[content-visibility:auto]";
  wrap.style.containIntrinsicSize = `auto ${to - from}rem`;
  const table = document.createElement("table");
  table.className = "w-full table-fixed border-collapse";
  const body = document.createElement("tbody");
  for (let i = from; i < to; i++) {
    const row = rows[i];
    const tr = document.createElement("tr");
    tr.setAttribute("data-type", row.type);
    if (ROW_BACKGROUND[row.type]) tr.className = ROW_BACKGROUND[row.type];
    tr.append(
      cell(NUMBER_CELL, row.oldLine),
      cell(NUMBER_CELL, row.newLine),
      cell(SIGN_CELL[row.type], SIGN[row.type]),
      cell(TEXT_CELL, row.content),
    );
    body.append(tr);
  }
  table.append(body);
  wrap.append(table);
  return wrap;
}

// After the coming frame has been drawn: a message is not throttled the way nested
// timers are, and the frame lets input, scrolling and the new rows' layout in first.
function afterNextFrame(run: () => void): () => void {
  let stopped = false;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    if (!stopped) run();
  };
  const post = () => channel.port2.postMessage(null);
  const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(post) : (post(), 0);
  return () => {
    stopped = true;
    if (frame) cancelAnimationFrame(frame);
    channel.port1.close();
  };
}

const measure = (name: string, start: number) => {
  try {
    performance.measure(name, { start, end: performance.now() });
  } catch {
    // A page without user timing has nothing to record.
  }
};

// The first table at once, the others a few per frame, so a long difference never holds
// the window; every row ends up in the document, for find-in-page and selection.
export function drawRows(element: HTMLElement, rows: DiffRow[], knownAt: number, onDone: () => void): { stop: () => void } {
  let at = Math.min(rows.length, BLOCK);
  element.append(block(rows, 0, at));
  measure(FIRST_ROWS_TIMING, knownAt);
  let cancel: (() => void) | null = null;
  const slice = () => {
    const until = performance.now() + DRAW_SLICE_MS;
    const fragment = document.createDocumentFragment();
    do {
      const to = Math.min(rows.length, at + BLOCK);
      fragment.append(block(rows, at, to));
      at = to;
    } while (at < rows.length && performance.now() < until);
    element.append(fragment);
    next();
  };
  const next = () => {
    if (at < rows.length) {
      cancel = afterNextFrame(slice);
      return;
    }
    cancel = null;
    measure(ALL_ROWS_TIMING, knownAt);
    onDone();
  };
  next();
  return { stop: () => cancel?.() };
}
