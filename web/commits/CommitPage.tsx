import { useEffect, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { Breadcrumbs, type BreadcrumbItem } from "../ui/Breadcrumbs";
import { Button, buttonClass } from "../ui/Button";
import { commitKindStyle } from "../ui/commitKind";
import { GitCompare, RotateCcw } from "../ui/icons";
import { timeAgo } from "../ui/timeAgo";
import { api } from "../service/api";
import { Centered } from "../ui/Centered";
import { CommitDetails } from "./CommitDetails";
import { commitMachineId } from "./drift";
import { DriftNotice, useDriftAcknowledgement } from "./DriftNotice";
import { messageOf } from "../service/messageOf";
import type { CommitDetail } from "../service/records";
import { RestoreCommitDialog } from "./RestoreCommitDialog";

// An icon and a label in a row.
const ICON_ROW = "inline-flex items-center gap-2";

function commitCrumbs(commit: CommitDetail): BreadcrumbItem[] {
  const machineId = commitMachineId(commit);
  const crumbs: BreadcrumbItem[] = [{ label: "Factory Floor", to: "/dashboard" }];
  if (machineId) crumbs.push({ label: commit.component?.device?.machine?.name || "Machine", to: `/machines/${machineId}` });
  crumbs.push({ label: `Commit v${commit.versionNo}` });
  return crumbs;
}

export function CommitPage() {
  const { id = "" } = useParams();
  const navigate = useNavigate();
  const query = api.commit.get.useQuery({ id }, { enabled: id !== "" });
  const commit: CommitDetail | null | undefined = query.data;

  // Page state: survives a move to another commit, which keeps the page mounted.
  const [restoreOpen, setRestoreOpen] = useState(false);
  const drift = useDriftAcknowledgement(id);

  useEffect(() => {
    if (commit) document.title = `Commit v${commit.versionNo} — harbourFox`;
  }, [commit]);

  if (query.isLoading) return <Centered>Loading commit...</Centered>;
  // A request that failed says nothing about the commit: only an answer without one is "not found".
  if (query.data === undefined && query.isError) {
    return (
      <Centered tone="error">
        <span role="alert">{messageOf(query.error)}</span>
      </Centered>
    );
  }
  if (!commit) return <Centered>Commit not found</Centered>;

  return (
    <div className="flex flex-col gap-6">
      <Breadcrumbs items={commitCrumbs(commit)} />
      <DriftNotice commit={commit} drift={drift} />
      <CommitHeading commit={commit} />

      <div className="flex gap-2">
        {commit.parentCommit && (
          <Link
            to={`/commits/${commit.id}/compare?to=${commit.parentCommit.id}`}
            className={buttonClass({ className: ICON_ROW })}
          >
            <GitCompare className="h-4 w-4" />
            Compare with Parent
          </Link>
        )}
        <Button variant="outline" onClick={() => setRestoreOpen(true)} className={ICON_ROW}>
          <RotateCcw className="h-4 w-4" />
          Restore
        </Button>
      </div>

      <CommitDetails commit={commit} />

      {restoreOpen && (
        <RestoreCommitDialog
          commitId={commit.id}
          machineId={commitMachineId(commit)}
          onClose={() => setRestoreOpen(false)}
          onSuccess={(newId) => {
            setRestoreOpen(false);
            navigate(`/commits/${newId}`);
          }}
        />
      )}
    </div>
  );
}

function CommitHeading({ commit }: { commit: CommitDetail }) {
  const kind = commitKindStyle(commit.kind);
  const KindIcon = kind.Icon;
  return (
    <div>
      <div className="flex min-w-0 items-center gap-3">
        <h1 className="truncate text-lg font-bold">{commit.message || "No message"}</h1>
        <span className={`inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-xs ${kind.bg} ${kind.color}`}>
          <KindIcon className="h-3 w-3" />
          {kind.label}
        </span>
      </div>
      <p className="mt-1 text-sm text-muted-foreground">
        v{commit.versionNo} · {commit.committedAt != null ? timeAgo(commit.committedAt) : ""}
      </p>
    </div>
  );
}
