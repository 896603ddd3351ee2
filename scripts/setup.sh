#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
    # bench/vs_peer: the same kernels as static Linux programs, run under qemu-mipsel.
    libc6-dev-mipsel-cross qemu-user
    python3
    # The GE's off-screen OpenGL: GLVND's EGL and OpenGL libraries and headers, Mesa's
    # EGL vendor and its drivers (llvmpipe draws without a GPU), and libpng for
    # screenshots.
    libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
    libpng-dev
    # The desktop program's window (Qt 6 Widgets; its offscreen platform runs the GUI
    # tests without a display).
    qt6-base-dev
    # The desktop program's sound device and game controllers.
    libsdl2-dev
    # MD5 and SHA-1 digests of guest bytes.
    nettle-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
