# Echoes every key through 40h on handle 1 ("a" on the command line: read with
# 08h, "r": read one byte at a time from handle 0 until it gives 0 bytes, then
# exit 3; else 07h), until the key script ends.
        .code16
        .text
        .globl _start
_start:
        movb    $0x07, %bl
        cmpb    $'a', 0x82
        jne     1f
        movb    $0x08, %bl
1:      cmpb    $'r', 0x82
        je      readh
next:   movb    %bl, %ah
        int     $0x21
        movb    %al, key
        pushw   %bx
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $1, %cx
        movw    $key, %dx
        int     $0x21
        popw    %bx
        jmp     next
readh:  movb    $0x3F, %ah
        xorw    %bx, %bx
        movw    $1, %cx
        movw    $key, %dx
        int     $0x21
        testw   %ax, %ax
        jz      eof
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $1, %cx
        movw    $key, %dx
        int     $0x21
        jmp     readh
eof:    movw    $0x4C03, %ax
        int     $0x21
key:    .byte   0
