import type { Line, Machine, Plant } from "../floor/records";

// Opening limits of the sidebar's groups, decided when a group is first drawn.
export const PLANT_OPEN_LIMIT = 10;
export const LINE_OPEN_LIMIT = 8;

export function lineMachines(line: Line): Machine[] {
  return line.cells.flatMap((cell) => cell.machines);
}

export function plantMachines(plant: Plant): Machine[] {
  return plant.lines.flatMap(lineMachines);
}

export function startsOpen(machines: readonly Machine[], limit: number, activeMachineId: string | undefined): boolean {
  return machines.length <= limit || (activeMachineId !== undefined && machines.some((m) => m.id === activeMachineId));
}

export function isDrifted(machines: readonly Machine[], hasDriftSet: ReadonlySet<string>): boolean {
  return machines.some((m) => hasDriftSet.has(m.id));
}

export function driftSet(machines: ReadonlyArray<Pick<Machine, "id" | "hasDrift">> | undefined): Set<string> {
  return new Set((machines ?? []).filter((m) => m.hasDrift === true).map((m) => m.id));
}
