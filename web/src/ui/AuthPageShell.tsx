// The page frame of the sign-in, sign-up and recovery pages and of the share lists: a centred,
// vertically scrolling column over the landing background.
import type { JSX } from 'solid-js';

export function AuthPageShell(props: { children?: JSX.Element; class?: string }) {
  return (
    <div
      class={`page-enter home-image-container flex flex-1 flex-col items-center justify-center overflow-y-auto overflow-x-hidden bg-base-100 p-4 text-base-content ${
        props.class ?? ''
      }`}
      style={{ 'padding-bottom': 'calc(1rem + env(safe-area-inset-bottom))' }}
      data-auth-page-shell
    >
      {props.children}
    </div>
  );
}
