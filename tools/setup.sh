#!/usr/bin/env bash
# Installs the Debian packages the player needs when any is missing, then configures and
# builds into build/. "tools/setup.sh test" also installs what the tests drive and builds
# the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-run}

packages=(cmake ninja-build g++ ccache pkg-config
          qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6opengl6-dev qt6-serialport-dev zlib1g-dev libmpv-dev
          libsodium-dev libqrcodegencpp-dev qt6-websockets-dev libxcb1-dev
          qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
          qt6-declarative-dev qt6-declarative-dev-tools qml6-module-qtquick qml6-module-qtquick-window
          qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-templates
          qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
          qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
          fonts-dejavu-core)
if [ "$mode" = test ]; then
  packages+=(python3 xvfb xauth zip unzip tshark iptables iproute2 socat openssl ffmpeg
            curl zbar-tools liblo-tools python3-aiohttp python3-websockets python3-cryptography
            chromium chromium-driver python3-selenium nodejs node-acorn qml6-module-qttest libx11-dev
            xdotool x11-utils tesseract-ocr weston qt6-wayland)
fi

. "$top/tools/install_missing.sh"
install_missing setup "${packages[@]}"

# Benchmarks are built by hand (-DKM_BUILD_BENCH=ON), never by the test command.
options=(-DKM_BUILD_TESTS=OFF -DKM_BUILD_BENCH=OFF)
[ "$mode" = test ] && options=(-DKM_BUILD_TESTS=ON -DKM_BUILD_BENCH=OFF)
cmake -S "$top" -B "$top/build" -G Ninja "${options[@]}" > "$top/build.configure.log" 2>&1 \
  || { cat "$top/build.configure.log"; exit 1; }
cmake --build "$top/build"
