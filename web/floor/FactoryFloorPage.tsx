import { useEffect, useMemo, useState } from "react";
import { CircleCheck, Cpu, Download, Factory, HardDrive, TriangleAlert } from "../ui/icons";
import { Button } from "../ui/Button";
import { useDrawnCount } from "../ui/progressive";
import { api } from "../service/api";
import { messageOf } from "../service/messageOf";
import { ImportProjectDialog } from "./ImportProjectDialog";
import { PlantSection } from "./PlantSection";
import { driftedMachineIds, flattenMachines, plantMachines } from "./plants";
import type { Machine, Plant } from "../service/records";

// The machine list carries the drift marks; the floor keeps them fresh while shown
// (the sidebar shares the cache entry and follows).
export const MACHINE_LIST_REFRESH_MS = 30_000;

// A full-width button of an icon and a label, centred.
const WIDE_ROW = "flex w-full items-center justify-center gap-2";

const DRIFT_BOX = "border-red-500/30 bg-red-500/5";

function Tile({
  icon,
  value,
  label,
  boxClass,
  valueClass = "",
}: {
  icon: React.ReactNode;
  value: number;
  label: string;
  boxClass: string;
  valueClass?: string;
}) {
  return (
    <div data-testid={`tile-${label}`} className={`rounded-lg border p-3 ${boxClass}`}>
      <div className="flex items-center gap-2">
        {icon}
        <span className={`text-2xl font-bold tabular-nums ${valueClass}`}>{value}</span>
      </div>
      <div className="mt-1 text-[11px] uppercase tracking-wider text-muted-foreground">{label}</div>
    </div>
  );
}

export function FactoryFloorPage() {
  const plantsQuery = api.catalog.listPlants.useQuery();
  const machinesQuery = api.catalog.listMachines.useQuery(undefined, { refetchInterval: MACHINE_LIST_REFRESH_MS });
  const utils = api.useUtils();
  const demo = api.catalog.importDemoData.useMutation({
    onSuccess: () => {
      void utils.catalog.listPlants.invalidate();
      void utils.catalog.listMachines.invalidate();
    },
  });
  const [importOpen, setImportOpen] = useState(false);

  useEffect(() => {
    document.title = "Factory Floor — harbourFox";
  }, []);

  const plants = plantsQuery.data as Plant[] | undefined;
  const machineList = machinesQuery.data as Machine[] | undefined;
  const driftedIds = useMemo(() => driftedMachineIds(machineList), [machineList]);
  const allMachines = useMemo(() => flattenMachines(plants), [plants]);
  const drawn = useDrawnCount(allMachines.length);

  if (plantsQuery.isPending && plants === undefined) {
    return <div className="flex h-full items-center justify-center text-muted-foreground">Loading machines...</div>;
  }

  // A failed plant list is not an empty catalogue: offering demo data there would
  // invite it into what may be a live service.
  if (plantsQuery.isError && plants === undefined) {
    return (
      <div role="alert" className="flex h-full items-center justify-center text-sm text-red-600 dark:text-red-400">
        {messageOf(plantsQuery.error)}
      </div>
    );
  }

  const driftCount = allMachines.filter((m) => driftedIds.has(m.id)).length;
  // Cards are drawn plant after plant, as many as the slices so far allow.
  let drawnBefore = 0;
  const drifting = driftCount > 0;

  return (
    <div className="space-y-6">
      <div>
        <h1 className="text-2xl font-bold">Factory Floor</h1>
        <p className="text-sm text-muted-foreground">
          {`${allMachines.length} machines across ${plants?.length ?? 0} plants`}
        </p>
      </div>

      {allMachines.length > 0 && drifting && (
        <div data-testid="drift-banner" className={`flex items-center gap-3 rounded-lg border px-4 py-3 ${DRIFT_BOX}`}>
          <TriangleAlert className="h-4 w-4 shrink-0 text-red-500" />
          <span className="text-sm font-medium text-red-600 dark:text-red-400">
            {`${driftCount} machine${driftCount === 1 ? "" : "s"} with unacknowledged drift`}
          </span>
          <span className="ml-auto text-xs text-muted-foreground">Open a machine to acknowledge</span>
        </div>
      )}

      {allMachines.length > 0 && (
        <div className="grid grid-cols-3 gap-3">
          <Tile
            icon={<Factory className="h-4 w-4 text-primary" />}
            value={allMachines.length}
            label="Machines"
            boxClass="border-border bg-card"
          />
          <Tile
            icon={<TriangleAlert className={`h-4 w-4 ${drifting ? "text-red-500" : "text-muted-foreground"}`} />}
            value={driftCount}
            label="Drifted"
            boxClass={drifting ? DRIFT_BOX : "border-border bg-card"}
            valueClass={drifting ? "text-red-600 dark:text-red-400" : ""}
          />
          <Tile
            icon={<CircleCheck className="h-4 w-4 text-emerald-500" />}
            value={allMachines.length - driftCount}
            label="Clean"
            boxClass="border-border bg-card"
            valueClass="text-emerald-600 dark:text-emerald-400"
          />
        </div>
      )}

      {(plants ?? []).map((plant) => {
        const limit = Math.max(0, drawn - drawnBefore);
        // A running count over a synchronous map within this one render.
        // eslint-disable-next-line react-hooks/immutability
        drawnBefore += plantMachines(plant).length;
        return <PlantSection key={plant.id} plant={plant} driftedIds={driftedIds} limit={limit} />;
      })}

      {allMachines.length === 0 && (
        <div className="mx-auto max-w-md rounded-lg border border-border bg-card p-8 text-center">
          <Cpu className="mx-auto h-12 w-12 text-muted-foreground/50" />
          <h2 className="mt-4 text-lg font-semibold">No machines yet</h2>
          <p className="mt-2 text-sm text-muted-foreground">
            Pull the demo dataset or import a project folder from your local PLC/HMI environment.
          </p>
          <div className="mt-6 flex flex-col gap-2">
            <Button strong disabled={demo.isPending} onClick={() => demo.mutate(undefined)} className={WIDE_ROW}>
              <Download className="h-4 w-4" />
              {demo.isPending ? "Importing..." : "Pull Demo Data"}
            </Button>
            <Button variant="outline" strong onClick={() => setImportOpen(true)} className={WIDE_ROW}>
              <HardDrive className="h-4 w-4" />
              Import Project Folder
            </Button>
          </div>
          {demo.isError && <p className="mt-3 text-sm text-red-600 dark:text-red-400">{messageOf(demo.error)}</p>}
        </div>
      )}

      <ImportProjectDialog open={importOpen} onOpenChange={setImportOpen} />
    </div>
  );
}
