import { useState } from "react";
import { ChevronDown, ChevronRight, Factory, TriangleAlert } from "./icons";
import { spriteIcon } from "./sprite";
import type { Plant } from "../floor/records";
import { LineNavGroup } from "./LineNavGroup";
import { PLANT_OPEN_LIMIT, isDrifted, lineMachines, plantMachines, startsOpen } from "./navTree";

export interface PlantNavGroupProps {
  plant: Plant;
  activeMachineId: string | undefined;
  hasDriftSet: ReadonlySet<string>;
}

const ChevronDownIcon = spriteIcon(ChevronDown);
const ChevronRightIcon = spriteIcon(ChevronRight);
const FactoryIcon = spriteIcon(Factory);
const AlertIcon = spriteIcon(TriangleAlert);

export function PlantNavGroup({ plant, activeMachineId, hasDriftSet }: PlantNavGroupProps) {
  const machines = plantMachines(plant);
  const [open, setOpen] = useState(() => startsOpen(machines, PLANT_OPEN_LIMIT, activeMachineId));
  const drifted = isDrifted(machines, hasDriftSet);

  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className="flex w-full items-center gap-1.5 rounded-md px-2 py-1.5 text-sm text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground"
      >
        {open ? <ChevronDownIcon className="h-3 w-3 shrink-0" /> : <ChevronRightIcon className="h-3 w-3 shrink-0" />}
        <FactoryIcon className="h-3.5 w-3.5 shrink-0" />
        <span className="truncate font-medium">{plant.code}</span>
        {drifted ? (
          <AlertIcon data-mark="drift" className="ml-auto h-3 w-3 shrink-0 text-red-500" />
        ) : (
          <span className="ml-auto text-[10px] text-muted-foreground/60">{machines.length}</span>
        )}
      </button>
      {/* Kept mounted while closed so that the lines keep their own open flags. */}
      <div hidden={!open} className="ml-3 border-l border-border pl-1">
        {plant.lines
          .filter((line) => lineMachines(line).length > 0)
          .map((line) => (
            <LineNavGroup key={line.id} line={line} activeMachineId={activeMachineId} hasDriftSet={hasDriftSet} />
          ))}
      </div>
    </div>
  );
}
