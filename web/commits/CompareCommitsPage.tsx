import { useEffect } from "react";
import { useParams, useSearchParams } from "react-router";
import { Breadcrumbs } from "../ui/Breadcrumbs";
import { FilePen, Minus, Plus } from "../ui/icons";
import { useDrawnCount } from "../ui/progressive";
import { api } from "../service/api";
import { Centered } from "../ui/Centered";
import { messageOf } from "../service/messageOf";
import { FileChangeItem } from "./FileChangeItem";
import type { CompareResult } from "../service/records";

// "to" names the commit compared against (the old side); the route's commit is the new side.
export function CompareCommitsPage() {
  const { id = "" } = useParams();
  const [search] = useSearchParams();
  const fromId = search.get("to") ?? "";

  useEffect(() => {
    document.title = "Compare — harbourFox";
  }, []);

  const comparison = api.commit.compare.useQuery({ fromId, toId: id }, { enabled: fromId !== "" && id !== "" });
  const drawnFiles = useDrawnCount((comparison.data as CompareResult | null | undefined)?.files?.length ?? 0);

  if (fromId === "") return <Centered>Missing comparison target. Add ?to=commitId to the URL.</Centered>;
  if (comparison.isLoading) return <Centered>Computing diff...</Centered>;
  if (comparison.isError) return <Centered tone="error">{messageOf(comparison.error)}</Centered>;
  const result = comparison.data as CompareResult | null | undefined;
  if (!result) return <Centered>No diff data available</Centered>;

  const files = result.files ?? [];
  const stats = result.stats ?? { added: 0, modified: 0, removed: 0 };
  return (
    <div className="flex flex-col gap-6">
      <Breadcrumbs items={[{ label: "Dashboard", to: "/dashboard" }, { label: "Compare" }]} />
      <div>
        <h1 className="text-lg font-bold">Compare Commits</h1>
        <p className="mt-1 text-sm text-muted-foreground">
          <span className="font-mono">{result.fromTreeSha?.slice(0, 8) ?? ""}</span>
          {" → "}
          <span className="font-mono">{result.toTreeSha?.slice(0, 8) ?? ""}</span>
        </p>
      </div>
      <div className="flex flex-wrap items-center gap-3">
        {stats.added > 0 && (
          <span className="inline-flex items-center gap-1 rounded-full bg-emerald-500/10 px-2.5 py-1 text-xs text-emerald-400">
            <Plus className="h-3 w-3" />
            {stats.added} added
          </span>
        )}
        {stats.modified > 0 && (
          <span className="inline-flex items-center gap-1 rounded-full bg-blue-500/10 px-2.5 py-1 text-xs text-blue-400">
            <FilePen className="h-3 w-3" />
            {stats.modified} modified
          </span>
        )}
        {stats.removed > 0 && (
          <span className="inline-flex items-center gap-1 rounded-full bg-red-500/10 px-2.5 py-1 text-xs text-red-400">
            <Minus className="h-3 w-3" />
            {stats.removed} removed
          </span>
        )}
        {files.length === 0 && <span className="text-sm text-muted-foreground">No differences found</span>}
      </div>
      <div className="flex flex-col gap-2">
        {files.slice(0, drawnFiles).map((change) => (
          <FileChangeItem key={change.path} change={change} />
        ))}
      </div>
    </div>
  );
}
