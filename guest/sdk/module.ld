/* Relocatable guest module (PRX): linked at 0 with its relocations kept
   (--emit-relocs), so that the loader can move it to any base. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    . = 0;
    INCLUDE guest_sections.ld
}
