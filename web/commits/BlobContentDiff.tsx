import { api } from "../service/api";
import { ContentPlaceholder } from "./ContentPlaceholder";
import { DiffViewer } from "./DiffViewer";
import { prettyPrintBlob } from "./prettyPrintBlob";
import type { BlobContent } from "../service/records";
import type { BlobSides } from "./SemanticDiffPanel";

export function BlobContentDiff({ oldSha, newSha }: BlobSides) {
  // Cached by content id, so files with the same content share one answer.
  const oldBlob = api.commit.getBlobContent.useQuery({ sha: oldSha ?? "" }, { enabled: !!oldSha });
  const newBlob = api.commit.getBlobContent.useQuery({ sha: newSha ?? "" }, { enabled: !!newSha });

  if (oldBlob.isLoading || newBlob.isLoading) {
    return <ContentPlaceholder />;
  }

  // A side not asked for, failed, or without content counts as the empty text.
  const side = (query: { data?: unknown }, sha: string | null | undefined) =>
    sha ? prettyPrintBlob((query.data as BlobContent | null | undefined)?.content) : "";
  return <DiffViewer original={side(oldBlob, oldSha)} modified={side(newBlob, newSha)} />;
}
