import { Link } from "react-router";
import { commitKindStyle } from "../ui/commitKind";
import { DataTable, type Column } from "../ui/DataTable";
import { timeAgo } from "../ui/timeAgo";
import type { CommitSummary } from "../service/records";
import { commitLaneColor, type LaneMap } from "./history";

export interface HistoryViewProps {
  commits: readonly CommitSummary[];
  laneMap: LaneMap;
}

const COLUMNS: Column[] = [
  { label: "Ver", className: "w-16" },
  { label: "Message" },
  { label: "Component" },
  { label: "Author" },
  { label: "Kind" },
  { label: "Date", align: "right" },
];

export function HistoryTable({ commits, laneMap }: HistoryViewProps) {
  return (
    <DataTable columns={COLUMNS} cellPadding="px-3 py-2">
      {commits.map((c) => {
        const style = commitKindStyle(c.kind);
        const drift = c.kind === "auto_backup_drift";
        const to = `/commits/${c.id}`;
        return (
          <tr
            key={c.id}
            data-drift={drift || undefined}
            className={`border-t border-border hover:bg-muted/20 ${drift ? "bg-red-500/5" : ""}`}
          >
            <td className="px-3 py-2">
              <Link to={to} className="inline-flex items-center gap-1.5 font-mono text-xs text-primary hover:underline">
                <span
                  className="inline-block h-2.5 w-2.5 rounded-full"
                  style={{ backgroundColor: commitLaneColor(laneMap, c) }}
                />
                v{c.versionNo}
              </Link>
            </td>
            <td className="px-3 py-2">
              {/* The cell cuts a long message; the tooltip has all of it. */}
              <Link to={to} title={c.message || undefined} className="block max-w-[240px] truncate hover:underline">
                {c.message || "No message"}
              </Link>
            </td>
            <td className="px-3 py-2">{c.component?.name ?? "—"}</td>
            <td className="px-3 py-2">{c.author?.displayName ?? "Unknown"}</td>
            <td className="px-3 py-2">
              <span className={`inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-xs ${style.bg} ${style.color}`}>
                <style.Icon className="h-3 w-3" />
                {style.label}
              </span>
            </td>
            <td className="whitespace-nowrap px-3 py-2 text-right text-muted-foreground">{timeAgo(c.committedAt)}</td>
          </tr>
        );
      })}
    </DataTable>
  );
}
