// A foldable group of the machine tree: a header button that flips it open and
// shut, and its entries below, kept mounted while shut so that nested groups keep
// their own open flags. Plants and lines differ in size, so their classes come
// from the caller.
import { useState, type MouseEvent, type ReactNode } from "react";
import { ChevronDown, ChevronRight } from "../ui/icons";
import { spriteIcon } from "../ui/sprite";

const ChevronDownIcon = spriteIcon(ChevronDown);
const ChevronRightIcon = spriteIcon(ChevronRight);

export interface NavGroupProps {
  // Decided once; afterwards only the header flips it.
  startsOpen: () => boolean;
  headerClassName: string;
  chevronClassName: string;
  // What follows the chevron in the header: the group's icon, name and marks.
  header: ReactNode;
  entriesClassName: string;
  onEntriesClick?: (event: MouseEvent<HTMLElement>) => void;
  children: ReactNode;
}

export function NavGroup({ startsOpen, headerClassName, chevronClassName, header, entriesClassName, onEntriesClick, children }: NavGroupProps) {
  const [open, setOpen] = useState(startsOpen);
  return (
    <div>
      <button type="button" aria-expanded={open} onClick={() => setOpen((value) => !value)} className={headerClassName}>
        {open ? <ChevronDownIcon className={chevronClassName} /> : <ChevronRightIcon className={chevronClassName} />}
        {header}
      </button>
      <div hidden={!open} className={entriesClassName} onClick={onEntriesClick}>
        {children}
      </div>
    </div>
  );
}
