#!/usr/bin/env bash
# Sets up, builds everything and runs the demo guest program (guest/demo/demo.c)
# headless with oru-run for 120 frames (two seconds of the handheld's time). The GE
# draws a lit, turning cube and a textured sprite; the picture of the last frame is
# written to build/demo.png. oru-run prints the guest's console output and a line of
# run statistics.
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
# Guest files are relative to the current directory: run in a scratch directory.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$demo" "$scratch/"
runner=$(pwd)/build/src/shell/oru-run
picture=$(pwd)/build/demo.png
echo "Running the demo with oru-run:"
(cd "$scratch" && "$runner" --frames 120 --screenshot "$picture" --stdout --stats demo.elf)
echo "The demo's last frame: $picture"
