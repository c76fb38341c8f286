import { useState } from "react";
import { ChevronDown, ChevronRight, FilePen, Minus, Plus } from "../ui/icons";
import { spriteIcon } from "../ui/sprite";
import { BlobContentDiff } from "./BlobContentDiff";
import type { FileChange } from "../service/records";
import { SemanticDiffPanel } from "./SemanticDiffPanel";

const PlusIcon = spriteIcon(Plus);
const MinusIcon = spriteIcon(Minus);
const FilePenIcon = spriteIcon(FilePen);
const ChevronDownIcon = spriteIcon(ChevronDown);
const ChevronRightIcon = spriteIcon(ChevronRight);

function StatusIcon({ status }: { status: string }) {
  if (status === "added") return <PlusIcon data-testid="status-added" className="h-4 w-4 shrink-0 text-emerald-400" />;
  if (status === "removed") return <MinusIcon data-testid="status-removed" className="h-4 w-4 shrink-0 text-red-400" />;
  return <FilePenIcon data-testid="status-modified" className="h-4 w-4 shrink-0 text-blue-400" />;
}

// Nothing of the file is fetched until its entry is opened.
export function FileChangeItem({ change }: { change: FileChange }) {
  const [open, setOpen] = useState(false);
  const Chevron = open ? ChevronDownIcon : ChevronRightIcon;
  return (
    <div className="rounded-lg border border-border bg-card text-card-foreground [contain-intrinsic-size:auto_46px] [content-visibility:auto]">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className="flex w-full items-center gap-3 px-4 py-3 text-left hover:bg-muted/30"
      >
        <Chevron className="h-4 w-4 shrink-0 text-muted-foreground" />
        <StatusIcon status={change.status} />
        <span className="min-w-0 flex-1 truncate font-mono text-sm">{change.path}</span>
        <span className="shrink-0 rounded-full bg-muted px-2 py-0.5 text-xs text-muted-foreground">{change.status}</span>
      </button>
      {open && (
        <div className="flex flex-col gap-3 border-t border-border p-4">
          <SemanticDiffPanel oldSha={change.oldSha} newSha={change.newSha} path={change.path} />
          <BlobContentDiff oldSha={change.oldSha} newSha={change.newSha} path={change.path} />
        </div>
      )}
    </div>
  );
}
