# Relocation probe: compares addresses that the loader had to relocate with the
# same addresses computed from the program counter, which need no relocation.
#
#   void reloc_probe(u32 out[9])
#   out[0] address of label 1 from the program counter (bal)
#   out[1] the same address built by a lui/addiu pair (one high, one low part)
#   out[2] probe_far built by the first of two lui with one addiu (two highs, one low)
#   out[3] the upper half from the second lui
#   out[4] probe_far from the program counter
#   out[5] a data word holding label 1 (32-bit word relocation)
#   out[6] the jal instruction below, out[7] what the call returned, and
#   out[8] the callee's address from the program counter
#
# probe_far lies 0x8000 bytes further on, so its low half has bit 15 set and its
# high half is rounded up. The two-highs-one-low relocations are written with
# .reloc so that they stay in that order: the assembler would pair each %hi with
# the %lo on its own.

	.set noreorder
	.set noat

	.text
	.globl reloc_probe
	.type reloc_probe, @function
reloc_probe:
	b 2f
	nop
# Distances from label 1: fixed when assembled, never relocated. The table ends 12
# bytes (three instructions) before label 1, so it starts at label 1 - 24.
distances:
	.word probe_far - 1f
	.word probe_jal - 1f
	.word probe_callee - 1f

2:	move $t9, $ra
	bal 1f
	nop
1:	move $t0, $ra
	move $ra, $t9
	sw $t0, 0($a0)

	lui $t1, %hi(1b)
	addiu $t1, $t1, %lo(1b)
	sw $t1, 4($a0)

hi_a:	lui $t2, 0
hi_b:	lui $t3, 0
lo_ab:	addiu $t2, $t2, 0
	.reloc hi_a, R_MIPS_HI16, probe_far
	.reloc hi_b, R_MIPS_HI16, probe_far
	.reloc lo_ab, R_MIPS_LO16, probe_far
	sw $t2, 8($a0)
	sw $t3, 12($a0)

	lw $t4, -24($t0)
	addu $t4, $t4, $t0
	sw $t4, 16($a0)

	lui $t5, %hi(probe_word)
	lw $t5, %lo(probe_word)($t5)
	sw $t5, 20($a0)

	lw $t6, -20($t0)
	addu $t6, $t6, $t0
	lw $t6, 0($t6)
	sw $t6, 24($a0)

	lw $t7, -16($t0)
	addu $t7, $t7, $t0
	sw $t7, 32($a0)

	addiu $sp, $sp, -8
	sw $ra, 0($sp)
	sw $a0, 4($sp)
probe_jal:
	jal probe_callee
	nop
	lw $a0, 4($sp)
	lw $ra, 0($sp)
	addiu $sp, $sp, 8
	sw $v0, 28($a0)
	jr $ra
	nop
	.size reloc_probe, . - reloc_probe

	.type probe_callee, @function
probe_callee:
	lui $v0, 0x600D
	jr $ra
	ori $v0, $v0, 0xCA11
	.size probe_callee, . - probe_callee

	.space 0x8000
	.globl probe_far
probe_far:
	.word 0

	.data
	.balign 4
probe_word:
	.word 1b
