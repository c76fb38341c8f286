import { assignLanes, commitLaneColor, filterByComponent, historyContent, LANE_COLORS, laneColor, type HistoryQueryState } from "./history";
import type { CommitSummary } from "../service/records";

let seq = 0;
function commit(componentId: string | null, name = componentId ?? ""): CommitSummary {
  seq += 1;
  return {
    id: `c${seq}`,
    versionNo: seq,
    committedAt: new Date(0),
    component: componentId === null ? null : { id: componentId, name, kind: "plc" },
  };
}

describe("lanes and chips", () => {
  it("numbers components by first appearance: X, Y, X, Z", () => {
    const items = [commit("X"), commit("Y"), commit("X"), commit("Z")];
    const { laneMap, chips } = assignLanes(items);
    expect(items.map((c) => commitLaneColor(laneMap, c))).toEqual([
      LANE_COLORS[0],
      LANE_COLORS[1],
      LANE_COLORS[0],
      LANE_COLORS[2],
    ]);
    expect(chips.map((c) => c.id)).toEqual(["X", "Y", "Z"]);
  });

  it("gives commits without a component one shared lane and no chip", () => {
    const items = [commit(null), commit("X"), commit("Y"), commit(null), commit("Z")];
    const { laneMap, chips } = assignLanes(items);
    expect(items.map((c) => commitLaneColor(laneMap, c))).toEqual([
      LANE_COLORS[0],
      LANE_COLORS[1],
      LANE_COLORS[2],
      LANE_COLORS[0],
      LANE_COLORS[3],
    ]);
    expect(chips.map((c) => [c.id, c.lane])).toEqual([
      ["X", 1],
      ["Y", 2],
      ["Z", 3],
    ]);
  });

  it("labels a chip with the name at its first appearance and reuses colours from the ninth component on", () => {
    const items = Array.from({ length: 9 }, (_, i) => commit(`k${i}`, `name${i}`));
    items.push(commit("k0", "renamed"));
    const { laneMap, chips } = assignLanes(items);
    expect(commitLaneColor(laneMap, items[8])).toBe(LANE_COLORS[0]);
    expect(chips[0].name).toBe("name0");
    expect(chips).toHaveLength(9);
  });

  it("filters by component in the client, keeping the order", () => {
    const items = [commit("X"), commit("Y"), commit("X"), commit(null)];
    expect(filterByComponent(items, null)).toBe(items);
    expect(filterByComponent(items, "X").map((c) => c.id)).toEqual([items[0].id, items[2].id]);
    expect(filterByComponent(items, "gone")).toEqual([]);
  });
});

describe("which content the history shows", () => {
  const some = [commit("X")];
  const base: HistoryQueryState = { answer: undefined, fetching: false, answerSeen: false, kindFilter: "", shownCount: 0 };
  it.each<[string, Partial<HistoryQueryState>, string]>([
    ["first fetch running", { fetching: true }, "loading"],
    ["first fetch failed", { failed: true }, "failed"],
    ["first fetch failed, retry running", { failed: true, fetching: true }, "loading"],
    ["machine without commits", { answer: [], answerSeen: true }, "empty"],
    ["commits shown", { answer: some, answerSeen: true, shownCount: 1 }, "list"],
    ["kind with no commits keeps the bar", { answer: [], answerSeen: true, kindFilter: "restore" }, "no-match"],
    ["new kind not cached yet", { answerSeen: true, kindFilter: "manual", fetching: true }, "loading"],
    ["new kind failed", { answerSeen: true, kindFilter: "manual", failed: true }, "failed"],
    ["a failed renewal keeps the answer", { answer: some, answerSeen: true, shownCount: 1, failed: true }, "list"],
    ["chosen component absent under this kind", { answer: some, answerSeen: true, kindFilter: "manual" }, "no-match"],
    ["back to all types, cached empty", { answer: [], answerSeen: true, kindFilter: "" }, "empty"],
  ])("%s", (_label, state, expected) => {
    expect(historyContent({ ...base, ...state })).toBe(expected);
  });
});

describe("laneColor", () => {
  it.each([
    [0, "#3b82f6"],
    [7, "#84cc16"],
    [8, "#3b82f6"],
    [13, "#06b6d4"],
  ])("lane %i is %s", (index, colour) => {
    expect(laneColor(index)).toBe(colour);
  });
});
