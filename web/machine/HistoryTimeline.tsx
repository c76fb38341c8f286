import { commitKindStyle } from "../ui/commitKind";
import { Eye, TriangleAlert } from "../ui/icons";
import { useLinkClicks } from "../ui/linkClicks";
import { spriteIcon } from "../ui/sprite";
import { timeAgo } from "../ui/timeAgo";
import { commitLaneColor } from "./history";
import type { HistoryViewProps } from "./HistoryTable";

const EyeIcon = spriteIcon(Eye);
const AlertIcon = spriteIcon(TriangleAlert);

export function HistoryTimeline({ commits, laneMap }: HistoryViewProps) {
  const onLinkClick = useLinkClicks();
  return (
    <div className="relative">
      <div className="absolute bottom-0 left-5 top-0 w-px bg-border" aria-hidden="true" />
      <ol className="relative flex flex-col gap-3" aria-label="Commit timeline" onClick={onLinkClick}>
        {commits.map((c, index) => {
          const style = commitKindStyle(c.kind);
          const KindIcon = spriteIcon(style.Icon);
          const drift = c.kind === "auto_backup_drift";
          const mark = drift
            ? "border-red-400 text-red-400"
            : index === 0
              ? "border-primary text-primary"
              : "border-muted text-muted-foreground";
          return (
            <li key={c.id}>
              <a href={`/commits/${encodeURIComponent(c.id)}`} className="flex items-start gap-4" data-drift={drift || undefined}>
                <span
                  data-testid="timeline-mark"
                  data-mark={drift ? "drift" : index === 0 ? "latest" : "plain"}
                  className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-full border-2 bg-background ${mark}`}
                >
                  <KindIcon className="h-4 w-4" />
                </span>
                <div
                  className={`flex min-w-0 flex-1 items-start justify-between gap-3 rounded-lg border p-3 hover:bg-muted/50 ${
                    drift ? "border-red-500/30 bg-red-500/5" : "border-border"
                  }`}
                >
                  <div className="min-w-0">
                    <div className="flex items-center gap-2">
                      <span className="text-sm font-semibold">v{c.versionNo}</span>
                      <span className="text-xs text-muted-foreground">— {c.author?.displayName ?? "Unknown"}</span>
                      <span className={`text-[10px] ${style.color}`}>{style.label}</span>
                    </div>
                    <p className="truncate text-sm text-muted-foreground">{c.message || "No message"}</p>
                    <p className="text-[10px] text-muted-foreground">
                      <span style={{ color: commitLaneColor(laneMap, c) }}>{c.component?.name ?? "—"}</span> •{" "}
                      {timeAgo(c.committedAt)}
                    </p>
                  </div>
                  {(drift || c.reviewer != null) && (
                    <div className="flex shrink-0 flex-col items-end gap-1">
                      {drift && (
                        <span className="flex items-center gap-1 text-xs text-red-700 dark:text-red-400">
                          <AlertIcon className="h-3 w-3" />
                          Flagged
                        </span>
                      )}
                      {c.reviewer != null && (
                        <span className="flex items-center gap-1 text-[10px] text-yellow-700 dark:text-yellow-400">
                          <EyeIcon className="h-3 w-3" />
                          Review
                        </span>
                      )}
                    </div>
                  )}
                </div>
              </a>
            </li>
          );
        })}
      </ol>
    </div>
  );
}
