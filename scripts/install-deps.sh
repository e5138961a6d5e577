#!/usr/bin/env bash
# Installs the Debian packages Ulvo needs to build, run and test.
# Does nothing when everything is already present.
set -euo pipefail

PACKAGES=(
    # build
    build-essential cmake ninja-build pkg-config ccache git python3 procps
    # tests
    googletest libgtest-dev libgmock-dev xvfb xauth x11-utils libxtst-dev xdotool
    # windows, drawing, fonts
    libsdl2-dev libimgui-dev libstb-dev libwebp-dev libtiff-dev libgl-dev libgl1-mesa-dri libx11-dev libxext-dev libxtst-dev
    # shell services: session bus (tray, sleep inhibitor, file manager), a small window manager for tests
    libdbus-1-dev dbus-daemon openbox
    libfontconfig-dev fonts-roboto fonts-dejavu-core
    # file dialogs
    libgtk-3-dev
    # sound
    libsndfile1-dev libmpg123-dev libsoxr-dev libjack-jackd2-dev jackd2 sox ffmpeg
    # effects (the loudness cross-check in tests)
    libebur128-dev
    # plug-in hosting: VST2 definitions, the VST3 SDK copy, and plug-ins the tests load
    fst-dev juce-modules-source-data zam-plugins
    # media decoding
    libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
    # Opus and Vorbis inside Matroska/WebM
    libopus-dev libvorbis-dev libogg-dev
    # network
    libcurl4-openssl-dev libssl-dev
    # internet-radio tests: a real streaming server on 127.0.0.1
    icecast2
    # documents
    nlohmann-json3-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections 2>/dev/null || true
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
