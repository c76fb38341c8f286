// Pure rules of the machine history: lanes, chips, the shown list and which
// content the tab draws.
import type { CommitSummary } from "../service/records";

// One colour per history lane, the same in both themes.
export const LANE_COLORS: readonly string[] = [
  "#3b82f6",
  "#10b981",
  "#f59e0b",
  "#8b5cf6",
  "#ef4444",
  "#06b6d4",
  "#ec4899",
  "#84cc16",
];

export function laneColor(index: number): string {
  const n = LANE_COLORS.length;
  return LANE_COLORS[((Math.trunc(index) % n) + n) % n];
}

// Component ids are UUIDs, so the empty text can stand for "no component".
const NO_COMPONENT = "";

export type LaneMap = ReadonlyMap<string, number>;

export interface ComponentChip {
  id: string;
  name: string;
  lane: number;
}

function laneKey(commit: CommitSummary): string {
  return commit.component?.id ?? NO_COMPONENT;
}

// Lanes are numbered by first appearance in the answer; every commit without a
// component shares one lane. Chips only for real components.
export function assignLanes(items: readonly CommitSummary[]): { laneMap: LaneMap; chips: ComponentChip[] } {
  const laneMap = new Map<string, number>();
  const chips: ComponentChip[] = [];
  for (const commit of items) {
    const key = laneKey(commit);
    if (laneMap.has(key)) continue;
    const lane = laneMap.size;
    laneMap.set(key, lane);
    if (commit.component) chips.push({ id: commit.component.id, name: commit.component.name, lane });
  }
  return { laneMap, chips };
}

export function commitLaneColor(laneMap: LaneMap, commit: CommitSummary): string {
  return laneColor(laneMap.get(laneKey(commit)) ?? 0);
}

export function filterByComponent(
  items: readonly CommitSummary[],
  componentId: string | null,
): readonly CommitSummary[] {
  if (componentId === null) return items;
  return items.filter((c) => c.component?.id === componentId);
}

export type HistoryContent = "empty" | "failed" | "loading" | "no-match" | "list";

export interface HistoryQueryState {
  // The answer for the current kind filter, when the cache holds one.
  answer: readonly CommitSummary[] | undefined;
  // The query's first fetch is under way (including its retry).
  fetching: boolean;
  // Some answer, for any kind filter, has been present since the tab opened.
  answerSeen: boolean;
  kindFilter: string;
  shownCount: number;
  // The current kind filter's fetch ended in failure (retry included).
  failed?: boolean;
}

// "empty" hides the filter bar and controls, as "failed" does before any answer
// was seen; the others draw under them. A
// kind whose answer is not cached yet shows the skeleton rather than the
// previous kind's list.
export function historyContent(s: HistoryQueryState): HistoryContent {
  // A failed request says nothing about the machine's commits.
  if (s.answer === undefined && s.failed && !s.fetching) return "failed";
  const loading = (s.answer === undefined && s.fetching && !s.answerSeen) || (s.answerSeen && s.answer === undefined);
  if (!loading && (s.answer === undefined || (s.answer.length === 0 && s.kindFilter === ""))) return "empty";
  if (loading) return "loading";
  if (s.shownCount === 0) return "no-match";
  return "list";
}
