# Start-up code of a guest program.
#
# The boot hands the main thread sp = top of its stack, ra = the exit stub at the
# bottom of RAM, gp = the module's gp and a0/a1 = argument length and address (both
# 0 for the first program). main gets those two arguments; when it returns, the
# thread sleeps for good, so that the runner can see the program has finished.

	.set noreorder

	.section .text.start,"ax",@progbits
	.globl _start
	.type _start, @function
	.ent _start
_start:
	addiu $sp, $sp, -16
	jal main
	nop
1:	jal sceKernelSleepThread
	nop
	b 1b
	nop
	.end _start
	.size _start, . - _start
