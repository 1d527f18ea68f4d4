#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine (run as root),
# then the npm packages of every package.json in the tree. Safe to run again: it skips what is there.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  libsqlite3-dev libbrotli-dev libssl-dev nlohmann-json3-dev
  # the backup tests read the client's backup database as it is on disk
  sqlite3
  # FIDO2 security keys for the passkey plugin, and the public-suffix list its relying-party
  # check reads (libpsl with Debian's list)
  libfido2-dev libpsl-dev publicsuffix
  webkit2gtk-driver xvfb xauth x11-utils dbus-x11 at-spi2-core
  # the end-to-end lanes each bring up the loopback of a network namespace of their own
  iproute2
  # the web view plays media through GStreamer: containers and decoders of the audio and video
  # kinds the viewers open (MP3, AAC/M4A, FLAC, WAV, Ogg Vorbis/Opus, MP4/MOV/MKV/FLV with H.264, WebM/VP8,
  # AVI, WMV),
  # the GL elements its video sink needs, an audio sink, and gst-launch for the media fixtures
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  gstreamer1.0-libav
  gstreamer1.0-gl gstreamer1.0-alsa gstreamer1.0-tools
  # switches the GTK theme live, for the shell's system colour-scheme tests
  xsettingsd
  fonts-dejavu-core
  # colour emoji: the interface's emoji glyphs (the password eye, the drawer entries) show as boxes without it
  fonts-noto-color-emoji
  clang-19 libclang-rt-19-dev
  # one formatter and one bug-pattern checker for native/, the same version on every machine
  clang-format-19 clang-tidy-19
  chromium
  # independent tools the crypto test vectors are computed with (Argon2 reference, libsodium)
  argon2 python3-nacl
  nodejs npm
)

# One query for all of them: it runs before every `make run`, which should reach the window fast.
declare -A installed=()
while read -r name status; do
  if [[ "$status" == "install ok installed" ]]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${DEBIAN_PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done
# nodejs/npm may come from outside Debian's packages on some machines: accept a working node instead.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages, from the lock files only; never a browser download.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1
# Native addons (better-sqlite3) are compiled here; their prebuilt downloads cannot be had, and
# node-gyp must take Node's headers from the installed package rather than download them.
for dir in /usr /usr/local; do
  if [[ -f "$dir/include/node/node_version.h" ]]; then export npm_config_nodedir="$dir"; break; fi
done
for lock in $(git ls-files '*package-lock.json' 2>/dev/null || find . -name package-lock.json -not -path '*/node_modules/*'); do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.install-stamp"
  if [[ ! -f "$stamp" || "$lock" -nt "$stamp" ]]; then
    echo "install-deps: npm ci in $dir"
    # The lock files pin every version and hash, so a cached copy is as good as a fresh one and
    # spares a round trip per package (minutes where the registry answers slowly or not at all).
    (cd "$dir" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
done
