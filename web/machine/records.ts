// Record types of the machine workspace, as the service answers them (and the
// two records the client keeps locally: working files and check-in drafts).
import type { Device } from "../floor/records";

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

// One file of a working directory; also an element of the check-in's `files`.
export interface WorkingFile {
  // Relative to the working directory, "/"-joined, no leading "/".
  path: string;
  content: string;
}

// The unfinished check-in form of one component. An empty text means "none".
export interface CheckinDraft {
  message: string;
  crId: string;
  reviewerId: string;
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
