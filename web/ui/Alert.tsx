// A boxed message inside a page or dialog: a failure, a warning, or work in
// progress. The tone gives its colours; with an icon, icon and text stand in a row
// (aligned at the top for text that may wrap). The caller gives only its spacing.
import type { ReactNode } from "react";

const TONES = {
  error: "bg-destructive/10 text-destructive",
  warning: "border border-yellow-500/30 bg-yellow-500/10 text-yellow-700 dark:text-yellow-400",
  // A softer warning, one shade throughout.
  caution: "border border-yellow-500/30 bg-yellow-500/10 text-yellow-600",
  progress: "bg-muted text-muted-foreground",
} as const;

export type AlertTone = keyof typeof TONES;

export interface AlertProps {
  tone: AlertTone;
  icon?: ReactNode;
  iconAtTop?: boolean;
  // "alert" for a failure that should be announced.
  role?: "alert";
  // Margin and padding.
  className?: string;
  children: ReactNode;
}

export function Alert({ tone, icon, iconAtTop = false, role, className = "p-3", children }: AlertProps) {
  const row = icon === undefined ? "" : `flex ${iconAtTop ? "items-start" : "items-center"} gap-2 `;
  return (
    <div role={role} className={`${row}rounded-md ${TONES[tone]} ${className} text-sm`}>
      {icon}
      {children}
    </div>
  );
}
