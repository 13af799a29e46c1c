# NWIPX: a fake IPX for the IPX fronts.  NWIPX
# Answers the IPX installation checks with its entry in ES:DI and records every entry
# call and every INT 2Fh with AH = 7Ah that reaches it (NwIpxState in nwlog.h).
        .code16
        .include "nwdefs.s"
        .text
        .globl  _start
_start: jmp     install

        .balign 16, 0
st:
        .ascii  "NWIPX 01"
st_calls:       .word 0
st_checks:      .word 0
st_prevMux:     .word 0, 0
        .word   entry
        .org    st + 0x20, 0
st_log:         .fill 16 * 32, 1, 0
st_scratch:     .fill 32, 1, 0
        .org    st + 0x240, 0

        NEXTREC logNext, st_calls, st_log, 16, 32, st_scratch

# The IPX entry: returns AX = NW_IPX_AX.
entry:
        ENTRY_REC logNext
        movw    $1, 0x18(%di)
        EXIT_REC
        movw    $0x1EE1, %ax
        lret

# INT 2Fh.
mux:
        cmpb    $0x7A, %ah
        je      1f
        ljmp    *%cs:st_prevMux
1:      ENTRY_REC logNext
        movw    $2, 0x18(%di)
        EXIT_REC
        cmpb    $0x00, %al
        je      2f
        cmpb    $0xFF, %al
        jne     3f
        cmpw    $0x4E65, %cx
        jne     3f
        cmpw    $0x7457, %dx
        jne     3f
2:      incw    %cs:st_checks
        movb    $0xFF, %al
        pushw   %cs
        popw    %es
        movw    $entry, %di
        iret
3:      ljmp    *%cs:st_prevMux

        .include "nwcommon.s"

install:
        movw    $0x352F, %ax
        int     $0x21
        movw    %bx, st_prevMux
        movw    %es, st_prevMux + 2
        movw    $0x252F, %ax
        movw    $mux, %dx
        int     $0x21
        call    lslFind
        jc      1f
        call    addResident
1:      call    freeEnv
        movw    $(end_of_image - _start + 0x100 + 15) / 16, %dx
        movw    $0x3100, %ax
        int     $0x21
end_of_image:
