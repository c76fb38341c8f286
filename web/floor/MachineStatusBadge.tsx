import type { MachineStatus } from "../service/records";

// The light theme takes the hue's darker shade: the lighter one falls below 3:1 on
// its tint over a white card. In the dark theme the muted surface is the card's own
// colour, so an unlisted status gets a grey tint to stay a pill.
const STATUS_STYLES: Record<string, string> = {
  production: "bg-emerald-500/20 text-emerald-700 dark:text-emerald-400",
  online: "bg-emerald-500/20 text-emerald-700 dark:text-emerald-400",
  offline: "bg-red-500/20 text-red-700 dark:text-red-400",
  maintenance: "bg-yellow-500/20 text-yellow-700 dark:text-yellow-400",
};
const NEUTRAL_STYLE = "bg-muted text-muted-foreground dark:bg-gray-500/20";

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
