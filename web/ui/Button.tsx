// The buttons of the pages and dialogs. The look comes from a variant (colours,
// border, hover) and a size (padding, text size); `strong` sets the label in medium
// weight. The caller adds only layout: width, and a row of icon and label.
import type { ButtonHTMLAttributes, Ref } from "react";

const VARIANTS = {
  primary: "bg-primary text-primary-foreground hover:bg-primary/90",
  outline: "border border-border hover:bg-accent",
  // The dismissing button beside a dialog's action.
  cancel: "border border-border text-muted-foreground hover:bg-accent hover:text-accent-foreground",
  success: "bg-emerald-600 text-white hover:bg-emerald-700",
  danger: "bg-red-600 text-white hover:bg-red-700",
  warning: "bg-amber-600 text-white hover:bg-amber-700",
} as const;

const SIZES = {
  md: "px-4 py-2 text-sm",
  sm: "px-3 py-1.5 text-xs",
  // The buttons inside a table row.
  xs: "px-3 py-1 text-xs",
} as const;

export type ButtonVariant = keyof typeof VARIANTS;
export type ButtonSize = keyof typeof SIZES;

export interface ButtonLook {
  variant?: ButtonVariant;
  size?: ButtonSize;
  strong?: boolean;
  // Layout only.
  className?: string;
}

// The classes of a button's look, also for a link drawn as a button.
export function buttonClass({ variant = "primary", size = "md", strong = false, className }: ButtonLook = {}): string {
  return [className, "rounded-md", SIZES[size], strong && "font-medium", VARIANTS[variant], "disabled:opacity-50"]
    .filter(Boolean)
    .join(" ");
}

export type ButtonProps = ButtonLook & Omit<ButtonHTMLAttributes<HTMLButtonElement>, "className"> & { ref?: Ref<HTMLButtonElement> };

export function Button({ variant, size, strong, className, type = "button", ...props }: ButtonProps) {
  return <button type={type} {...props} className={buttonClass({ variant, size, strong, className })} />;
}
