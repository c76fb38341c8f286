import { Fragment } from "react";
import { Link } from "react-router";
import { ChevronRight } from "./icons";

export interface BreadcrumbItem {
  label: string;
  to?: string;
}

export function Breadcrumbs({ items }: { items: readonly BreadcrumbItem[] }) {
  return (
    // A narrow window breaks the trail between entries, never inside one.
    <nav aria-label="Breadcrumb" className="flex flex-wrap items-center gap-1 text-sm text-muted-foreground">
      {items.map((item, index) => {
        const last = index === items.length - 1;
        let content;
        if (last) {
          // The current page: never a link, even when the caller gave a path.
          content = <span className="whitespace-nowrap font-medium text-foreground">{item.label}</span>;
        } else if (item.to !== undefined) {
          content = (
            <Link to={item.to} className="whitespace-nowrap transition-colors hover:text-foreground">
              {item.label}
            </Link>
          );
        } else {
          content = <span className="whitespace-nowrap">{item.label}</span>;
        }
        return (
          <Fragment key={index}>
            {index > 0 && <ChevronRight className="h-3.5 w-3.5 shrink-0" />}
            {content}
          </Fragment>
        );
      })}
    </nav>
  );
}
