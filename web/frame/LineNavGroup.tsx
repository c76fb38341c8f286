import { useState } from "react";
import { Link } from "react-router";
import { ChevronDown, ChevronRight, Minus, TriangleAlert } from "lucide-react";
import type { Line } from "../floor/records";
import { StatusDot } from "./StatusDot";
import { LINE_OPEN_LIMIT, isDrifted, lineMachines, startsOpen } from "./navTree";

export interface LineNavGroupProps {
  line: Line;
  activeMachineId: string | undefined;
  hasDriftSet: ReadonlySet<string>;
}

export function LineNavGroup({ line, activeMachineId, hasDriftSet }: LineNavGroupProps) {
  const machines = lineMachines(line);
  // Decided once; afterwards only the header flips it.
  const [open, setOpen] = useState(() => startsOpen(machines, LINE_OPEN_LIMIT, activeMachineId));
  const drifted = isDrifted(machines, hasDriftSet);

  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className="flex w-full items-center gap-1.5 rounded-md px-2 py-1 text-xs text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground"
      >
        {open ? <ChevronDown className="h-2.5 w-2.5 shrink-0" /> : <ChevronRight className="h-2.5 w-2.5 shrink-0" />}
        <Minus className="h-2.5 w-2.5 shrink-0 rotate-90 opacity-30" />
        <span className="truncate font-medium">{line.code}</span>
        {drifted && <TriangleAlert data-mark="drift" className="ml-auto h-2.5 w-2.5 shrink-0 text-red-500" />}
      </button>
      <div hidden={!open} className="ml-3 space-y-0.5 border-l border-border/60 pl-2">
        {machines.map((machine) => {
          const active = machine.id === activeMachineId;
          return (
            <Link
              key={machine.id}
              to={`/machines/${machine.id}`}
              aria-current={active ? "page" : undefined}
              className={`flex items-center gap-2 rounded-md px-2 py-1 text-xs transition-colors ${
                active
                  ? "bg-primary/10 font-medium text-primary"
                  : "text-muted-foreground hover:bg-accent hover:text-accent-foreground"
              }`}
            >
              <StatusDot status={machine.status} />
              <span className="flex-1 truncate">{machine.name}</span>
              {hasDriftSet.has(machine.id) && (
                <span className="rounded-sm bg-red-500/10 px-1 text-[8px] font-bold uppercase tracking-wide text-red-500">
                  drift
                </span>
              )}
            </Link>
          );
        })}
      </div>
    </div>
  );
}
