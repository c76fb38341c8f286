import type { MachineStatus } from "../service/records";

const STATUS_DOT_COLORS: Record<string, string> = {
  production: "bg-emerald-500",
  online: "bg-emerald-500",
  offline: "bg-red-500",
  maintenance: "bg-yellow-500",
};

// Exact, case-sensitive match; any other status, or none, is grey.
export function statusDotColor(status: MachineStatus | null | undefined): string {
  return typeof status === "string" && Object.prototype.hasOwnProperty.call(STATUS_DOT_COLORS, status)
    ? STATUS_DOT_COLORS[status]
    : "bg-gray-400";
}

export function StatusDot({ status }: { status: MachineStatus | null | undefined }) {
  return <span aria-hidden="true" className={`inline-block h-2 w-2 shrink-0 rounded-full ${statusDotColor(status)}`} />;
}
