# The module-information record the loader looks for by section name: attributes,
# version, a 28-byte name, then gp and the bounds of the export and import tables
# (all link-time addresses; the loader adds its base).

	.section .rodata.sceModuleInfo,"a",@progbits
	.balign 4
	.globl module_info
module_info:
	.half 0x0000                 # attributes
	.byte 1, 1                   # version
	.ascii "oru_guest"
	.space 28 - 9                # the rest of the name field
	.word _gp
	.word __lib_ent_top
	.word __lib_ent_bottom
	.word __lib_stub_top
	.word __lib_stub_bottom
	.size module_info, . - module_info
