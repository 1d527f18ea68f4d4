// A form control under its label, the label wrapping both so a click on its text reaches the
// control. The pages give the label's box and its text their own look.
import type { JSX, ParentProps } from 'solid-js';

export interface LabelledFieldProps {
  label: JSX.Element;
  /** The label's classes. */
  class?: string;
  /** The classes of the label's text. */
  textClass?: string;
}

export function LabelledField(props: ParentProps<LabelledFieldProps>) {
  return (
    <label class={props.class ?? 'form-control'}>
      <span class={props.textClass ?? 'label-text'}>{props.label}</span>
      {props.children}
    </label>
  );
}
