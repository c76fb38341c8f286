import { render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { Archive, CircleCheck, Cpu, RotateCcw, Wifi } from "./icons";
import { Breadcrumbs } from "./Breadcrumbs";
import { COMMIT_KIND_FILTERS, commitKindStyle } from "./commitKind";
import { IconSprite, spriteIcon } from "./sprite";
import * as icons from "./icons";
import { timeAgo } from "./timeAgo";

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

describe("timeAgo", () => {
  const now = Date.UTC(2026, 5, 1, 12, 0, 0);

  it.each([
    [59 * SECOND, "just now"],
    [60 * SECOND, "1m ago"],
    [59 * MINUTE + 59 * SECOND, "59m ago"],
    [23 * HOUR + 59 * MINUTE, "23h ago"],
    [24 * HOUR, "1d ago"],
    [29 * DAY, "29d ago"],
    [30 * DAY, "1mo ago"],
    [359 * DAY, "11mo ago"],
    [360 * DAY, "1y ago"],
    [365 * DAY, "1y ago"],
    [720 * DAY, "2y ago"],
    [0, "just now"],
    [-10 * MINUTE, "just now"],
  ])("%i ms ago reads %s", (ago, text) => {
    expect(timeAgo(new Date(now - ago), now)).toBe(text);
  });

  it("takes ISO texts and millisecond counts for the same moment", () => {
    const moment = now - 5 * MINUTE;
    expect(timeAgo(new Date(moment).toISOString(), now)).toBe("5m ago");
    expect(timeAgo(moment, now)).toBe("5m ago");
  });

  it("reads the current clock when no moment of reference is given", () => {
    vi.useFakeTimers();
    vi.setSystemTime(now);
    try {
      expect(timeAgo(now - 3 * HOUR)).toBe("3h ago");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("commitKindStyle", () => {
  it("gives the known kind's look", () => {
    expect(commitKindStyle("restore")).toMatchObject({
      color: "text-purple-700 dark:text-purple-400",
      bg: "bg-purple-500/20",
      label: "Restore",
      Icon: RotateCcw,
    });
    expect(commitKindStyle("baseline")).toMatchObject({ label: "Baseline", Icon: Archive });
    expect(commitKindStyle("auto_backup_drift").label).toBe("Drift Detected");
  });

  it.each([["Restore"], ["drift"], [""], [undefined], [null], ["constructor"], ["toString"]])(
    "falls back to the grey Commit look for %j",
    (kind) => {
      expect(commitKindStyle(kind)).toMatchObject({
        color: "text-gray-600 dark:text-gray-400",
        bg: "bg-gray-500/20",
        label: "Commit",
        Icon: CircleCheck,
      });
    },
  );

  it("offers seven filter choices, All Types first, drift labelled Drift", () => {
    expect(COMMIT_KIND_FILTERS.map((f) => [f.value, f.label])).toEqual([
      ["", "All Types"],
      ["baseline", "Baseline"],
      ["manual", "Manual"],
      ["auto_backup", "Auto Backup"],
      ["auto_backup_drift", "Drift"],
      ["restore", "Restore"],
      ["migration", "Migration"],
    ]);
  });
});

describe("Breadcrumbs", () => {
  const chevrons = (container: HTMLElement) => container.querySelectorAll("svg").length;

  it("shows a single item emphasised, without chevron or link, even with a path", () => {
    const { container } = render(
      <MemoryRouter>
        <Breadcrumbs items={[{ label: "Factory Floor", to: "/dashboard" }]} />
      </MemoryRouter>,
    );
    expect(chevrons(container)).toBe(0);
    expect(screen.queryByRole("link")).toBeNull();
    expect(screen.getByText("Factory Floor").className).toContain("font-medium");
  });

  it("links items with a path, leaves a middle item without one as plain text", () => {
    const { container } = render(
      <MemoryRouter>
        <Breadcrumbs items={[{ label: "Factory Floor", to: "/dashboard" }, { label: "Line 4" }, { label: "Press 7" }]} />
      </MemoryRouter>,
    );
    expect(chevrons(container)).toBe(2);
    expect(screen.getAllByRole("link").map((a) => a.getAttribute("href"))).toEqual(["/dashboard"]);
    expect(screen.getByText("Line 4").tagName).toBe("SPAN");
    expect(screen.getByText("Line 4").className).not.toContain("font-medium");
  });

  it("shows an empty row for no items", () => {
    render(
      <MemoryRouter>
        <Breadcrumbs items={[]} />
      </MemoryRouter>,
    );
    expect(screen.getByRole("navigation").childElementCount).toBe(0);
  });
});

describe("icon set", () => {
  it("draws all 41 icons as line icons hidden from assistive technology", () => {
    const entries = Object.entries(icons);
    expect(entries).toHaveLength(41);
    const { container } = render(
      <>
        {entries.map(([name, Icon]) => (
          <Icon key={name} />
        ))}
      </>,
    );
    for (const svg of container.querySelectorAll("svg")) {
      expect([
        svg.getAttribute("viewBox"),
        svg.getAttribute("fill"),
        svg.getAttribute("stroke"),
        svg.getAttribute("stroke-width"),
        svg.getAttribute("stroke-linecap"),
        svg.getAttribute("stroke-linejoin"),
        svg.getAttribute("aria-hidden"),
      ]).toEqual(["0 0 24 24", "none", "currentColor", "2", "round", "round", "true"]);
    }
  });
});

describe("icon sprite", () => {
  it("turns each drawn icon into a mask image of the style sheet, painted in the text colour", () => {
    render(
      <>
        <IconSprite />
        {(() => {
          const Shown = spriteIcon(Cpu);
          return <Shown className="h-4 w-4" data-mark="x" />;
        })()}
      </>,
    );
    const css = screen.getByTestId("icon-sprite").textContent ?? "";
    expect(css).toContain("background-color:currentColor");
    const icon = document.querySelector('[data-mark="x"]') as HTMLElement;
    expect(icon.tagName).toBe("SPAN");
    expect(icon.getAttribute("aria-hidden")).toBe("true");
    const index = /hf-icon-(\d+)/.exec(icon.className)?.[1];
    const url = new RegExp(`\\.hf-icon-${index}\\{-webkit-mask-image:url\\("data:image/svg\\+xml,([^"]+)"\\)`).exec(css)?.[1];
    const drawing = decodeURIComponent(url ?? "");
    expect(drawing).toMatch(/^<svg [^>]*xmlns="http:\/\/www.w3.org\/2000\/svg"/);
    expect(drawing).toContain('stroke="currentColor"');
    expect(drawing.match(/<path/g)?.length).toBeGreaterThan(5);
    expect(spriteIcon(Wifi)).toBe(Wifi);
  });
});
