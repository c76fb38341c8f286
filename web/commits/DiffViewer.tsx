import { useEffect, useMemo, useState } from "react";
import { ContentPlaceholder } from "./ContentPlaceholder";
import { diffRowsTask, finishInSlices, SLICE_MS } from "./diffRows";
import type { DiffRow } from "./records";

export interface DiffViewerProps {
  original: string;
  modified: string;
  // Names the file in the unified text's headers only; shown nowhere.
  fileName?: string;
}

const SIGN: Record<DiffRow["type"], string> = { add: "+", remove: "-", context: "" };

// Rows per table; the tables share their fixed column widths, so they read as one.
const BLOCK = 100;

// Every cell is styled from the table, so a row is five bare elements. Fixed layout sizes
// the columns from the first row alone.
const TABLE = [
  "w-full table-fixed border-collapse",
  "[&_tr[data-type=add]]:bg-emerald-950/40 [&_tr[data-type=remove]]:bg-red-950/40",
  "[&_td]:align-top [&_td]:py-0",
  "[&_td:nth-child(-n+3)]:select-none",
  "[&_td:nth-child(-n+2)]:w-10 [&_td:nth-child(-n+2)]:px-2 [&_td:nth-child(-n+2)]:text-right [&_td:nth-child(-n+2)]:text-muted-foreground/50",
  "[&_td:nth-child(3)]:w-5 [&_td:nth-child(3)]:text-center",
  "[&_tr[data-type=add]_td:nth-child(3)]:text-emerald-400 [&_tr[data-type=remove]_td:nth-child(3)]:text-red-400",
  "[&_td:nth-child(4)]:whitespace-pre-wrap [&_td:nth-child(4)]:break-all [&_td:nth-child(4)]:px-2 [&_td:nth-child(4)]:text-gray-200",
].join(" ");

export function DiffViewer({ original, modified, fileName = "file" }: DiffViewerProps) {
  // The difference is the costly part: computed again only when an input changes, never
  // for a redraw of the page around it. Its first slice runs while the view is drawn, so
  // a small difference is there at once; a large one goes on in slices that leave the
  // window free between them.
  const job = useMemo(() => {
    const task = diffRowsTask(original, modified, fileName);
    return { task, rows: task.advance(SLICE_MS) };
  }, [original, modified, fileName]);
  const [finished, setFinished] = useState<{ job: typeof job; rows: DiffRow[] } | null>(null);
  useEffect(() => {
    if (job.rows) return;
    let stopped = false;
    void finishInSlices(job.task, { cancelled: () => stopped }).then((rows) => {
      if (rows) setFinished({ job, rows });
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
          <table className={TABLE}>
            <tbody>
              {block.map((row, index) => (
                <tr key={index} data-type={row.type}>
                  <td>{row.oldLine}</td>
                  <td>{row.newLine}</td>
                  <td>{SIGN[row.type]}</td>
                  <td>{row.content}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ))}
    </div>
  );
}
