/* Flat .COM image: one 64 KB segment, CS = DS = ES = SS = the PSP's segment, the code
   loaded at offset 100h behind the PSP.  The image holds code, constants and
   initialised data; .bss follows it in memory and is zeroed by crt0.  The heap runs from
   the end of .bss to below the stack, which DOS starts at the top of the segment. */
/* The link makes an ELF file (only there does --gc-sections drop what nothing uses);
   the build then turns it into the flat image with objcopy -O binary. */
ENTRY(_start)

/* Room that must stay between the end of .bss and the top of the segment: the stack
   and a minimal heap. */
DOS_STACK_RESERVE = 0x1000;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        *(.data .data.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array .ctors .ctors.*))
        __init_array_end = .;
    }
    __image_end = .;
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __end = .;
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}

ASSERT(__image_end - 0x100 <= 0xFF00 - 0x100, "the .COM image does not fit its 64 KB segment")
ASSERT(__end <= 0x10000 - DOS_STACK_RESERVE, "code, data and .bss leave no room for the stack in the 64 KB segment")
