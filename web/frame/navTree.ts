import type { Machine } from "../service/records";

// Opening limits of the sidebar's groups, decided when a group is first drawn.
export const PLANT_OPEN_LIMIT = 10;
export const LINE_OPEN_LIMIT = 8;

export function startsOpen(machines: readonly Machine[], limit: number, activeMachineId: string | undefined): boolean {
  return machines.length <= limit || (activeMachineId !== undefined && machines.some((m) => m.id === activeMachineId));
}

export function isDrifted(machines: readonly Machine[], driftedIds: ReadonlySet<string>): boolean {
  return machines.some((m) => driftedIds.has(m.id));
}
