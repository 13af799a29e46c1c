# Calls INT 61h (the resident program's service) with AX = 41 and exits with
# the AL that comes back.
        .code16
        .text
        .globl _start
_start:
        movw    $41, %ax
        int     $0x61
        movb    $0x4C, %ah
        int     $0x21
