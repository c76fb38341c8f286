import { useMemo, useState } from "react";
import { Clock, GitCommitHorizontal, Table } from "../ui/icons";
import { api } from "../service/api";
import { messageOf } from "../service/messageOf";
import { COMMIT_KIND_FILTERS } from "../ui/commitKind";
import type { CommitList } from "../service/records";
import { assignLanes, filterByComponent, historyContent, laneColor } from "./history";
import { HistoryTable } from "./HistoryTable";
import { HistoryTimeline } from "./HistoryTimeline";

export interface MachineHistoryProps {
  machineId: string;
}

type View = "timeline" | "table";

const VIEWS: ReadonlyArray<{ name: View; label: string; Icon: typeof Clock }> = [
  { name: "timeline", label: "Timeline", Icon: Clock },
  { name: "table", label: "Table", Icon: Table },
];

const HISTORY_LIMIT = 100;

// No kind filter means the member is left out of the input, not sent as absent.
export function historyInput(machineId: string, kind: string) {
  return kind === ""
    ? { machineId, limit: HISTORY_LIMIT }
    : { machineId, limit: HISTORY_LIMIT, kind };
}

function Notice({ text }: { text: string }) {
  return (
    <div className="flex flex-col items-center gap-2 py-12 text-center text-sm text-muted-foreground">
      <GitCommitHorizontal className="h-8 w-8 text-muted-foreground/50" />
      {text}
    </div>
  );
}

function Failure({ text }: { text: string }) {
  return (
    <div role="alert" className="py-12 text-center text-sm text-destructive">
      {text}
    </div>
  );
}

function Skeleton() {
  return (
    <div className="flex flex-col gap-3" data-testid="history-skeleton">
      {Array.from({ length: 5 }, (_, i) => (
        <div key={i} className="flex animate-pulse items-center gap-3">
          <div className="h-8 w-8 shrink-0 rounded-full bg-muted/50" />
          <div className="flex flex-1 flex-col gap-2">
            <div className="h-4 w-3/4 rounded bg-muted/50" />
            <div className="h-3 w-1/2 rounded bg-muted/50" />
          </div>
        </div>
      ))}
    </div>
  );
}

const EMPTY: CommitList["items"] = [];

export function MachineHistory({ machineId }: MachineHistoryProps) {
  const [view, setView] = useState<View>("timeline");
  const [kindFilter, setKindFilter] = useState("");
  const [componentFilter, setComponentFilter] = useState<string | null>(null);
  const [answerSeen, setAnswerSeen] = useState(false);

  const query = api.commit.listByMachine.useQuery(historyInput(machineId, kindFilter), {
    enabled: machineId !== "",
  });
  const answer: CommitList | undefined = query.data;
  // Adjusting state during render keeps "seen" in step with the first answer.
  if (answer !== undefined && !answerSeen) setAnswerSeen(true);
  const seen = answerSeen || answer !== undefined;

  const items = answer?.items;
  const { laneMap, chips } = useMemo(() => assignLanes(items ?? EMPTY), [items]);
  const shown = useMemo(() => filterByComponent(items ?? EMPTY, componentFilter), [items, componentFilter]);

  const content = historyContent({
    answer: items,
    fetching: query.isFetching,
    answerSeen: seen,
    kindFilter,
    shownCount: shown.length,
    failed: query.isError,
  });

  if (content === "empty") return <Notice text="No commits yet for this machine." />;
  const failure = content === "failed" && <Failure text={messageOf(query.error)} />;
  if (failure && !seen) return failure;

  const viewButton = (v: View) =>
    `flex items-center gap-1 px-3 py-1 text-xs ${
      view === v ? "bg-primary text-primary-foreground" : "text-muted-foreground hover:text-foreground"
    }`;

  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap gap-1 self-start rounded-lg bg-muted p-1" role="group" aria-label="Commit kind">
        {COMMIT_KIND_FILTERS.map((f) => (
          <button
            key={f.value}
            type="button"
            aria-pressed={kindFilter === f.value}
            onClick={() => setKindFilter(f.value)}
            className={`rounded-md px-3 py-1 text-xs ${
              kindFilter === f.value
                ? "bg-background text-foreground shadow-sm"
                : "text-muted-foreground hover:text-foreground"
            }`}
          >
            {f.label}
          </button>
        ))}
      </div>

      <div className="flex flex-wrap items-center gap-3">
        <div className="flex overflow-hidden rounded-md border border-border">
          {VIEWS.map(({ name, label, Icon }) => (
            <button
              key={name}
              type="button"
              title={`${label} view`}
              aria-pressed={view === name}
              className={viewButton(name)}
              onClick={() => setView(name)}
            >
              <Icon className="h-3.5 w-3.5" />
              {label}
            </button>
          ))}
        </div>
        <div className="h-5 w-px bg-border" />
        <div className="flex flex-wrap items-center gap-2" role="group" aria-label="Component">
          <button
            type="button"
            aria-pressed={componentFilter === null}
            onClick={() => setComponentFilter(null)}
            className={`rounded-full px-3 py-0.5 text-xs ${
              componentFilter === null ? "bg-primary text-primary-foreground" : "bg-muted text-muted-foreground"
            }`}
          >
            All
          </button>
          {chips.map((chip) => {
            const color = laneColor(chip.lane);
            const chosen = componentFilter === chip.id;
            return (
              <button
                key={chip.id}
                type="button"
                aria-pressed={chosen}
                onClick={() => setComponentFilter(chosen ? null : chip.id)}
                style={{ border: `1px solid ${color}`, backgroundColor: chosen ? color : undefined }}
                className={`rounded-full px-3 py-0.5 text-xs ${
                  chosen ? "text-white" : "text-muted-foreground hover:text-foreground"
                }`}
              >
                {chip.name}
              </button>
            );
          })}
        </div>
      </div>

      {failure ||
        (content === "loading" ? (
        <Skeleton />
      ) : content === "no-match" ? (
        <Notice text="No commits match the selected filter." />
      ) : view === "timeline" ? (
        <HistoryTimeline commits={shown} laneMap={laneMap} />
      ) : (
        <HistoryTable commits={shown} laneMap={laneMap} />
      ))}
    </div>
  );
}
