// Catalogue records as the service answers them. The client only reads these:
// identifiers are opaque texts, compared for equality and put into routes.
//
// One record type serves every answer that carries it; which fields are present
// depends on the procedure (see the notes per field). In the plant tree of
// catalog.listPlants the lists `lines`, `cells` and `machines` are always present
// (possibly empty); a machine's `devices` may be missing anywhere.

// Operating state of a machine. Shown as sent; only four values have colours,
// matched exactly and case-sensitively.
export type MachineStatus = string;

// Kind of a device. The import offers "plc", "hmi" and "robot"; the service may
// send others, which are shown as they arrive.
export type DeviceKind = string;

export interface Plant {
  id: string;
  code: string;
  name: string;
  country: string;
  // The plant's production lines (plant list only).
  lines: Line[];
}

export interface Line {
  id: string;
  code: string;
  name: string;
  // The line's cells (plant list only).
  cells: Cell[];
  // The line's plant (a machine's place chain only; may be missing there).
  plant?: Plant | null;
}

export interface Cell {
  name?: string;
  // The cell's machines (plant list only).
  machines: Machine[];
  // The cell's line (a machine's place chain only; may be missing there).
  line?: Line | null;
}

export interface Machine {
  id: string;
  name: string;
  code: string;
  status?: MachineStatus | null;
  // catalog.listMachines only: drift that nobody has acknowledged yet.
  hasDrift?: boolean;
  devices?: Device[] | null;
  // catalog.getMachine only: the machine's place in its plant.
  cell?: Cell | null;
}

export interface Device {
  id: string;
  kind: DeviceKind;
  vendor: string | null;
  model: string | null;
  ipAddress: string | null;
  // Only inside component and commit records.
  machine?: Machine | null;
}

// The three device kinds the project import offers, in the order of its list.
export const IMPORT_DEVICE_KINDS: ReadonlyArray<{ value: DeviceKind; label: string }> = [
  { value: "plc", label: "PLC" },
  { value: "hmi", label: "HMI" },
  { value: "robot", label: "Robot" },
];

// Answer of catalog.createImportTarget.
export interface ImportTarget {
  deviceId: string;
}

// JSON answer of a successful project upload.
export interface ImportResult {
  fileCount: number;
  versionNo?: number | null;
}

// Every machine of the plant tree: plants, lines, cells, machines, each in order.
export function flattenMachines(plants: readonly Plant[] | undefined): Machine[] {
  return (plants ?? []).flatMap(plantMachines);
}

export function plantMachines(plant: Plant): Machine[] {
  return plant.lines.flatMap((line) => line.cells.flatMap((cell) => cell.machines));
}
