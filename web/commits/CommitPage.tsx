import { useEffect, useRef, useState, type ReactNode } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { toast } from "sonner";
import { Breadcrumbs, type BreadcrumbItem } from "../ui/Breadcrumbs";
import { Button, buttonClass } from "../ui/Button";
import { commitKindStyle } from "../ui/commitKind";
import {
  Calendar,
  CircleCheck,
  Cpu,
  GitCompare,
  HardDrive,
  Hash,
  RotateCcw,
  TriangleAlert,
  User,
} from "../ui/icons";
import { timeAgo } from "../ui/timeAgo";
import { api } from "../service/api";
import { Centered } from "../ui/Centered";
import { controlClass } from "../ui/Field";
import { commitMachineId, driftNotice } from "./drift";
import { messageOf } from "../service/messageOf";
import type { CommitDetail } from "../service/records";
import { RestoreCommitDialog } from "./RestoreCommitDialog";

// An icon and a label in a row.
const ICON_ROW = "inline-flex items-center gap-2";

const FOCUS_DELAY_MS = 50;

function localeDateTime(moment: Date | string | number | null | undefined): string {
  if (moment === null || moment === undefined) return "";
  return new Date(moment).toLocaleString();
}

export function CommitPage() {
  const { id = "" } = useParams();
  const navigate = useNavigate();
  const utils = api.useUtils();
  const query = api.commit.get.useQuery({ id }, { enabled: id !== "" });
  const commit: CommitDetail | null | undefined = query.data;

  // Page state: survives a move to another commit, which keeps the page mounted.
  const [restoreOpen, setRestoreOpen] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [reason, setReason] = useState("");
  const reasonRef = useRef<HTMLTextAreaElement>(null);
  const focusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (focusTimer.current) clearTimeout(focusTimer.current);
    },
    [],
  );

  useEffect(() => {
    if (commit) document.title = `Commit v${commit.versionNo} — harbourFox`;
  }, [commit]);

  // Hook-level callbacks: they still run when the acknowledgement ends after the form
  // was cancelled or the page left.
  const acknowledge = api.commit.acknowledgeDrift.useMutation({
    onSuccess: (_data: unknown, input: { commitId: string; reason: string }) => {
      toast.success("Drift acknowledged");
      setFormOpen(false);
      setReason("");
      void utils.commit.get.invalidate({ id: input.commitId });
      // The machine list carries the drift marks of the sidebar and the floor; nothing
      // else renews it while the user stays on commit pages.
      void utils.catalog.listMachines.invalidate();
    },
    onError: (error: unknown) => {
      toast.error(messageOf(error));
    },
  });

  const openForm = () => {
    setFormOpen(true);
    if (focusTimer.current) clearTimeout(focusTimer.current);
    focusTimer.current = setTimeout(() => {
      focusTimer.current = null;
      reasonRef.current?.focus();
    }, FOCUS_DELAY_MS);
  };
  const cancelForm = () => {
    setFormOpen(false);
    setReason("");
  };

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

  const machineId = commitMachineId(commit);
  const machine = commit.component?.device?.machine;
  const device = commit.component?.device;
  const crumbs: BreadcrumbItem[] = [{ label: "Factory Floor", to: "/dashboard" }];
  if (machineId) crumbs.push({ label: machine?.name || "Machine", to: `/machines/${machineId}` });
  crumbs.push({ label: `Commit v${commit.versionNo}` });

  const notice = driftNotice(commit);
  const kind = commitKindStyle(commit.kind);
  const KindIcon = kind.Icon;
  const trimmed = reason.trim();
  const parent = commit.parentCommit;
  const crCommits = commit.crCommits ?? [];
  const signatures = commit.signatures ?? [];

  return (
    <div className="flex flex-col gap-6">
      <Breadcrumbs items={crumbs} />

      {notice.state === "acknowledged" && (
        <div className="flex items-start gap-3 rounded-lg border border-amber-500/30 bg-amber-500/5 p-4">
          <CircleCheck className="mt-0.5 h-4 w-4 shrink-0 text-amber-500" />
          <div>
            <p className="text-sm font-medium text-amber-700 dark:text-amber-400">Drift acknowledged</p>
            {notice.reason !== null && <p className="text-xs text-muted-foreground">{notice.reason}</p>}
          </div>
        </div>
      )}

      {notice.state === "unacknowledged" && (
        <div className="rounded-lg border border-red-500/30 bg-red-500/5 p-4">
          <div className="flex items-start gap-3">
            <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0 text-red-500" />
            <div className="flex-1">
              <p className="text-sm font-medium text-red-700 dark:text-red-400">
                Unacknowledged drift — program changed without a Change Request
              </p>
              <p className="text-xs text-muted-foreground">
                Review the diff and confirm whether this change was intentional.
              </p>
            </div>
            {!formOpen && (
              <Button variant="danger" size="sm" onClick={openForm} className="shrink-0">
                Mark as Intentional
              </Button>
            )}
          </div>
          {formOpen && (
            <div className="mt-3 flex flex-col gap-2 border-t border-red-500/20 pt-3">
              <textarea
                ref={reasonRef}
                rows={2}
                value={reason}
                onChange={(e) => setReason(e.target.value)}
                placeholder="Explain why this change was intentional..."
                className={controlClass("dialog")}
              />
              <div className="flex justify-end gap-2">
                <Button variant="cancel" size="sm" onClick={cancelForm}>
                  Cancel
                </Button>
                <Button
                  variant="warning"
                  size="sm"
                  disabled={trimmed === "" || acknowledge.isPending}
                  onClick={() => acknowledge.mutate({ commitId: id, reason: trimmed })}
                >
                  {acknowledge.isPending ? "Saving..." : "Confirm Acknowledgement"}
                </Button>
              </div>
            </div>
          )}
        </div>
      )}

      <div>
        <div className="flex min-w-0 items-center gap-3">
          <h1 className="truncate text-lg font-bold">{commit.message || "No message"}</h1>
          <span
            className={`inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-xs ${kind.bg} ${kind.color}`}
          >
            <KindIcon className="h-3 w-3" />
            {kind.label}
          </span>
        </div>
        <p className="mt-1 text-sm text-muted-foreground">
          v{commit.versionNo} · {commit.committedAt != null ? timeAgo(commit.committedAt) : ""}
        </p>
      </div>

      <div className="flex gap-2">
        {parent && (
          <Link to={`/commits/${commit.id}/compare?to=${parent.id}`} className={buttonClass({ className: ICON_ROW })}>
            <GitCompare className="h-4 w-4" />
            Compare with Parent
          </Link>
        )}
        <Button variant="outline" onClick={() => setRestoreOpen(true)} className={ICON_ROW}>
          <RotateCcw className="h-4 w-4" />
          Restore
        </Button>
      </div>

      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <Card title="Commit Info">
          <Row icon={<User className="h-4 w-4" />} label="Author:">
            {commit.author?.displayName || "Unknown"}
          </Row>
          <Row icon={<Calendar className="h-4 w-4" />} label="Date:">
            {localeDateTime(commit.committedAt)}
          </Row>
          <Row icon={<Hash className="h-4 w-4" />} label="Tree SHA:">
            {commit.treeSha ? <span className="font-mono text-xs">{commit.treeSha.slice(0, 16)}</span> : "—"}
          </Row>
          {commit.reviewer && (
            <Row icon={<User className="h-4 w-4" />} label="Reviewer:">
              {commit.reviewer.displayName}
            </Row>
          )}
        </Card>

        <Card title="Component & Device">
          <Row icon={<Cpu className="h-4 w-4" />} label="Component:">
            {commit.component?.name || "—"} ({commit.component?.kind || "—"})
          </Row>
          <Row icon={<HardDrive className="h-4 w-4" />} label="Device:">
            {device?.vendor || "—"} {device?.model ?? ""}
          </Row>
          <Row icon={<HardDrive className="h-4 w-4" />} label="Machine:">
            {machine?.name || "—"} ({machine?.code || "—"})
          </Row>
        </Card>

        {parent && (
          <Card title="Version Chain">
            <div className="flex items-center gap-2 text-sm">
              <Link to={`/commits/${parent.id}`} className="text-primary hover:underline">
                Parent: v{parent.versionNo}
              </Link>
              <span className="font-mono text-xs text-muted-foreground">
                ({parent.treeSha ? parent.treeSha.slice(0, 12) : "—"})
              </span>
            </div>
          </Card>
        )}

        {crCommits.length > 0 && (
          <Card title="Linked Change Requests">
            {crCommits.map((link, index) => {
              const cr = link.changeRequest;
              return (
                <div key={`${cr.id}-${index}`} className="flex items-center gap-2 text-sm">
                  <span className="font-medium">{cr.externalId ?? cr.id.slice(0, 8)}</span>
                  <span className="text-muted-foreground">{cr.title}</span>
                  <span className="rounded-full bg-muted px-2 py-0.5 text-xs text-muted-foreground">{cr.status}</span>
                </div>
              );
            })}
          </Card>
        )}

        {signatures.length > 0 && (
          <Card title="Signatures">
            {signatures.map((s, index) => (
              <div key={index} className="flex items-center gap-2 text-sm">
                <span>{s.roleCode}</span>
                <span className="text-muted-foreground">{localeDateTime(s.signedAt)}</span>
              </div>
            ))}
          </Card>
        )}
      </div>

      {restoreOpen && (
        <RestoreCommitDialog
          commitId={commit.id}
          machineId={machineId}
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

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="rounded-lg border border-border bg-card p-4 text-card-foreground">
      <h2 className="mb-3 text-sm font-semibold">{title}</h2>
      <div className="flex flex-col gap-2">{children}</div>
    </section>
  );
}

function Row({ icon, label, children }: { icon: ReactNode; label: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-2 text-sm">
      <span className="text-muted-foreground">{icon}</span>
      <span className="text-muted-foreground">{label}</span>
      <span className="min-w-0 truncate">{children}</span>
    </div>
  );
}
