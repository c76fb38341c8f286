import type { ReactNode } from "react";

// A page's whole content while it has nothing else to show: loading, absent or failed.
export function Centered({ children, className = "text-muted-foreground" }: { children: ReactNode; className?: string }) {
  return <div className={`flex h-full items-center justify-center ${className}`}>{children}</div>;
}
