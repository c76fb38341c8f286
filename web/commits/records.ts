// Record types of commit details and comparisons, as the service answers them,
// and the rows of the line difference view.
import type { ChangeRequest, CommitRef, Component, UserRef } from "../machine/records";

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

// One row of the line difference table.
export interface DiffRow {
  // "context" covers unchanged lines and hunk headers.
  type: "context" | "add" | "remove";
  content: string;
  oldLine: number | null;
  newLine: number | null;
}
