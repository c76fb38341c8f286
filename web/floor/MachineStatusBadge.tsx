import type { MachineStatus } from "./records";

const STATUS_STYLES: Record<string, string> = {
  production: "bg-emerald-500/20 text-emerald-400",
  online: "bg-emerald-500/20 text-emerald-400",
  offline: "bg-red-500/20 text-red-400",
  maintenance: "bg-yellow-500/20 text-yellow-400",
};
const NEUTRAL_STYLE = "bg-muted text-muted-foreground";

// Exact, case-sensitive match: "Production" is an unlisted status.
export function statusBadgeStyle(status: MachineStatus | null | undefined): string {
  return typeof status === "string" && Object.prototype.hasOwnProperty.call(STATUS_STYLES, status)
    ? STATUS_STYLES[status]
    : NEUTRAL_STYLE;
}

export function MachineStatusBadge({ status }: { status: MachineStatus | null | undefined }) {
  return (
    <span
      data-testid="machine-status"
      className={`inline-flex shrink-0 items-center rounded-full px-2 py-0.5 text-xs font-medium ${statusBadgeStyle(status)}`}
    >
      {status ?? ""}
    </span>
  );
}
