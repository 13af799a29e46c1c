# Never ends: for the instruction limit.
        .code16
        .text
        .globl _start
_start: jmp     _start
