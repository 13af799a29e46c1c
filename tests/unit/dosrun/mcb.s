# Damages a memory control block, then ends with 4Ch.  The tail says which:
# "e" the environment's MCB (an 'M' block) gets size FFFFh, so the next MCB would
# wrap round to itself; "p" the program's own MCB gets size FFFFh; "s" the
# program's own MCB loses its signature, and a 48h allocation after it prints its
# DOS error as a digit before the exit.  "m" damages nothing: the program cuts its
# block to 64 KB and asks for empty blocks (48h, BX 0) until none is left, a chain
# of some 35,000 blocks that every further call walks again.
        .code16
        .text
        .globl _start
_start:
        cmpb    $'m', 0x82
        je      many
        movw    %cs, %ax
        cmpb    $'e', 0x82
        jne     1f
        movw    0x2C, %ax               # the environment's segment
1:      decw    %ax
        movw    %ax, %es
        cmpb    $'s', 0x82
        je      sig
        movw    $0xFFFF, %es:3
        jmp     quit
sig:    movb    $'X', %es:0
        movb    $0x48, %ah
        movw    $1, %bx
        int     $0x21
        movb    %al, %dl
        addb    $'0', %dl
        movb    $0x02, %ah
        int     $0x21
quit:   movw    $0x4C00, %ax
        int     $0x21
many:   movb    $0x4A, %ah              # ES is the PSP's segment at the start
        movw    $0x1000, %bx
        int     $0x21
1:      movb    $0x48, %ah
        xorw    %bx, %bx
        int     $0x21
        jnc     1b
        jmp     quit
