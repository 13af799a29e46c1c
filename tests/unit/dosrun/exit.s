# Ends the way the command tail says: "r" near RET to PSP:0000, "t" INT 20h,
# a decimal number N: INT 21h AH=4Ch with AL = N.
        .code16
        .text
        .globl _start
_start:
        movw    $0x81, %si
skip:   lodsb
        cmpb    $' ', %al
        je      skip
        cmpb    $'r', %al
        je      by_ret
        cmpb    $'t', %al
        je      by_int20
        xorw    %bx, %bx
digit:  subb    $'0', %al
        jb      done
        cmpb    $9, %al
        ja      done
        movb    %al, %cl
        movb    $10, %al
        mulb    %bl
        addb    %cl, %al
        movb    %al, %bl
        lodsb
        jmp     digit
done:   movb    %bl, %al
        movb    $0x4C, %ah
        int     $0x21
by_ret: ret
by_int20:
        int     $0x20
