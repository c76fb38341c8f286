// The records the service answers and the check-in sends, in one place for every
// subsystem. The client only reads these: identifiers are opaque texts, compared for
// equality and put into routes.
//
// One record type serves every answer that carries it; which fields are present
// depends on the procedure (see the notes per field). In the plant tree of
// catalog.listPlants the lists `lines`, `cells` and `machines` are always present
// (possibly empty); a machine's `devices` may be missing anywhere.

// Catalogue.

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

// Answer of catalog.createImportTarget.
export interface ImportTarget {
  deviceId: string;
}

// JSON answer of a successful project upload.
export interface ImportResult {
  fileCount: number;
  versionNo?: number | null;
}

// Machine workspace.

// A service user inside another record (lock holder, author, reviewer).
export interface UserRef {
  id: string;
  displayName: string;
}

// A commit inside another record (head version, parent).
export interface CommitRef {
  id: string;
  versionNo: number;
  treeSha?: string | null;
}

// A versioned program component of a device.
export interface Component {
  id: string;
  name: string;
  kind: string;
  // Ties the component to a machine through device.machine.id.
  device?: Device | null;
  headCommit?: CommitRef | null;
  lockUser?: UserRef | null;
}

export interface ChangeRequest {
  id: string;
  externalId?: string | null;
  title: string;
  status: string;
}

// How the lists of the check-in and the restore name a change request.
export function changeRequestLabel(cr: ChangeRequest): string {
  return `${cr.externalId ?? cr.id.slice(0, 8)} — ${cr.title}`;
}

// One file of a working directory; also an element of the check-in's `files`.
export interface WorkingFile {
  // Relative to the working directory, "/"-joined, no leading "/".
  path: string;
  content: string;
}

export interface Reviewer {
  id: string;
  displayName: string;
  email: string;
}

export interface CheckinResult {
  versionNo: number;
}

export interface CommitSummary {
  id: string;
  versionNo: number;
  message?: string | null;
  // A CommitKind, or any other text the service sends.
  kind?: string | null;
  committedAt: Date | string | number;
  component?: Component | null;
  author?: UserRef | null;
  reviewer?: UserRef | null;
}

export interface CommitList {
  items: CommitSummary[];
}

// Commit details and comparisons.

// One label on a commit. The service records drift acknowledgements as tags.
export interface Tag {
  name: string;
}

export interface Signature {
  roleCode: string;
  signedAt: Date | string | number;
}

// Link between a commit and one change request.
export interface CrCommit {
  changeRequest: ChangeRequest;
}

// The answer of commit.get.
export interface CommitDetail {
  id: string;
  versionNo: number;
  message?: string | null;
  // A CommitKind, or any other text the service sends.
  kind?: string | null;
  committedAt?: Date | string | number | null;
  treeSha?: string | null;
  author?: UserRef | null;
  reviewer?: UserRef | null;
  component?: Component | null;
  parentCommit?: CommitRef | null;
  crCommits?: CrCommit[] | null;
  signatures?: Signature[] | null;
  tags?: Tag[] | null;
}

// The answer of commit.restore.
export interface RestoreResult {
  commitId: string;
}

// "added" and "removed" are told apart; any other value means the content changed.
export type FileChangeStatus = string;

export interface FileChange {
  path: string;
  status: FileChangeStatus;
  oldSha?: string | null;
  newSha?: string | null;
}

export interface CompareStats {
  added: number;
  modified: number;
  removed: number;
}

// The answer of commit.compare.
export interface CompareResult {
  fromTreeSha?: string | null;
  toTreeSha?: string | null;
  files?: FileChange[] | null;
  stats?: CompareStats | null;
}

// The answer of commit.getBlobContent.
export interface BlobContent {
  content?: string | null;
}

export interface SemanticChange {
  description: string;
  dangerous?: boolean | null;
}

// The answer of commit.getSemanticDiff.
export interface SemanticDiffResult {
  changes?: SemanticChange[] | null;
}
