/* Absolute guest executable: loaded at its own addresses, user RAM from 0x08804000. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
    . = 0x08804000;
    INCLUDE guest_sections.ld
}
