import { elementOnlyUniversalRules, hasUniversalPseudoRule } from "./universalRules";

describe("universal rules for elements alone", () => {
  it.each([
    ["*,:after,:before,::backdrop{box-sizing:border-box}", "*,::backdrop{box-sizing:border-box}"],
    ["@layer base{*,::after,::before,::backdrop,::file-selector-button{margin:0}}", "@layer base{*,::backdrop,::file-selector-button{margin:0}}"],
    ["@supports (x){*, :before, :after, ::backdrop {--tw-a:initial}}", "@supports (x){*,::backdrop{--tw-a:initial}}"],
    // Other rules are left as they are, pseudo-elements of a class included.
    [".a::before{content:''}*{margin:0}.b,.c:after{color:red}", ".a::before{content:''}*{margin:0}.b,.c:after{color:red}"],
    ["[data-t]::after{content:''}", "[data-t]::after{content:''}"],
  ])("%s", (css, expected) => {
    expect(elementOnlyUniversalRules(css)).toBe(expected);
    expect(hasUniversalPseudoRule(expected)).toBe(false);
  });

  it("finds a universal rule that still names a pseudo-element", () => {
    expect(hasUniversalPseudoRule("a{}*,::before{margin:0}")).toBe(true);
    expect(hasUniversalPseudoRule("*{margin:0}.x::before{content:''}")).toBe(false);
  });
});
