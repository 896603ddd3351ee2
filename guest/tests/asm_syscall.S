# A program in assembly, without the start-up file: it reaches the system through
# the syscall instruction (dispatch by code) as well as through linked import stubs,
# and writes what it saw as four little-endian words to asm.bin:
#   0: v0 of syscall 0x20B2 (sceKernelStdout)
#   1: v0 after syscall 0x2153, a code no function has (set to 0x1234 before)
#   2: v0 after a stub call of sceKernelReferGlobalProfiler, a function without a
#      handler (set to 0x5678 before)
#   3: the first word of the sceKernelSleepThread stub, as the loader linked it

	.set noreorder
	.set noat

	.text
	.globl _start
_start:
	la $s1, results

	syscall 0x20B2
	sw $v0, 0($s1)

	li $v0, 0x1234
	syscall 0x2153
	sw $v0, 4($s1)

	li $a0, 0
	jal sceKernelReferGlobalProfiler
	li $v0, 0x5678
	sw $v0, 8($s1)

	la $t1, sceKernelSleepThread
	lw $t1, 0($t1)
	sw $t1, 12($s1)

	la $a0, file_name
	li $a1, 0x0602
	li $a2, 0x1FF
	syscall 0x208F              # sceIoOpen
	move $s0, $v0
	move $a0, $s0
	move $a1, $s1
	li $a2, 16
	syscall 0x2093              # sceIoWrite
	move $a0, $s0
	syscall 0x208D              # sceIoClose

1:	syscall 0x2014              # sceKernelSleepThread
	b 1b
	nop

	.section .rodata,"a"
file_name:
	.asciz "asm.bin"

	.bss
	.balign 4
results:
	.space 16
