// The bordered table of the machine page: a muted header row of column names over
// the caller's rows. In a narrow window the table scrolls sideways inside its border
// rather than cutting its last columns (and the buttons in them) off.
import type { ReactNode } from "react";

export interface Column {
  label: string;
  align?: "left" | "right";
  // Extra classes of the header cell, such as a fixed width.
  className?: string;
}

export function DataTable({ columns, cellPadding, children }: { columns: readonly Column[]; cellPadding: string; children: ReactNode }) {
  return (
    <div className="overflow-x-auto rounded-lg border border-border">
      <table className="w-full text-sm">
        <thead className="bg-muted/50">
          <tr>
            {columns.map((column) => (
              <th
                key={column.label}
                className={`${column.className ? `${column.className} ` : ""}${cellPadding} ${column.align === "right" ? "text-right" : "text-left"} whitespace-nowrap font-medium`}
              >
                {column.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}
