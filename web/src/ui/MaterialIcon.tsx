// A Material icon drawn in the markup: one 24 by 24 path filled with the current colour, hidden
// from assistive technology because the button or row around it carries the name.
export function MaterialIcon(props: { path: string; class?: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width="22"
      height="22"
      fill="currentColor"
      aria-hidden="true"
      class={props.class}
    >
      <path d={props.path} />
    </svg>
  );
}
