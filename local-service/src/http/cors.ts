// CORS for pages that call the stand-in from a web view or browser: the shell's page origin and
// the configured browser-mode origins. Other origins get no CORS headers at all, so a browser
// refuses them.
export function allowedOrigin(
  origins: readonly string[],
  origin: string | undefined,
): string | undefined {
  return origin !== undefined && origins.includes(origin) ? origin : undefined;
}
