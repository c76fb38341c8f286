import type { ReactNode } from "react";

const TONES = { muted: "text-muted-foreground", error: "text-destructive" } as const;

// A page's whole content while it has nothing else to show: loading, absent or failed.
export function Centered({ children, tone = "muted" }: { children: ReactNode; tone?: keyof typeof TONES }) {
  return <div className={`flex h-full items-center justify-center ${TONES[tone]}`}>{children}</div>;
}
