# Reads keys with INT 21h 08h and prints each until the key script ends.  The tail
# says what INT 23h is: nothing (DOS's default, which ends the program); "i" a
# handler that prints 'H' and returns by IRET (DOS restarts the 08h); "c" one that
# prints 'C' and returns by RETF with CF set (the program is ended); "r" by RETF with
# CF clear (restarted); "7" no handler and INT 21h 07h, which hands Ctrl-C over.
        .code16
        .text
        .globl _start
_start:
        movb    0x82, %al
        movb    $0x08, %bl
        cmpb    $'7', %al
        jne     1f
        movb    $0x07, %bl
1:      movw    $h_iret, %dx
        cmpb    $'i', %al
        je      hook
        movw    $h_stc, %dx
        cmpb    $'c', %al
        je      hook
        movw    $h_clc, %dx
        cmpb    $'r', %al
        jne     loop
hook:   movw    $0x2523, %ax
        int     $0x21
loop:   movb    %bl, %ah
        int     $0x21
        movb    %al, %dl
        movb    $0x02, %ah
        int     $0x21
        jmp     loop
h_iret: pushw   %ax
        pushw   %dx
        movb    $'H', %dl
        movb    $0x02, %ah
        int     $0x21
        popw    %dx
        popw    %ax
        iret
h_stc:  pushw   %ax
        pushw   %dx
        movb    $'C', %dl
        movb    $0x02, %ah
        int     $0x21
        popw    %dx
        popw    %ax
        stc
        lret
h_clc:  pushw   %ax
        pushw   %dx
        movb    $'R', %dl
        movb    $0x02, %ah
        int     $0x21
        popw    %dx
        popw    %ax
        clc
        lret
