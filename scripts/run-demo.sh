#!/usr/bin/env bash
# Sets up, builds everything and starts Oru on the demo guest program
# (guest/demo/demo.c): `oru -run` opens the window and runs it at once. The GE draws a
# lit, turning cube and a textured sprite, which the keypad or the arrow keys move.
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the demo runs headless with
# oru-run for 120 frames instead and its last picture goes to build/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

demo=build/guest/bin/demo.elf
if [ ! -f "$demo" ]; then
    echo "The demo program was not built: the mipsel cross compiler is missing." >&2
    exit 1
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting Oru on the demo (close the window or use File > Exit to quit)."
    exec build/src/shell/oru -run "$demo"
fi

# Headless: guest files are relative to the current directory, so run in a scratch
# directory.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$demo" "$scratch/"
runner=$(pwd)/build/src/shell/oru-run
picture=$(pwd)/build/demo.png
echo "No display: running the demo headless with oru-run."
(cd "$scratch" && "$runner" --frames 120 --screenshot "$picture" --stdout --stats demo.elf)
echo "The demo's last frame: $picture"
