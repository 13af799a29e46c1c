# The BIOS tick through IRQ 0.  "c": with IF clear the tick word stays still over
# about 1.2 M instructions (exit 1 if it moved), then the tick that waited is taken
# by STI; HLT at once (exit 3 if the word did not move).
# "w": STI; HLT waits for the next tick (exit 4 if the word did not move).
# Else: with IF set the word moves within about 1.2 M instructions (exit 2 if not).
# Exit 0 when all held.
        .code16
        .text
        .globl _start
_start:
        movw    $0x40, %ax
        movw    %ax, %es
        cmpb    $'c', 0x82
        je      closed
        cmpb    $'w', 0x82
        je      wait
        sti
        movw    %es:0x6C, %bx
        movl    $400000, %ecx
1:      cmpw    %es:0x6C, %bx
        jne     moved
        loopl   1b
        movw    $0x4C02, %ax
        int     $0x21
moved:  movw    $0x4C00, %ax
        int     $0x21
closed: cli
        movw    %es:0x6C, %bx
        movl    $400000, %ecx
1:      cmpw    %es:0x6C, %bx
        jne     bad
        loopl   1b
        sti                             # the waiting tick comes at the HLT
        hlt
        cmpw    %es:0x6C, %bx
        je      bad2
        movw    $0x4C00, %ax
        int     $0x21
wait:   movw    %es:0x6C, %bx
        sti
        hlt
        cmpw    %es:0x6C, %bx
        je      bad4
        movw    $0x4C00, %ax
        int     $0x21
bad4:   movw    $0x4C04, %ax
        int     $0x21
bad:    movw    $0x4C01, %ax
        int     $0x21
bad2:   movw    $0x4C03, %ax
        int     $0x21
