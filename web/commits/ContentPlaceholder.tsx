import type { ReactNode } from "react";

// The pulsing box a file's comparison shows while its contents load or its line
// difference is still being computed.
export function ContentPlaceholder({ children }: { children?: ReactNode }) {
  return (
    <div data-testid="content-placeholder" className="animate-pulse rounded-md border border-border bg-muted/20 p-4">
      {children ?? <div className="h-4 w-32 rounded bg-muted" />}
    </div>
  );
}
