// The animation player's custom element, as the pages write it.
import 'solid-js';

declare module 'solid-js' {
  namespace JSX {
    interface IntrinsicElements {
      'dotlottie-wc': JSX.HTMLAttributes<HTMLElement> & {
        src?: string;
        autoplay?: boolean | string;
        loop?: boolean | string;
        background?: string;
        speed?: string | number;
      };
    }
  }
}
