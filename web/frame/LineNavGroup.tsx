import { Minus, TriangleAlert } from "../ui/icons";
import { useLinkClicks } from "../ui/linkClicks";
import { spriteIcon } from "../ui/sprite";
import type { Line } from "../service/records";
import { NavGroup } from "./NavGroup";
import { StatusDot } from "./StatusDot";
import { lineMachines } from "../floor/plants";
import { LINE_OPEN_LIMIT, isDrifted, startsOpen } from "./navTree";

export interface LineNavGroupProps {
  line: Line;
  activeMachineId: string | undefined;
  driftedIds: ReadonlySet<string>;
}

const TickIcon = spriteIcon(Minus);
const AlertIcon = spriteIcon(TriangleAlert);

export function LineNavGroup({ line, activeMachineId, driftedIds }: LineNavGroupProps) {
  const machines = lineMachines(line);
  const drifted = isDrifted(machines, driftedIds);
  const onLinkClick = useLinkClicks();

  return (
    <NavGroup
      startsOpen={() => startsOpen(machines, LINE_OPEN_LIMIT, activeMachineId)}
      headerClassName="flex w-full items-center gap-1.5 rounded-md px-2 py-1 text-xs text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground"
      chevronClassName="h-2.5 w-2.5 shrink-0"
      header={
        <>
          <TickIcon className="h-2.5 w-2.5 shrink-0 rotate-90 opacity-30" />
          <span className="truncate font-medium">{line.code}</span>
          {drifted && <AlertIcon data-mark="drift" className="ml-auto h-2.5 w-2.5 shrink-0 text-red-500" />}
        </>
      }
      entriesClassName="ml-3 space-y-0.5 border-l border-border/60 pl-2"
      onEntriesClick={onLinkClick}
    >
      {machines.map((machine) => {
        const active = machine.id === activeMachineId;
        return (
          <a
            key={machine.id}
            href={`/machines/${encodeURIComponent(machine.id)}`}
            aria-current={active ? "page" : undefined}
            className={`flex items-center gap-2 rounded-md px-2 py-1 text-xs transition-colors ${
              active
                ? "bg-primary/10 font-medium text-primary"
                : "text-muted-foreground hover:bg-accent hover:text-accent-foreground"
            }`}
          >
            <StatusDot status={machine.status} />
            <span className="flex-1 truncate">{machine.name}</span>
            {driftedIds.has(machine.id) && (
              <span className="rounded-sm bg-red-500/10 px-1 text-[8px] font-bold uppercase tracking-wide text-red-500">
                drift
              </span>
            )}
          </a>
        );
      })}
    </NavGroup>
  );
}
