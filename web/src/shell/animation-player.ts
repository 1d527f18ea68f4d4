// The animation player (the custom elements "dotlottie-wc" and "dotlottie-worker-wc"), loaded
// on first use and pointed at the embedded WebAssembly file before any animation starts, so it
// never fetches its module from the network.
// The package exports no path to its WebAssembly file, so it is named by its place on disk.
import wasmUrl from '../../node_modules/@lottiefiles/dotlottie-web/dist/dotlottie-player.wasm?url';

let loading: Promise<void> | null = null;

export function loadAnimationPlayer(): Promise<void> {
  loading ??= import('@lottiefiles/dotlottie-wc').then((player) => {
    player.setWasmUrl(wasmUrl);
  });
  return loading;
}
