# Guest test programs; the end-to-end tests run them with oru-run.
oru_guest_program(threads SOURCES tests/threads.c)
oru_guest_program(files SOURCES tests/files.c)
oru_guest_program(pad_clock SOURCES tests/pad_clock.c)
oru_guest_program(spin SOURCES tests/spin.c)
oru_guest_program(loadmod SOURCES tests/loadmod.c)
oru_guest_program(second MODULE NO_CRT0 PBP SOURCES tests/second_module.S)
oru_guest_program(asm_syscall NO_CRT0 SOURCES tests/asm_syscall.S)
# One program three ways: a relocatable module, the module inside a PBP, an absolute
# executable.
oru_guest_program(reloc MODULE PBP SOURCES tests/reloc_probe.S tests/reloc.c)
oru_guest_program(reloc_abs SOURCES tests/reloc_probe.S tests/reloc.c)
oru_guest_program(vfpu_demo SOURCES tests/vfpu/vfpu_demo.c)
# The vector unit as programs use it: matrix stack, normalisation, colours, branches.
oru_guest_program(vfpu_math SOURCES tests/vfpu/vfpu_math.c)
# Symbolic links in the program's directory: accesses through links that lead out
# fail, those through links that stay inside work.
oru_guest_program(links SOURCES tests/links.c)
# The runner's view of guest faults: calls of unimplemented functions and of an
# import no table knows, the guest's own exit, and a jump to address 0.
oru_guest_program(exit_game SOURCES tests/exit_game.c tests/exit_game_calls.S)
oru_guest_program(jump_to_zero SOURCES tests/jump_to_zero.c)
# The display: a frame buffer chosen by the program, seen in oru-run's screenshot.
oru_guest_program(display SOURCES tests/display.c)
# The thread manager: a worker waited for, a mutex, a lightweight mutex, a message box,
# a fixed pool and an alarm.
oru_guest_program(thread_manager SOURCES tests/thread_manager.c)
# Sound: a known tone on one channel, captured by oru-run --audio.
oru_guest_program(tone SOURCES tests/tone.c)
# The GE beyond the 2-D path: palette, swizzled and DXT textures, per-pixel tests, the
# scissor, signal and finish handlers, frame-buffer read-back and render to texture.
oru_guest_program(ge_features SOURCES tests/ge_features.c sdk/oru_ge.c)
# A program with its data below its own memory-stick folder: settings, memory freed,
# saves made and removed, an asynchronous read, modules, and its exit.
oru_guest_program(game_data SOURCES tests/game_data.c)
