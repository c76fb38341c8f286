// The commit page's cards: the commit itself, its component and device, its parent,
// the change requests it belongs to and its signatures.
import type { ReactNode } from "react";
import { Link } from "react-router";
import { Calendar, Cpu, HardDrive, Hash, User } from "../ui/icons";
import type { CommitDetail } from "../service/records";

function localeDateTime(moment: Date | string | number | null | undefined): string {
  if (moment === null || moment === undefined) return "";
  return new Date(moment).toLocaleString();
}

export function CommitDetails({ commit }: { commit: CommitDetail }) {
  const device = commit.component?.device;
  const machine = device?.machine;
  const parent = commit.parentCommit;
  return (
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

      <LinkedRecords commit={commit} />
    </div>
  );
}

function LinkedRecords({ commit }: { commit: CommitDetail }) {
  const crCommits = commit.crCommits ?? [];
  const signatures = commit.signatures ?? [];
  return (
    <>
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
    </>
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
