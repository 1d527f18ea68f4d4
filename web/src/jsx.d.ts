// The attributes the pages set through Solid's bool: namespace (present while true).
import 'solid-js';

declare module 'solid-js' {
  namespace JSX {
    interface ExplicitBoolAttributes {
      /** A floating button shows its label: the hint of a transfer that starts. */
      extended: boolean;
    }
  }
}
