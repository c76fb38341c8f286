import { Factory, TriangleAlert } from "../ui/icons";
import { spriteIcon } from "../ui/sprite";
import type { Plant } from "../service/records";
import { LineNavGroup } from "./LineNavGroup";
import { NavGroup } from "./NavGroup";
import { lineMachines, plantMachines } from "../floor/plants";
import { PLANT_OPEN_LIMIT, isDrifted, startsOpen } from "./navTree";

export interface PlantNavGroupProps {
  plant: Plant;
  activeMachineId: string | undefined;
  driftedIds: ReadonlySet<string>;
}

const FactoryIcon = spriteIcon(Factory);
const AlertIcon = spriteIcon(TriangleAlert);

export function PlantNavGroup({ plant, activeMachineId, driftedIds }: PlantNavGroupProps) {
  const machines = plantMachines(plant);
  const drifted = isDrifted(machines, driftedIds);

  return (
    <NavGroup
      startsOpen={() => startsOpen(machines, PLANT_OPEN_LIMIT, activeMachineId)}
      headerClassName="flex w-full items-center gap-1.5 rounded-md px-2 py-1.5 text-sm text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground"
      chevronClassName="h-3 w-3 shrink-0"
      header={
        <>
          <FactoryIcon className="h-3.5 w-3.5 shrink-0" />
          <span className="truncate font-medium">{plant.code}</span>
          {drifted ? (
            <AlertIcon data-mark="drift" className="ml-auto h-3 w-3 shrink-0 text-red-500" />
          ) : (
            <span className="ml-auto text-[10px] text-muted-foreground/60">{machines.length}</span>
          )}
        </>
      }
      entriesClassName="ml-3 border-l border-border pl-1"
    >
      {plant.lines
        .filter((line) => lineMachines(line).length > 0)
        .map((line) => (
          <LineNavGroup key={line.id} line={line} activeMachineId={activeMachineId} driftedIds={driftedIds} />
        ))}
    </NavGroup>
  );
}
