import { Info, TriangleAlert } from "../ui/icons";
import { api } from "../service/api";
import type { SemanticDiffResult } from "../service/records";

export interface BlobSides {
  oldSha?: string | null;
  newSha?: string | null;
  path: string;
}

export function SemanticDiffPanel({ oldSha, newSha, path }: BlobSides) {
  // Always the three members: a side the file lacks travels as an absent value.
  const analysis = api.commit.getSemanticDiff.useQuery(
    { oldSha, newSha, path },
    { enabled: !!oldSha || !!newSha },
  );

  if (analysis.isLoading) {
    return (
      <div data-testid="semantic-placeholder" className="animate-pulse rounded-md border border-border bg-muted/20 p-3">
        <div className="h-4 w-48 rounded bg-muted/50" />
      </div>
    );
  }
  const changes = (analysis.data as SemanticDiffResult | null | undefined)?.changes;
  if (!changes || changes.length === 0) return null;

  const dangerous = changes.some((c) => c.dangerous);
  return (
    <div
      data-testid="semantic-analysis"
      data-dangerous={dangerous}
      className={`rounded-md border p-3 text-sm ${
        dangerous ? "border-amber-500/50 bg-amber-500/10" : "border-border bg-muted/20"
      }`}
    >
      <div className="mb-2 flex items-center gap-2 font-medium">
        {dangerous ? (
          <TriangleAlert data-testid="semantic-icon-warning" className="h-4 w-4 text-amber-400" />
        ) : (
          <Info data-testid="semantic-icon-info" className="h-4 w-4 text-blue-400" />
        )}
        Semantic Analysis
      </div>
      <ul className="flex flex-col gap-1 text-muted-foreground">
        {changes.map((change, index) => (
          <li
            key={index}
            data-dangerous={!!change.dangerous}
            className={`flex items-center gap-2 ${change.dangerous ? "text-amber-700 dark:text-amber-300" : ""}`}
          >
            <span className="h-1.5 w-1.5 shrink-0 rounded-full bg-current" />
            {change.description}
          </li>
        ))}
      </ul>
    </div>
  );
}
