// Form parts: a labelled field around a control, a text input and a select of
// options. Their look comes from a named look; the caller gives only layout.
import type { InputHTMLAttributes, ReactNode } from "react";

const CONTROL_LOOKS = {
  // The dialogs' selects and text areas.
  dialog: "w-full rounded-md border border-input bg-background px-3 py-2 text-sm focus:outline-none focus:ring-2 focus:ring-ring",
  // Fields whose border takes the primary colour on focus.
  outlined: "w-full rounded-md border border-border bg-background px-3 py-2 text-sm outline-none focus:border-primary",
  // The sign-in form's fields, and its smaller server address.
  signIn: "w-full rounded-md border border-input bg-background px-3 py-2 placeholder:text-muted-foreground focus:ring-2 focus:ring-ring text-sm",
  signInSmall: "w-full rounded-md border border-input bg-background px-3 py-2 placeholder:text-muted-foreground focus:ring-2 focus:ring-ring text-xs",
} as const;

// What a select adds to a look: outlined selects draw no arrow of the platform's own.
const SELECT_EXTRA: Partial<Record<ControlLook, string>> = {
  outlined: "appearance-none [color-scheme:dark]",
};

export type ControlLook = keyof typeof CONTROL_LOOKS;

export function controlClass(look: ControlLook): string {
  return CONTROL_LOOKS[look];
}

const LABEL_LOOKS = {
  dialog: { frame: undefined, label: "mb-1 block text-sm font-medium" },
  signIn: { frame: "space-y-1", label: "text-sm font-medium text-card-foreground" },
} as const;

export type LabelLook = keyof typeof LABEL_LOOKS;

export interface FieldFrameProps {
  // The id of the control the label names.
  id: string;
  label: ReactNode;
  labelLook?: LabelLook;
  // Layout of the field as a whole, such as its margin.
  className?: string;
}

export function Field({ id, label, labelLook = "dialog", className, children }: FieldFrameProps & { children: ReactNode }) {
  const look = LABEL_LOOKS[labelLook];
  const frame = [look.frame, className].filter(Boolean).join(" ") || undefined;
  return (
    <div className={frame}>
      <label htmlFor={id} className={look.label}>
        {label}
      </label>
      {children}
    </div>
  );
}

export type InputFieldProps = FieldFrameProps &
  Omit<InputHTMLAttributes<HTMLInputElement>, "id" | "className" | "onChange"> & {
    look: ControlLook;
    onValue: (value: string) => void;
  };

export function InputField({ id, label, labelLook, className, look, onValue, ...input }: InputFieldProps) {
  return (
    <Field id={id} label={label} labelLook={labelLook} className={className}>
      <input id={id} {...input} onChange={(event) => onValue(event.target.value)} className={controlClass(look)} />
    </Field>
  );
}

export interface SelectProps {
  id: string;
  value: string;
  onValue: (value: string) => void;
  // The first option, standing for no choice.
  placeholder?: string;
  options: readonly { value: string; label: string }[];
  look: ControlLook;
}

export function Select({ id, value, onValue, placeholder, options, look }: SelectProps) {
  const extra = SELECT_EXTRA[look];
  return (
    <select id={id} value={value} onChange={(event) => onValue(event.target.value)} className={extra ? `${controlClass(look)} ${extra}` : controlClass(look)}>
      {placeholder !== undefined && <option value="">{placeholder}</option>}
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
