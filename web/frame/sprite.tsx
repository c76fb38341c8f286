// Icons of the long lists (a card per machine, a link per machine in the tree, a
// row per commit or changed file). A line icon is up to fifteen elements each
// time it is drawn; these are drawn once into a hidden sprite that the layout
// holds, and every row refers to them with two elements.
import type { MouseEvent, SVGProps } from "react";
import { useNavigate } from "react-router";
import type { LucideIcon } from "lucide-react";
import { COMMIT_KIND_STYLES, DEFAULT_COMMIT_KIND_STYLE } from "./commitKind";
import {
  Activity,
  ChevronDown,
  ChevronRight,
  Cpu,
  Eye,
  Factory,
  FilePen,
  Minus,
  Plus,
  TriangleAlert,
} from "./icons";

export type SpriteIconComponent = (props: SVGProps<SVGSVGElement>) => React.JSX.Element;

const SPRITE_ID_PREFIX = "hf-icon-";
const sprite = new Map<LucideIcon, { id: string; Referenced: SpriteIconComponent }>();

function add(Icon: LucideIcon) {
  if (sprite.has(Icon)) return;
  const id = `${SPRITE_ID_PREFIX}${sprite.size}`;
  // Same attributes as the icon set's own drawing, so both look and read alike.
  const Referenced: SpriteIconComponent = (props) => (
    <svg viewBox="0 0 24 24" fill="none" aria-hidden="true" {...props}>
      <use href={`#${id}`} />
    </svg>
  );
  sprite.set(Icon, { id, Referenced });
}

[Activity, ChevronDown, ChevronRight, Cpu, Eye, Factory, FilePen, Minus, Plus, TriangleAlert].forEach(add);
Object.values(COMMIT_KIND_STYLES).forEach((style) => add(style.Icon));
add(DEFAULT_COMMIT_KIND_STYLE.Icon);

// The referring form of an icon of the sprite; any other icon is drawn in full.
export function spriteIcon(Icon: LucideIcon): SpriteIconComponent | LucideIcon {
  return sprite.get(Icon)?.Referenced ?? Icon;
}

// Drawn once by the layout; invisible and out of the flow.
export function IconSprite() {
  return (
    <svg aria-hidden="true" width="0" height="0" className="absolute overflow-hidden" data-testid="icon-sprite">
      {[...sprite].map(([Icon, { id }]) => (
        <symbol key={id} id={id} viewBox="0 0 24 24">
          <Icon />
        </symbol>
      ))}
    </svg>
  );
}

// One click handler for a list of plain links inside the document: a router link
// per row costs several hooks each, which a list of thousands feels. Clicks that
// ask for more than a plain left click are left to the web view, as a link would.
export function useLinkClicks() {
  const navigate = useNavigate();
  return (event: MouseEvent<HTMLElement>) => {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.altKey || event.ctrlKey || event.shiftKey) return;
    const anchor = (event.target as Element).closest("a[href]");
    if (!anchor || !event.currentTarget.contains(anchor) || anchor.getAttribute("target")) return;
    event.preventDefault();
    navigate(anchor.getAttribute("href") as string);
  };
}
