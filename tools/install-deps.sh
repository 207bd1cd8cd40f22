#!/usr/bin/env bash
# Installs the Debian packages and npm modules the build needs, skipping what
# is already there. Usage: tools/install-deps.sh [--test|--fuzz]
# Run it as yourself: missing packages are installed through sudo (or, without
# sudo, the command to run as root is printed); npm modules go into the
# checkout as the user who runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # native core and the window shell
  g++ cmake make pkg-config libcurl4-openssl-dev nlohmann-json3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  # the keyring lookup of the secrets client's token
  libsecret-tools
  # the desktop's calendar store (Evolution Data Server) behind the calendar bridge
  libecal2.0-dev libedataserver1.2-dev
  # web UI and worker scripts
  nodejs npm
  # the invoice PDF renderer: headless Chromium and fonts with Japanese glyphs
  chromium fonts-noto-cjk
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev
    # the window app driven under a virtual display, and page tests in Chromium
    xvfb xauth dbus dbus-x11 webkit2gtk-driver xdotool
    # reading rendered invoice PDFs back
    poppler-utils
    # opening exported Word and PDF files in real readers (poppler-data maps the Japanese CID font)
    unzip poppler-data libxml2-utils
    # the calendar services, started in a private session bus by the calendar store tests
    evolution-data-server
    # the `jj` stand-in of the document history tests keeps its history in git
    git)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  # libFuzzer with clang's C++23 library (tools/fuzz.sh)
  packages+=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node may come from another Debian source that names its package differently.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  # Only the packages need root: as anyone else they go in through sudo, and
  # without sudo the user gets the command to run as root.
  as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "Missing Debian packages: ${missing[*]}" >&2
      echo "Install them as root (for example after su -), then run this again:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm modules of each JavaScript part, installed exactly as locked.
for dir in ui backend/local scripts; do
  if [[ -f "$dir/package-lock.json" ]]; then
    if [[ ! -d "$dir/node_modules" || "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  fi
done
