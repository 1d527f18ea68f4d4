// The error page's animation: the embedded player, given its animation only once it knows its
// embedded WebAssembly file, so nothing is fetched from another host.
import { loadAnimationPlayer } from '../shell/animation-player';

void loadAnimationPlayer().then(() => {
  document.getElementById('lottie_player')?.setAttribute('src', '/animations/error.lottie');
});
