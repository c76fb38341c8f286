// Form parts: a labelled field around a control, a text input and a select of
// options. The looks differ from form to form, so the classes come from the caller.
import type { InputHTMLAttributes, ReactNode } from "react";

// The control look of the dialogs' selects and text areas.
export const CONTROL_CLASS =
  "w-full rounded-md border border-input bg-background px-3 py-2 text-sm focus:outline-none focus:ring-2 focus:ring-ring";

const LABEL_CLASS = "mb-1 block text-sm font-medium";

export interface FieldFrameProps {
  // The id of the control the label names.
  id: string;
  label: ReactNode;
  className?: string;
  labelClassName?: string;
}

export function Field({ id, label, className, labelClassName = LABEL_CLASS, children }: FieldFrameProps & { children: ReactNode }) {
  return (
    <div className={className}>
      <label htmlFor={id} className={labelClassName}>
        {label}
      </label>
      {children}
    </div>
  );
}

export type InputFieldProps = FieldFrameProps &
  Omit<InputHTMLAttributes<HTMLInputElement>, "id" | "className" | "onChange"> & {
    inputClassName: string;
    onValue: (value: string) => void;
  };

export function InputField({ id, label, className, labelClassName, inputClassName, onValue, ...input }: InputFieldProps) {
  return (
    <Field id={id} label={label} className={className} labelClassName={labelClassName}>
      <input id={id} {...input} onChange={(event) => onValue(event.target.value)} className={inputClassName} />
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
  className: string;
}

export function Select({ id, value, onValue, placeholder, options, className }: SelectProps) {
  return (
    <select id={id} value={value} onChange={(event) => onValue(event.target.value)} className={className}>
      {placeholder !== undefined && <option value="">{placeholder}</option>}
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
