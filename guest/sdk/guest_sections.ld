/* Output sections shared by executables and modules. The loader places sections by
   their headers; it copies allocated program data and zero-fills allocated no-bits
   sections. */
.text : {
    *(.text.start)
    *(.text .text.*)
}
.sceStub.text : { *(.sceStub.text) }
.rodata.sceModuleInfo : { KEEP(*(.rodata.sceModuleInfo)) }
.lib.ent : {
    __lib_ent_top = .;
    KEEP(*(.lib.ent))
    __lib_ent_bottom = .;
}
.lib.stub : {
    __lib_stub_top = .;
    KEEP(*(.lib.stub))
    __lib_stub_bottom = .;
}
.rodata.sceNid : { *(.rodata.sceNid) }
.rodata.sceResident : { *(.rodata.sceResident) }
.rodata : { *(.rodata .rodata.*) }
.data : { *(.data .data.*) }
. = ALIGN(16);
_gp = . + 0x7FF0;
.bss : {
    *(.sbss .sbss.* .bss .bss.* COMMON)
}
_end = .;
/DISCARD/ : {
    *(.comment) *(.pdr) *(.MIPS.abiflags) *(.gnu.attributes) *(.mdebug.*)
    *(.note.*) *(.eh_frame)
}
