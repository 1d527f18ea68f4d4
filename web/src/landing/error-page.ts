// The error page's animation: the embedded player, given its animation only once it knows its
// embedded WebAssembly file, so nothing is fetched from another host. The player element stands
// in the page's markup; defined while in the document it would start its player at once, before
// the player is told the embedded file, and fetch the WebAssembly from the package's default
// host (which the policy refuses, leaving the animation dead). So it waits outside the document
// until the player is ready; its click handler stays on it.
import { loadAnimationPlayer } from '../ui/animation-player';

const player = document.getElementById('lottie_player');
const parent = player?.parentNode ?? null;
const next = player?.nextSibling ?? null;
player?.remove();

void loadAnimationPlayer().then(() => {
  if (!player || !parent) return;
  player.setAttribute('src', '/animations/error.lottie');
  parent.insertBefore(player, next);
});
