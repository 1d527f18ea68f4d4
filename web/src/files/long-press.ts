// A 500 ms press (primary mouse button or touch) toggles the selection; the click that ends such
// a press does nothing else. Moving, lifting or leaving before 500 ms cancels it.
export const LONG_PRESS_MS = 500;

export function longPress(onLongPress: () => void) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let fired = false;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const start = (event: PointerEvent) => {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    fired = false;
    cancel();
    timer = setTimeout(() => {
      timer = null;
      fired = true;
      onLongPress();
      navigator.vibrate?.(50);
    }, LONG_PRESS_MS);
  };
  return {
    handlers: {
      onPointerDown: start,
      onPointerUp: cancel,
      onPointerLeave: cancel,
      onPointerMove: (event: PointerEvent) => {
        if (event.pointerType === 'touch') cancel();
      },
      onContextMenu: (event: MouseEvent) => event.preventDefault(),
    },
    /** True once for the click that ended a long press. */
    consumeClick(): boolean {
      const was = fired;
      fired = false;
      return was;
    },
  };
}
