import {
  Archive,
  ArrowRightLeft,
  CircleCheck,
  Download,
  GitBranch,
  RotateCcw,
  TriangleAlert,
  type LucideIcon,
} from "./icons";

// Kinds the service knows; a commit may still carry any other text, or none.
export type CommitKind =
  | "baseline"
  | "manual"
  | "auto_backup"
  | "auto_backup_drift"
  | "restore"
  | "migration";

export interface CommitKindStyle {
  // Tailwind classes: text colour of the badge's label and icon (a darker shade of the
  // hue in the light theme, where the lighter one falls below 3:1), and its background.
  color: string;
  bg: string;
  label: string;
  Icon: LucideIcon;
}

export const COMMIT_KIND_STYLES: Record<CommitKind, CommitKindStyle> = {
  baseline: { color: "text-emerald-700 dark:text-emerald-400", bg: "bg-emerald-500/20", label: "Baseline", Icon: Archive },
  manual: { color: "text-blue-700 dark:text-blue-400", bg: "bg-blue-500/20", label: "Manual", Icon: GitBranch },
  auto_backup: { color: "text-gray-600 dark:text-gray-400", bg: "bg-gray-500/20", label: "Auto Backup", Icon: Download },
  auto_backup_drift: {
    color: "text-red-700 dark:text-red-400",
    bg: "bg-red-500/20",
    label: "Drift Detected",
    Icon: TriangleAlert,
  },
  restore: { color: "text-purple-700 dark:text-purple-400", bg: "bg-purple-500/20", label: "Restore", Icon: RotateCcw },
  migration: {
    color: "text-orange-700 dark:text-orange-400",
    bg: "bg-orange-500/20",
    label: "Migration",
    Icon: ArrowRightLeft,
  },
};

export const DEFAULT_COMMIT_KIND_STYLE: CommitKindStyle = {
  color: "text-gray-600 dark:text-gray-400",
  bg: "bg-gray-500/20",
  label: "Commit",
  Icon: CircleCheck,
};

// Exact, case-sensitive match; anything else gets the neutral look.
export function commitKindStyle(kind: string | null | undefined): CommitKindStyle {
  if (typeof kind === "string" && Object.prototype.hasOwnProperty.call(COMMIT_KIND_STYLES, kind)) {
    return COMMIT_KIND_STYLES[kind as CommitKind];
  }
  return DEFAULT_COMMIT_KIND_STYLE;
}

export interface CommitKindFilter {
  value: "" | CommitKind;
  label: string;
}

// The history's kind filter; "" means no filter.
export const COMMIT_KIND_FILTERS: readonly CommitKindFilter[] = [
  { value: "", label: "All Types" },
  { value: "baseline", label: "Baseline" },
  { value: "manual", label: "Manual" },
  { value: "auto_backup", label: "Auto Backup" },
  { value: "auto_backup_drift", label: "Drift" },
  { value: "restore", label: "Restore" },
  { value: "migration", label: "Migration" },
];
