# The calls of exit_game.c whose sites the runner's report must name: an unimplemented
# table function twice from two sites, and a function imported under a NID no table
# knows. Each site stores v0 after the call (set to a marker before it), so the
# program can check that the calls left v0 alone. The import of the unknown function
# is written here by hand, as the SDK's generated stubs only hold table functions.

	.set noreorder
	.set noat

	.text
	.globl unimplemented_calls
	.type unimplemented_calls, @function
# void unimplemented_calls(u32 results[3]);
unimplemented_calls:
	addiu $sp, $sp, -16
	sw $ra, 0($sp)
	sw $s0, 4($sp)
	move $s0, $a0

	li $v0, 0x1111
	.globl first_site
first_site:
	jal sceUsbGetState
	nop
	sw $v0, 0($s0)

	li $v0, 0x2222
	.globl second_site
second_site:
	jal sceUsbGetState
	nop
	sw $v0, 4($s0)

	li $v0, 0x3333
	.globl unknown_site
unknown_site:
	jal oru_unknown_function
	nop
	sw $v0, 8($s0)

	lw $s0, 4($sp)
	lw $ra, 0($sp)
	jr $ra
	addiu $sp, $sp, 16
	.size unimplemented_calls, . - unimplemented_calls

	.section .rodata.sceResident,"a"
.Lname:
	.asciz "oruUnknownLib"

	.section .rodata.sceNid,"a"
	.balign 4
.Lnids:
	.word 0x0BADC0DE

	.section .sceStub.text,"ax",@progbits
	.balign 4
.Lstubs:
	.globl oru_unknown_function
	.type oru_unknown_function, @function
oru_unknown_function:
	jr $ra
	nop
	.size oru_unknown_function, 8

	.section .lib.stub,"a",@progbits
	.balign 4
	.word .Lname
	.half 0x0011      # version
	.half 0x4001      # attributes
	.byte 5           # entry length in words
	.byte 0           # variable count
	.half 1           # function count
	.word .Lnids
	.word .Lstubs
