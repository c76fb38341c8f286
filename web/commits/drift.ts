// What the commit page reads from a commit's kind and tags. The service decides what a
// drift commit is and records its acknowledgement as tags; the page only reads them.
import type { CommitDetail } from "../service/records";

export const DRIFT_KIND = "auto_backup_drift";
export const ACKNOWLEDGED_TAG = "drift:acknowledged";
export const REASON_PREFIX = "reason: ";

export type DriftNotice =
  | { state: "none" }
  | { state: "unacknowledged" }
  | { state: "acknowledged"; reason: string | null };

export function driftNotice(commit: Pick<CommitDetail, "kind" | "tags">): DriftNotice {
  if (commit.kind !== DRIFT_KIND) return { state: "none" };
  const tags = commit.tags ?? [];
  if (!tags.some((t) => t.name === ACKNOWLEDGED_TAG)) return { state: "unacknowledged" };
  const reasonTag = tags.find((t) => typeof t.name === "string" && t.name.startsWith(REASON_PREFIX));
  return { state: "acknowledged", reason: reasonTag ? reasonTag.name.slice(REASON_PREFIX.length) : null };
}

// The machine of the commit's component, when every link of the chain is there.
export function commitMachineId(commit: Pick<CommitDetail, "component">): string | undefined {
  return commit.component?.device?.machine?.id ?? undefined;
}
