# "d": divide by zero; "u": an invalid opcode (UD2); "h": HLT with IF clear;
# else an unsupported DOS function (AH=5Fh).
        .code16
        .text
        .globl _start
_start:
        cmpb    $'d', 0x82
        je      div0
        cmpb    $'u', 0x82
        je      undef
        cmpb    $'h', 0x82
        je      halt
        movw    $0x5F02, %ax
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
div0:   xorw    %cx, %cx
        movw    $1, %ax
        divw    %cx
        int     $0x20
undef:  ud2
        int     $0x20
halt:   cli
        hlt
        int     $0x20
