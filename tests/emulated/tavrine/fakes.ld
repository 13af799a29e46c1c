/* The fakes: one flat blob, origin 0, loaded at FAKE_SEG:0000. */
OUTPUT_FORMAT(binary)
SECTIONS
{
    . = 0;
    .text : { *(.text) }
    /DISCARD/ : { *(.data) *(.bss) *(.note*) *(.comment) }
}
