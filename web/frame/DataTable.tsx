// The bordered table of the machine page: a muted header row of column names over
// the caller's rows.
import type { ReactNode } from "react";

export interface Column {
  label: string;
  align?: "left" | "right";
  // Extra classes of the header cell, such as a fixed width.
  className?: string;
}

export function DataTable({ columns, cellPadding, children }: { columns: readonly Column[]; cellPadding: string; children: ReactNode }) {
  return (
    <div className="overflow-hidden rounded-lg border border-border">
      <table className="w-full text-sm">
        <thead className="bg-muted/50">
          <tr>
            {columns.map((column) => (
              <th
                key={column.label}
                className={`${column.className ? `${column.className} ` : ""}${cellPadding} ${column.align === "right" ? "text-right" : "text-left"} font-medium`}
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
