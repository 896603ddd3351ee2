#!/usr/bin/env bash
# Runs the four kernels under oru-run and under qemu-mipsel and prints a table:
# kernel, checksum match, seconds on each side, their ratio and oru's guest
# instructions per second. Not part of the test command.
#   bench/vs_peer/run.sh [BUILD_DIR]    (default: build)
# ORU_RUN_FLAGS adds options to oru-run (ORU_RUN_FLAGS=--no-jit: interpreted only).
# Needs the build tree's oru-run and guest SDK objects, mipsel-linux-gnu-gcc with
# libc6-dev-mipsel-cross, and qemu-mipsel (scripts/setup.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$build/vs_peer
mkdir -p "$work"

cc=mipsel-linux-gnu-gcc
sdk=$root/guest/sdk
obj=$build/guest/obj
oru_run=$build/src/shell/oru-run
for f in "$oru_run" "$obj/sdk/crt0.S.o" "$obj/liboru_stubs.a"; do
    [ -e "$f" ] || { echo "missing $f: build the tree first" >&2; exit 1; }
done
command -v qemu-mipsel >/dev/null || { echo "qemu-mipsel missing: run scripts/setup.sh" >&2; exit 1; }

# The guest flags of guest/CMakeLists.txt; the Linux side uses the same -O2 -march=mips2.
guest_flags=(-march=mips2 -mabi=eabi -mno-abicalls -fno-pic -G0 -msingle-float -mhard-float
    -ffreestanding -nostdlib -Wa,--no-warn -O2 -fno-tree-loop-distribute-patterns
    -I"$sdk/include" -DORU_GUEST)
kernels=(crc32 sieve matmul floatloop)

now() { date +%s.%N; }

printf '%-10s %-8s %10s %10s %8s %14s\n' kernel match oru_s qemu_s ratio oru_guest_MIPS
for k in "${kernels[@]}"; do
    "$cc" "${guest_flags[@]}" -c "$here/$k.c" -o "$work/$k.guest.o"
    "$cc" "${guest_flags[@]}" -static -no-pie -Wl,--build-id=none -Wl,-L,"$sdk" \
        -Wl,-T,"$sdk/program.ld" "$obj/sdk/crt0.S.o" "$obj/sdk/module_info.S.o" \
        "$work/$k.guest.o" "$obj/sdk/oru_util.c.o" "$obj/liboru_stubs.a" -o "$work/$k.elf"
    "$cc" -O2 -march=mips2 -static "$here/$k.c" -o "$work/$k.linux"

    t0=$(now)
    # shellcheck disable=SC2086
    oru_out=$("$oru_run" ${ORU_RUN_FLAGS:-} --stdout --stats "$work/$k.elf" 2>"$work/$k.stats")
    t1=$(now)
    qemu_out=$(qemu-mipsel "$work/$k.linux")
    t2=$(now)

    instructions=$(grep -o 'instructions=[0-9]*' "$work/$k.stats" | head -1 | cut -d= -f2)
    match=no
    [ "$oru_out" = "$qemu_out" ] && match=yes
    awk -v k="$k" -v m="$match" -v a="$t0" -v b="$t1" -v c="$t2" -v n="${instructions:-0}" \
        'BEGIN { o = b - a; q = c - b;
                 printf "%-10s %-8s %10.3f %10.3f %8.2f %14.0f\n", k, m, o, q, o / q, n / o / 1e6 }'
    if [ "$match" = no ]; then echo "  oru: $oru_out | qemu: $qemu_out" >&2; fi
done
