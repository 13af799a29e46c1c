# Creates BIG.DAT and writes 65,535 bytes (CX FFFFh) into it from its start, again and
# again: each write one INT 21h 40h that moves a whole segment's worth of bytes.
        .code16
        .text
        .globl _start
_start:
        movb    $0x3C, %ah
        xorw    %cx, %cx
        movw    $name, %dx
        int     $0x21
        movw    %ax, %bx
1:      movw    $0x4200, %ax
        xorw    %cx, %cx
        xorw    %dx, %dx
        int     $0x21
        movb    $0x40, %ah
        movw    $0xFFFF, %cx
        xorw    %dx, %dx
        int     $0x21
        jmp     1b
name:   .asciz  "BIG.DAT"
