// The animation player, loaded on first use and pointed at the embedded WebAssembly file before
// any animation starts, so it never fetches its module from the network. One load gives both
// forms: the custom elements "dotlottie-wc" and "dotlottie-worker-wc" (landing, status pictures)
// and the `DotLottie` class that draws into a canvas of our own (the upload rows' success mark).
// The package exports no path to its WebAssembly file, so it is named by its place on disk.
import wasmUrl from '../../node_modules/@lottiefiles/dotlottie-web/dist/dotlottie-player.wasm?url';

type AnimationPlayer = typeof import('@lottiefiles/dotlottie-web').DotLottie;

let loading: Promise<AnimationPlayer> | null = null;

export function loadAnimationPlayer(): Promise<AnimationPlayer> {
  loading ??= Promise.all([
    import('@lottiefiles/dotlottie-wc'),
    import('@lottiefiles/dotlottie-web'),
  ]).then(([elements, web]) => {
    elements.setWasmUrl(wasmUrl);
    web.DotLottie.setWasmUrl(wasmUrl);
    return web.DotLottie;
  });
  return loading;
}
