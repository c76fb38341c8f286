import { startTransition, useEffect, useMemo, useState } from "react";
import { ContentPlaceholder } from "./ContentPlaceholder";
import { diffRowsTask, finishInSlices } from "./diffRows";
import type { DiffRow } from "./records";

export interface DiffViewerProps {
  original: string;
  modified: string;
  // Names the file in the unified text's headers only; shown nowhere.
  fileName?: string;
}

// What the first slice may take out of the task that draws the view.
const FIRST_SLICE_MS = 10;

// Rows per table; the tables share their fixed column widths, so they read as one.
const BLOCK = 100;

// Cells of one kind carry the same class and no structural selector applies to them, so
// the engine shares one computed style among them instead of resolving each cell.
const ROW_BACKGROUND: Record<DiffRow["type"], string | undefined> = {
  add: "bg-emerald-950/40",
  remove: "bg-red-950/40",
  context: undefined,
};
const NUMBER_CELL = "w-10 select-none px-2 py-0 text-right align-top text-muted-foreground/50";
const SIGN_CELL: Record<DiffRow["type"], string> = {
  add: "w-5 select-none text-center align-top text-emerald-400",
  remove: "w-5 select-none text-center align-top text-red-400",
  context: "w-5 select-none text-center align-top",
};
const SIGN: Record<DiffRow["type"], string> = { add: "+", remove: "-", context: "" };
const TEXT_CELL = "whitespace-pre-wrap break-all px-2 align-top text-gray-200";

export function DiffViewer({ original, modified, fileName = "file" }: DiffViewerProps) {
  // The difference is the costly part: computed again only when an input changes, never
  // for a redraw of the page around it. A short first slice runs while the view is
  // drawn, so a small difference is there at once; a large one goes on in slices that
  // leave the window free between them, and its rows are drawn in a later task of their
  // own, prepared by React in pieces, so computing and drawing never add up in one task.
  const job = useMemo(() => {
    const task = diffRowsTask(original, modified, fileName);
    return { task, rows: task.advance(FIRST_SLICE_MS) };
  }, [original, modified, fileName]);
  const [finished, setFinished] = useState<{ job: typeof job; rows: DiffRow[] } | null>(null);
  useEffect(() => {
    if (job.rows) return;
    let stopped = false;
    void finishInSlices(job.task, { cancelled: () => stopped }).then((rows) => {
      if (rows) startTransition(() => setFinished({ job, rows }));
    });
    return () => {
      stopped = true;
    };
  }, [job]);
  const rows = job.rows ?? (finished?.job === job ? finished.rows : null);

  if (original === modified) {
    return (
      <div className="rounded-md border border-border bg-muted/30 p-4 text-center text-sm text-muted-foreground">
        Files are identical
      </div>
    );
  }
  if (!rows) {
    return (
      <ContentPlaceholder>
        <p className="text-sm text-muted-foreground">Computing diff...</p>
      </ContentPlaceholder>
    );
  }

  const blocks: DiffRow[][] = [];
  for (let at = 0; at < rows.length; at += BLOCK) blocks.push(rows.slice(at, at + BLOCK));
  return (
    <div className="overflow-x-auto rounded-md border border-border bg-[#1a1a2e] font-mono text-xs">
      {blocks.map((block, b) => (
        // Blocks out of sight are not laid out until they come near (their height is
        // estimated until then), so thousands of rows cost little more than a screenful.
        <div key={b} className="[content-visibility:auto]" style={{ containIntrinsicSize: `auto ${block.length}rem` }}>
          <table className="w-full table-fixed border-collapse">
            <tbody>
              {block.map((row, index) => (
                <tr key={index} data-type={row.type} className={ROW_BACKGROUND[row.type]}>
                  <td className={NUMBER_CELL}>{row.oldLine}</td>
                  <td className={NUMBER_CELL}>{row.newLine}</td>
                  <td className={SIGN_CELL[row.type]}>{SIGN[row.type]}</td>
                  <td className={TEXT_CELL}>{row.content}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ))}
    </div>
  );
}
