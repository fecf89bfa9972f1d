/* Tiny model: code, data, .bss and the stack in one 64 KiB segment, the image
   loaded at offset 0x100 behind the program segment prefix. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

__program_segment_prefix = 0;
__stack_top = 0xFFF0;
__stack_room = 4096;

/* What the image and .bss may take: the link prints its use of this region. */
MEMORY
{
    segment (rwx) : ORIGIN = 0x100, LENGTH = 0xFFF0 - 4096 - 0x100
}

SECTIONS
{
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    } > segment
    .rodata : {
        *(.rodata .rodata.*)
    } > segment
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > segment
    .data : {
        *(.data .data.*)
    } > segment
    /* Produced only by position-independent code, which the program must not hold. */
    .got : { *(.got) *(.got.plt) *(.igot.plt) *(.iplt) } > segment
    .rel.dyn : { *(.rel.*) } > segment
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        __bss_end = .;
    } > segment
    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.*)
    }
}

ASSERT(__bss_end + __stack_room <= __stack_top,
       "program too large: code, data, .bss and a 4 KiB stack do not fit in one 64 KiB segment")
ASSERT(SIZEOF(.got) == 0 && SIZEOF(.rel.dyn) == 0,
       "position-independent code or run-time relocations in a .COM program")
