import { api } from "../service/api";
import { DiffViewer } from "./DiffViewer";
import { prettyPrintBlob } from "./prettyPrintBlob";
import type { BlobContent } from "./records";
import type { BlobSides } from "./SemanticDiffPanel";

export function BlobContentDiff({ oldSha, newSha, path }: BlobSides) {
  // Cached by content id, so files with the same content share one answer.
  const oldBlob = api.commit.getBlobContent.useQuery({ sha: oldSha ?? "" }, { enabled: !!oldSha });
  const newBlob = api.commit.getBlobContent.useQuery({ sha: newSha ?? "" }, { enabled: !!newSha });

  if (oldBlob.isLoading || newBlob.isLoading) {
    return (
      <div data-testid="content-placeholder" className="animate-pulse rounded-md border border-border bg-muted/20 p-4">
        <div className="h-4 w-32 rounded bg-muted" />
      </div>
    );
  }

  // A side not asked for, failed, or without content counts as the empty text.
  const side = (query: { data?: unknown }, sha: string | null | undefined) =>
    sha ? prettyPrintBlob((query.data as BlobContent | null | undefined)?.content) : "";
  return <DiffViewer original={side(oldBlob, oldSha)} modified={side(newBlob, newSha)} fileName={path} />;
}
