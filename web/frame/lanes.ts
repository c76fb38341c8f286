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
