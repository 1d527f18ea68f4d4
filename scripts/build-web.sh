#!/usr/bin/env bash
# Builds the web application (type check, then the Vite build into web/dist) for a profile, unless
# web/dist is, untouched, the build of exactly these inputs: the files under web/ (but dist and
# node_modules), the installed packages (their install stamp), the profile's settings and the
# profile's name. What the inputs and the output were (names, sizes, times) is kept in
# build/web-built-from; any difference, a file that appeared or went included, builds again.
set -euo pipefail
cd "$(dirname "$0")/.."
PROFILE=${PROFILE:-local}
record=build/web-built-from

inputs() {
  echo "profile $PROFILE"
  find web -path web/dist -prune -o -path web/node_modules -prune -o -type f -printf '%p %s %T@\n'
  find "native/config/profiles/$PROFILE.json" web/node_modules/.install-stamp \
    -printf '%p %s %T@\n' 2>/dev/null || true
}

output() {
  find web/dist -type f -printf '%p %s %T@\n' 2>/dev/null || true
}

digest() { LC_ALL=C sort | sha256sum | cut -d' ' -f1; }

now="$(inputs | digest) $(output | digest)"
if [[ -f "$record" && "$(cat "$record")" == "$now" ]]; then
  echo "build-web: web/dist is up to date for profile $PROFILE"
  exit 0
fi
rm -f "$record"
(cd web && QVN_PROFILE="$PROFILE" npm run build)
mkdir -p "$(dirname "$record")"
echo "$(inputs | digest) $(output | digest)" >"$record"
