// Icons of the long lists (a card per machine, a link per machine in the tree, a
// row per commit or changed file). A line icon is up to fifteen elements each
// time it is drawn, and a reference to a shared drawing (<use>) still copies
// them into every row, where the web view styles each copy. These icons are
// drawn once, turned into images of one style sheet, and every row shows one as
// a single element painted in its text colour through the image's shape.
import { useLayoutEffect, useRef, useState, type HTMLAttributes } from "react";
import { COMMIT_KIND_STYLES, DEFAULT_COMMIT_KIND_STYLE } from "./commitKind";
import {
  Activity,
  ChevronDown,
  ChevronRight,
  Cpu,
  Eye,
  Factory,
  FilePen,
  FileText,
  Minus,
  Plus,
  TriangleAlert,
  type LucideIcon,
} from "./icons";

export type SpriteIconComponent = (props: HTMLAttributes<HTMLSpanElement> & Record<`data-${string}`, string | undefined>) => React.JSX.Element;

const SPRITE_CLASS = "hf-icon";
const sprite = new Map<LucideIcon, { index: number; Shown: SpriteIconComponent }>();

function add(Icon: LucideIcon) {
  if (sprite.has(Icon)) return;
  const index = sprite.size;
  const Shown: SpriteIconComponent = ({ className, ...props }) => (
    <span aria-hidden="true" {...props} className={`${SPRITE_CLASS} ${SPRITE_CLASS}-${index} ${className ?? ""}`} />
  );
  sprite.set(Icon, { index, Shown });
}

[Activity, ChevronDown, ChevronRight, Cpu, Eye, Factory, FilePen, FileText, Minus, Plus, TriangleAlert].forEach(add);
Object.values(COMMIT_KIND_STYLES).forEach((style) => add(style.Icon));
add(DEFAULT_COMMIT_KIND_STYLE.Icon);

// The one-element form of an icon of the sprite; any other icon is drawn in full.
export function spriteIcon(Icon: LucideIcon): SpriteIconComponent | LucideIcon {
  return sprite.get(Icon)?.Shown ?? Icon;
}

// The style sheet of the sprite's icons: each drawing as an image, used as the
// mask of an element whose background is the current text colour.
function spriteStyleSheet(drawings: readonly SVGSVGElement[]): string {
  const serializer = new XMLSerializer();
  const mask = (url: string) => `-webkit-mask-image:${url};mask-image:${url}`;
  let css =
    `.${SPRITE_CLASS}{display:block;vertical-align:middle;background-color:currentColor;` +
    "-webkit-mask-size:100% 100%;mask-size:100% 100%;-webkit-mask-repeat:no-repeat;mask-repeat:no-repeat}";
  drawings.forEach((svg, index) => {
    const url = `url("data:image/svg+xml,${encodeURIComponent(serializer.serializeToString(svg))}")`;
    css += `.${SPRITE_CLASS}-${index}{${mask(url)}}`;
  });
  return css;
}

// Placed once by the layout: draws the icons out of sight, then keeps only their style sheet.
export function IconSprite() {
  const drawn = useRef<HTMLDivElement>(null);
  const [css, setCss] = useState("");
  useLayoutEffect(() => {
    if (!drawn.current) return;
    setCss(spriteStyleSheet([...drawn.current.querySelectorAll<SVGSVGElement>(":scope > svg")]));
  }, []);
  if (css) return <style data-testid="icon-sprite">{css}</style>;
  return (
    <div ref={drawn} hidden>
      {[...sprite.keys()].map((Icon, index) => (
        <Icon key={index} />
      ))}
    </div>
  );
}
