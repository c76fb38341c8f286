// A rule whose selector list is "*" together with "::before" or "::after" makes the
// web view resolve a style for both pseudo-elements of every element, although none
// of them has content: with the reset and the variable defaults of the utility
// framework in that form, styling a large diff took several times as long as without
// them (bench/diff/window.sh over builds with and without them shows it). The
// pseudo-elements need neither rule: nothing draws one with a border or padding, and
// custom properties reach them from their element anyway. So the built style sheet
// keeps these rules for elements alone.
import type { Plugin } from "vite";

const PSEUDO = new Set([":before", ":after", "::before", "::after"]);

// Selector lists that start with "*" (as a rule's whole prelude, minified or not).
const UNIVERSAL_LIST = /(^|[{}])(\s*\*\s*,[^{}]*)\{/g;

export function elementOnlyUniversalRules(css: string): string {
  return css.replace(UNIVERSAL_LIST, (_all, before: string, list: string) => {
    const kept = list.split(",").filter((s) => !PSEUDO.has(s.trim()));
    return `${before}${kept.map((s) => s.trim()).join(",")}{`;
  });
}

// Whether a universal rule still names ::before or ::after.
export function hasUniversalPseudoRule(css: string): boolean {
  for (const [, , list] of css.matchAll(UNIVERSAL_LIST)) {
    if (list.split(",").some((s) => PSEUDO.has(s.trim()))) return true;
  }
  return false;
}

export function elementOnlyUniversalRulesPlugin(): Plugin {
  return {
    name: "element-only-universal-rules",
    apply: "build",
    // After the utility framework has made the style sheet, before it is bundled.
    transform(code, id) {
      if (!/\.css(\?|$)/.test(id)) return null;
      const css = elementOnlyUniversalRules(code);
      if (hasUniversalPseudoRule(css)) this.error(`${id}: a universal rule still names ::before or ::after`);
      return { code: css, map: null };
    },
  };
}
