// The plant tree's machines, which of them drift, and the device kinds the project
// import offers.
import type { DeviceKind, Line, Machine, Plant } from "../service/records";

// The three device kinds the project import offers, in the order of its list.
export const IMPORT_DEVICE_KINDS: ReadonlyArray<{ value: DeviceKind; label: string }> = [
  { value: "plc", label: "PLC" },
  { value: "hmi", label: "HMI" },
  { value: "robot", label: "Robot" },
];

// Every machine of the plant tree: plants, lines, cells, machines, each in order.
export function flattenMachines(plants: readonly Plant[] | undefined): Machine[] {
  return (plants ?? []).flatMap(plantMachines);
}

export function plantMachines(plant: Plant): Machine[] {
  return plant.lines.flatMap(lineMachines);
}

export function lineMachines(line: Line): Machine[] {
  return line.cells.flatMap((cell) => cell.machines);
}

// The ids of the machines with drift that nobody has acknowledged yet.
export function driftedMachineIds(machines: ReadonlyArray<Pick<Machine, "id" | "hasDrift">> | undefined): Set<string> {
  return new Set((machines ?? []).filter((m) => m.hasDrift === true).map((m) => m.id));
}
