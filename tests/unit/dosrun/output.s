# Console output through every path, in order: 06h "A", 40h handle 1 "BC",
# 40h handle 2 "D", 02h "E", 09h "F", 40h handle 1 bytes 00h FFh 0Dh 0Ah; exit 7.
        .code16
        .text
        .globl _start
_start:
        movb    $0x06, %ah
        movb    $'A', %dl
        int     $0x21
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $2, %cx
        movw    $bc, %dx
        int     $0x21
        movb    $0x40, %ah
        movw    $2, %bx
        movw    $1, %cx
        movw    $d, %dx
        int     $0x21
        movb    $0x02, %ah
        movb    $'E', %dl
        int     $0x21
        movb    $0x09, %ah
        movw    $f, %dx
        int     $0x21
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $4, %cx
        movw    $raw, %dx
        int     $0x21
        movw    $0x4C07, %ax
        int     $0x21
bc:     .ascii  "BC"
d:      .ascii  "D"
f:      .ascii  "F$"
raw:    .byte   0x00, 0xFF, 0x0D, 0x0A
