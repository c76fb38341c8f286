import { useMemo } from "react";
import { buildDiffRows } from "./diffRows";
import type { DiffRow } from "./records";

export interface DiffViewerProps {
  original: string;
  modified: string;
  // Names the file in the unified text's headers only; shown nowhere.
  fileName?: string;
}

const ROW_BACKGROUND: Record<DiffRow["type"], string> = {
  add: "bg-emerald-950/40",
  remove: "bg-red-950/40",
  context: "",
};

const NUMBER_CELL = "w-10 select-none px-2 py-0 text-right align-top text-muted-foreground/50";

export function DiffViewer({ original, modified, fileName = "file" }: DiffViewerProps) {
  // The difference is the costly part: recomputed only when an input changes, never
  // for a redraw of the page around it.
  const rows = useMemo(() => buildDiffRows(original, modified, fileName), [original, modified, fileName]);

  if (original === modified) {
    return (
      <div className="rounded-md border border-border bg-muted/30 p-4 text-center text-sm text-muted-foreground">
        Files are identical
      </div>
    );
  }

  return (
    <div className="overflow-x-auto rounded-md border border-border bg-[#1a1a2e] font-mono text-xs">
      <table className="w-full border-collapse">
        <tbody>
          {rows.map((row, index) => (
            <tr key={index} data-type={row.type} className={ROW_BACKGROUND[row.type]}>
              <td className={NUMBER_CELL}>{row.oldLine ?? ""}</td>
              <td className={NUMBER_CELL}>{row.newLine ?? ""}</td>
              <td className="w-5 select-none text-center align-top">
                {row.type === "add" ? (
                  <span className="text-emerald-400">+</span>
                ) : row.type === "remove" ? (
                  <span className="text-red-400">-</span>
                ) : (
                  ""
                )}
              </td>
              <td className="whitespace-pre-wrap break-all px-2 text-gray-200">{row.content}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
