# The module that loadmod.c loads with sceKernelLoadModule. Its code never runs
# (the emulator does not start modules); the loading program finds the marker below
# in memory and checks that the loader relocated the module and linked its import.
#
# second_code builds second_far with two lui and one addiu (two high parts, one low
# part; written with .reloc so that the relocations stay in that order). loadmod.c
# places the module at a base that is not a multiple of 0x10000, and second_far's
# link-time low half (0x7F00) plus that base's low half crosses bit 15: the high
# parts must be rounded up and the low part must change too.

	.set noreorder

	.text
	.globl _start
_start:
second_code:
hi_a:	lui $t0, 0
hi_b:	lui $t1, 0
lo_ab:	addiu $t0, $t0, 0
	.reloc hi_a, R_MIPS_HI16, second_far
	.reloc hi_b, R_MIPS_HI16, second_far
	.reloc lo_ab, R_MIPS_LO16, second_far
	jr $ra
	nop

	.org 0x7F00
	.globl second_far
second_far:
	.word 0

	.data
	.balign 4
	.globl second_marker
second_marker:
	.word 0x4D55524F, 0x31434553     # two marker words
	.word second_marker              # its own address
	.word sceKernelSleepThread       # the address of an import stub
	.word second_code                # the lui/lui/addiu above
	.word second_far
