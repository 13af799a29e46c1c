# NWSTACK: a test protocol stack.  NWSTACK name [send...]
# A send argument is a hexadecimal verdict ('*' in front: stack ID FFFFh), or '='
# and a hexadecimal value: stack-support function 0015h with AX = its stack ID and
# CX = the value.
# Looks the LSL up, gets its entries by initialization function 2, registers the
# protocol, makes the sends and stays resident with its receive handler and ESR.  The
# layout of what it records is NwStackState in nwlog.h.
        .code16
        .include "nwdefs.s"
        .text
        .globl  _start
_start: jmp     install

        .balign 16, 0
st:
        .ascii  "NWSTK 01"
st_mux:         .byte 0
st_status:      .byte 1
st_sigAddr:     .word 0, 0
st_init:        .word 0, 0
st_stackEntry:  .word 0, 0
st_second:      .word 0, 0
st_regAx:       .word 0
st_regBx:       .word 0
st_regFlags:    .word 0
st_block:       .word st_name, 0, rxHandler, 0
        .word   rxHandler
st_stackId:     .word 0xFFFF
st_sendCount:   .word 0
st_recvCount:   .word 0
st_esrCount:    .word 0
st_esrFlags:    .word 0
st_name:        .fill 12, 1, 0
        .org    st + 0x40, 0
st_sends:       .fill 8 * 8, 1, 0
st_ecbs:        .fill 8 * 32, 1, 0
st_recv:        .fill 8 * 24, 1, 0
st_scratch:     .fill 24, 1, 0
        .org    st + 0x258, 0

        NEXTREC recvNext, st_recvCount, st_recv, 8, 24, st_scratch

# The receive handler the stack registers.
rxHandler:
        ENTRY_REC recvNext
        EXIT_REC
        movw    $0x5253, %ax            # NW_STACK_RX_AX
        pushw   %cs
        popw    %es
        movw    $st, %si
        lret

# The event service routine of its ECBs: counts, and keeps the flags of the last call.
esr:
        pushfw
        popw    %cs:st_esrFlags
        incw    %cs:st_esrCount
        lret

        .include "nwcommon.s"

badArgs: .ascii "usage: NWSTACK name [send...]$"

badUsage:
        movw    $badArgs, %dx
        jmp     usage

install:
        movw    $0x81, %si
        call    argNext
        jcxz    badUsage
        cmpw    $11, %cx
        ja      badUsage
        movw    $st_name + 1, %di
        cmpb    $'#', (%bx)
        je      1f
        # A literal name: its bytes as given.
        movb    %cl, st_name
2:      movb    (%bx), %al
        movb    %al, (%di)
        incw    %bx
        incw    %di
        loop    2b
        jmp     3f
        # '#' and hexadecimal byte pairs.
1:      incw    %bx
        decw    %cx
        testb   $1, %cl
        jnz     badUsage
        shrw    $1, %cx
        jz      badUsage
        movb    %cl, st_name
4:      pushw   %cx
        movw    $2, %cx
        call    hexParse
        popw    %cx
        jc      badUsage
        movb    %al, (%di)
        incw    %di
        addw    $2, %bx
        loop    4b
3:      pushw   %si
        movw    %cs, st_block + 2
        movw    %cs, st_block + 6
        call    lslFind
        jnc     5f
        movw    $0x4C01, %ax            # no LSL: nothing stays
        int     $0x21
5:      movb    %al, st_mux
        movw    %si, st_sigAddr
        movw    %es, st_sigAddr + 2
        movw    %bx, st_init
        movw    %dx, st_init + 2
        pushw   %cs
        popw    %es
        movw    $st_stackEntry, %si
        movw    $2, %bx
        lcall   *st_init
        pushw   %cs
        popw    %ds
        lesw    st_sigAddr, %si
        call    addResident
        # Registration.
        pushw   %cs
        popw    %es
        movw    $st_block, %si
        movw    $0x0006, %bx
        lcall   *st_stackEntry
        pushfw
        pushw   %cs
        popw    %ds
        popw    st_regFlags
        movw    %ax, st_regAx
        movw    %bx, st_regBx
        movb    $2, st_status
        testw   $0x40, st_regFlags
        jz      6f
        movb    $0, st_status
        movw    %bx, st_stackId
6:      popw    %si
        # The sends: ECB i carries the verdict, the stack ID (or FFFFh after '*'), tag i;
        # '=' makes a call 0015h instead.
7:      call    argNext
        orw     %cx, %cx
        jz      9f
        cmpw    $8, st_sendCount
        jae     9f
        movw    st_stackId, %dx
        cmpb    $'=', (%bx)
        je      fn15
        cmpb    $'*', (%bx)
        jne     8f
        movw    $0xFFFF, %dx
        incw    %bx
        decw    %cx
8:      call    hexParse
        jc      badUsage
        pushw   %si
        movw    st_sendCount, %di
        shlw    $3, %di
        addw    $st_sends, %di
        movw    %ax, 0(%di)
        movw    %dx, 2(%di)
        movw    st_sendCount, %si
        shlw    $5, %si
        addw    $st_ecbs, %si
        movw    $esr, 0x0A(%si)
        movw    %cs, 0x0C(%si)
        movw    %dx, 0x0E(%si)
        movw    %ax, 0x10(%si)
        movw    st_sendCount, %ax
        movw    %ax, 0x12(%si)
        pushw   %di
        pushw   %cs
        popw    %es
        movw    $0x000C, %bx
        sti
        lcall   *st_stackEntry
sent:   pushfw
        sti
        pushw   %cs
        popw    %ds
        popw    %dx
        popw    %di
        movw    %ax, 4(%di)
        movw    %dx, 6(%di)
        incw    st_sendCount
        popw    %si
        jmp     7b
fn15:   incw    %bx
        decw    %cx
        call    hexParse
        jc      badUsage
        pushw   %si
        movw    st_sendCount, %di
        shlw    $3, %di
        addw    $st_sends, %di
        movw    %ax, 0(%di)
        movw    %dx, 2(%di)
        pushw   %di
        movw    %ax, %cx
        movw    %dx, %ax
        movw    $0x0015, %bx
        lcall   *st_stackEntry
        jmp     sent
9:      call    freeEnv
        movw    $(end_of_image - _start + 0x100 + 15) / 16, %dx
        movb    $0x31, %ah
        movb    st_status, %al
        int     $0x21
end_of_image:
