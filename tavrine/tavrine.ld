/* TAVRINE.COM: a flat .COM image with no C runtime.  From 100h: the installer's code,
   then the resident segment on a paragraph boundary (linked at offset 0, so its labels
   are offsets in its own segment), then the installer's static data.
   __resident_para: the resident segment's distance from the PSP in paragraphs.
   __data_end: the end of the static data, as an offset from the start of the PSP. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : { *(.text) }
    __resident_load = ALIGN(16);
    __resident_para = __resident_load / 16;
    .resident 0 : AT(__resident_load) { *(.resident) }
    __resident_end = __resident_load + SIZEOF(.resident);
    .data __resident_end : AT(__resident_end) { *(.data) }
    __data_end = .;
    /DISCARD/ : { *(.comment) *(.note*) *(.bss) }
}

ASSERT(SIZEOF(.resident) < 0x10000, "the resident segment does not fit 64 KB")
