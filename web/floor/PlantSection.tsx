import { memo } from "react";
import { Activity, Cpu, Factory } from "../ui/icons";
import { useLinkClicks } from "../ui/linkClicks";
import { spriteIcon } from "../ui/sprite";
import { MachineStatusBadge } from "./MachineStatusBadge";
import { plantMachines } from "./plants";
import type { Machine, Plant } from "../service/records";

interface PlantSectionProps {
  plant: Plant;
  driftedIds: ReadonlySet<string>;
  // How many of the plant's cards to draw yet; all when absent.
  limit?: number;
}

const CpuIcon = spriteIcon(Cpu);
const ActivityIcon = spriteIcon(Activity);

// A plant may hold thousands of machines, every one a card: each card is kept to a
// few elements, and is drawn again only when its machine or its drift mark changes.
const MachineCard = memo(function MachineCard({ machine, drifted }: { machine: Machine; drifted: boolean }) {
  return (
    <a
      href={`/machines/${encodeURIComponent(machine.id)}`}
      data-testid="machine-card"
      data-drifted={drifted ? "true" : undefined}
      className={`block rounded-lg border p-4 transition-colors hover:border-primary/50 [contain-intrinsic-size:auto_98px] [content-visibility:auto] ${
        drifted ? "border-red-500/30 bg-red-500/5" : "border-border bg-card"
      }`}
    >
      <div className="flex items-center gap-2">
        <CpuIcon className={`h-4 w-4 shrink-0 ${drifted ? "text-red-500" : "text-primary"}`} />
        <span className="min-w-0 flex-1 truncate text-sm font-semibold">{machine.name}</span>
        {drifted ? (
          <span className="shrink-0 rounded-full bg-red-500/10 px-1.5 py-0.5 text-[9px] font-bold uppercase text-red-600 dark:text-red-400">
            Drift
          </span>
        ) : (
          <MachineStatusBadge status={machine.status} />
        )}
      </div>
      <div className="mt-1 text-xs text-muted-foreground">{machine.code}</div>
      <div className="mt-2 flex items-center gap-1 text-xs text-muted-foreground">
        <ActivityIcon className="h-3 w-3 shrink-0" />
        {`${machine.devices?.length ?? 0} devices`}
      </div>
      {drifted && (
        <div className="mt-2 text-xs font-medium text-red-600 dark:text-red-400">
          Drift detected — needs acknowledgement
        </div>
      )}
    </a>
  );
});

export function PlantSection({ plant, driftedIds, limit }: PlantSectionProps) {
  const onLinkClick = useLinkClicks();
  const machines = plantMachines(plant);
  if (machines.length === 0) return null;
  return (
    <section data-testid="plant-section">
      <div className="mb-3 flex items-center gap-2">
        <Factory className="h-4 w-4 text-primary" />
        <h2 className="text-sm font-semibold">{`${plant.code} — ${plant.name}`}</h2>
        <span className="text-xs text-muted-foreground">{`${plant.country} · ${machines.length} machines`}</span>
      </div>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3" onClick={onLinkClick}>
        {(limit === undefined ? machines : machines.slice(0, limit)).map((machine) => (
          <MachineCard key={machine.id} machine={machine} drifted={driftedIds.has(machine.id)} />
        ))}
      </div>
    </section>
  );
}
