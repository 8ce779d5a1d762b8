#!/usr/bin/env bash
# Installs, as root, the Debian packages that building and testing need.
# Does nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-5compat-dev
  libgl-dev
  xvfb xauth x11-utils
  fonts-dejavu-core fonts-wqy-microhei fonts-liberation
  poppler-utils  # the report tests read the PDF's pages and text back
  qt6-translations-l10n  # Qt's own Chinese texts: message box buttons, file dialogs
  libqt6sql6-sqlite libqt6sql6-psql postgresql libpq-dev  # libpq: the history writer's watchdog
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run this script as root (or with sudo) to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
