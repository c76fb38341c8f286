import type { MouseEvent } from "react";
import { useNavigate } from "react-router";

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
