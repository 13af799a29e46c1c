# NWLSL: the test Link Support Layer.
#   NWLSL id [first-stack-id [refuse-status [deliver-on-register]]]
# Stays resident on multiplex ID id and records every call of its entries in its own
# memory; the layout is NwLslState in nwlog.h.
        .code16
        .include "nwdefs.s"
        .text
        .globl  _start
_start: jmp     install

        .balign 16, 0
st:
        .ascii  "NWLSL 01"
st_sig: .ascii  "LINKSUP$"
st_mux: .byte   0
st_deliverOnReg: .byte 0
st_refuse:      .word 0
st_nextId:      .word 1
st_calls:       .word 0
st_regCount:    .word 0
st_delivers:    .word 0
        .word   initEntry, stackEntry, secondEntry, deliver
st_prevMux:     .word 0, 0
st_resCount:    .word 0
        .word   0, 0, 0, 0, 0
st_result:      .fill 24, 1, 0
        .org    st + 0x50, 0
st_regs:        .fill 8 * 10, 1, 0
st_packet:      .ascii "NWLSL PACKET 16."
st_log:         .fill 40 * 32, 1, 0
st_scratch:     .fill 32, 1, 0
        .org    st + 0x5D0, 0

st_rxTarget:    .word 0, 0

        NEXTREC logNext, st_calls, st_log, 40, 32, st_scratch

# Stack-support entry: BX = the function.
stackEntry:
        ENTRY_REC logNext
        movw    $2, 0x18(%di)
        cmpw    $0x0006, %bx
        je      stkRegister
        cmpw    $0x000C, %bx
        je      stkSend
        cmpw    $0x0012, %bx
        je      stkFn12
        EXIT_REC
        lret

stkSend:
        pushw   %ax
        movw    %es:0x0E(%si), %ax
        movw    %ax, 0x1A(%di)
        movw    %es:0x10(%si), %ax
        movw    %ax, 0x1C(%di)
        movw    %es:0x12(%si), %ax
        movw    %ax, 0x1E(%di)
        popw    %ax
        EXIT_REC
        movw    $0, %ax
        lret

stkFn12:
        EXIT_REC
        pushw   %cs
        popw    %es
        movw    $st_packet, %si
        movw    $0, %ax
        lret

stkRegister:
        pushw   %ax
        movw    %es:4(%si), %ax
        movw    %ax, 0x1A(%di)
        movw    %es:6(%si), %ax
        movw    %ax, 0x1C(%di)
        pushw   %es
        pushw   %si
        lesw    %es:(%si), %si
        movw    %es:(%si), %ax
        movw    %ax, 0x1E(%di)
        popw    %si
        popw    %es
        popw    %ax
        cmpw    $0, st_refuse
        jne     1f
        # Accepted: copy the block's pointers into the table, hand out the next ID.
        movw    st_regCount, %di
        cmpw    $8, %di
        jae     2f
        shlw    $1, %di                 # 10 * count, DX kept for the caller
        movw    %di, %ax
        shlw    $2, %di
        addw    %ax, %di
        addw    $st_regs, %di
        movw    st_nextId, %ax
        movw    %ax, 0(%di)
        movw    %es:4(%si), %ax
        movw    %ax, 2(%di)
        movw    %es:6(%si), %ax
        movw    %ax, 4(%di)
        movw    %es:0(%si), %ax
        movw    %ax, 6(%di)
        movw    %es:2(%si), %ax
        movw    %ax, 8(%di)
2:      incw    st_regCount
        movw    st_nextId, %bx
        incw    st_nextId
        cmpb    $0, st_deliverOnReg
        je      3f
        # A packet for the new stack before the registration returns.
        movw    %bx, %ax
        pushw   %cs
        call    deliver
3:      EXIT_REC
        xorw    %ax, %ax                # ZF set: accepted
        lret
1:      EXIT_REC
        movw    %cs:st_refuse, %ax
        orw     %ax, %ax                # not 0, so ZF clear: refused
        lret

# Initialization entry: function 2 fills ES:SI with the stack-support and second entry.
initEntry:
        ENTRY_REC logNext
        movw    $1, 0x18(%di)
        cmpw    $2, %bx
        jne     1f
        movw    $stackEntry, %es:0(%si)
        movw    %cs, %es:2(%si)
        movw    $secondEntry, %es:4(%si)
        movw    %cs, %es:6(%si)
1:      EXIT_REC
        lret

secondEntry:
        ENTRY_REC logNext
        movw    $3, 0x18(%di)
        EXIT_REC
        lret

# INT 2Fh.
mux:
        cmpb    %cs:st_mux, %ah
        je      1f
        ljmp    *%cs:st_prevMux
1:      ENTRY_REC logNext
        movw    $5, 0x18(%di)
        EXIT_REC
        cmpb    $0, %al
        jne     2f
        movb    $0xFF, %al
        pushw   %cs
        popw    %es
        movw    $st_sig, %si
        movw    %cs, %dx
        movw    $initEntry, %bx
2:      iret

# deliver: far call, AX = a stack ID.  Calls the receive handler of the latest
# registration with that ID with the registers of NW_RX_*; returns its AX.
deliver:
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %si
        pushw   %di
        pushw   %bp
        pushw   %ds
        pushw   %es
        pushw   %cs
        popw    %ds
        movw    st_regCount, %cx
        cmpw    $8, %cx
        jbe     1f
        movw    $8, %cx
1:      movw    %cx, %si
        shlw    $1, %si
        movw    %si, %bx
        shlw    $2, %si
        addw    %bx, %si                # 10 * count
        addw    $st_regs, %si
2:      jcxz    notFoundNear
        subw    $10, %si
        decw    %cx
        cmpw    (%si), %ax
        jne     2b
        jmp     found
notFoundNear:
        jmp     notFound
found:  movw    2(%si), %bx
        movw    %bx, st_rxTarget
        movw    4(%si), %bx
        movw    %bx, st_rxTarget + 2
        incw    st_delivers
        call    logNext
        movw    %ax, 0(%di)
        movw    $0xB0B0, 2(%di)
        movw    $16, 4(%di)
        movw    $0xD0D0, 6(%di)
        movw    $st_packet, 8(%di)
        movw    $0xD1D1, 10(%di)
        movw    $0xB9B9, 12(%di)
        movw    %cs, 14(%di)
        movw    %cs, 16(%di)
        pushfw
        popw    18(%di)
        movw    $afterRx, 20(%di)
        movw    %cs, 22(%di)
        movw    $4, 0x18(%di)
        movw    %ax, 0x1A(%di)
        movw    st_rxTarget, %bx
        movw    %bx, 0x1C(%di)
        movw    st_rxTarget + 2, %bx
        movw    %bx, 0x1E(%di)
        movw    $0xB0B0, %bx
        movw    $16, %cx
        movw    $0xD0D0, %dx
        movw    $st_packet, %si
        movw    $0xD1D1, %di
        movw    $0xB9B9, %bp
        pushw   %cs
        popw    %es
        lcall   *%cs:st_rxTarget
afterRx:
        pushfw
        movw    %ax, %cs:st_result + 0
        movw    %bx, %cs:st_result + 2
        movw    %cx, %cs:st_result + 4
        movw    %dx, %cs:st_result + 6
        movw    %si, %cs:st_result + 8
        movw    %di, %cs:st_result + 10
        movw    %bp, %cs:st_result + 12
        movw    %ds, %cs:st_result + 14
        movw    %es, %cs:st_result + 16
        popw    %cs:st_result + 18
        jmp     3f
notFound:
        movw    $0xFFFF, %ax
3:      popw    %es
        popw    %ds
        popw    %bp
        popw    %di
        popw    %si
        popw    %dx
        popw    %cx
        popw    %bx
        lret

        .include "nwcommon.s"

badArgs: .ascii "usage: NWLSL id [first-stack-id [refuse-status [deliver-on-register]]], id C0 to FF$"

install:
        movw    $0x81, %si
        movw    $badArgs, %dx
        call    muxIdArg
        jc      usage
        movb    %al, st_mux
        call    argNext
        jcxz    1f
        call    hexParse
        jc      usage
        movw    %ax, st_nextId
        call    argNext
        jcxz    1f
        call    hexParse
        jc      usage
        movw    %ax, st_refuse
        call    argNext
        jcxz    1f
        call    hexParse
        jc      usage
        movb    %al, st_deliverOnReg
1:      movw    $0x352F, %ax
        int     $0x21
        movw    %bx, st_prevMux
        movw    %es, st_prevMux + 2
        movw    $0x252F, %ax
        movw    $mux, %dx
        int     $0x21
        call    freeEnv
        movw    $(end_of_image - _start + 0x100 + 15) / 16, %dx
        movw    $0x3100, %ax
        int     $0x21
end_of_image:
