# Waits for interrupts for ever: STI; HLT; JMP, the idle loop of a program that
# does its work in interrupt handlers.
        .code16
        .text
        .globl _start
_start: sti
        hlt
        jmp     _start
