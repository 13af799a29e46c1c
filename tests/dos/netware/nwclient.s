# NWCLIENT: a test client of the resident block.  NWCLIENT [S][R][I][C]
# Finds the block through the LSL installation check, fills its hooks and stays
# resident, counting and recording what the hooks see (NwClientState in nwlog.h).
        .code16
        .include "nwdefs.s"
        .text
        .globl  _start
_start: jmp     install

        .balign 16, 0
st:
        .ascii  "NWCLI 01"
st_blockSeg:    .word 0
st_mux:         .byte 0
st_options:     .byte 0
st_sendCount:   .word 0
st_recvCount:   .word 0
st_ipxCount:    .word 0
st_ipxEntry:    .word 0, 0
st_savedDs:     .word 0
st_outVar:      .word 0, 0
st_curRecord:   .word 0
        .word   0
st_sends:       .fill 8 * 24, 1, 0
st_recvs:       .fill 8 * 32, 1, 0
st_ipx:         .fill 8 * 32, 1, 0
st_scratch:     .fill 32, 1, 0
        .org    st + 0x300, 0

        NEXTREC sendNext, st_sendCount, st_sends, 8, 24, st_scratch
        NEXTREC recvNext, st_recvCount, st_recvs, 8, 32, st_scratch
        NEXTREC ipxNext, st_ipxCount, st_ipx, 8, 32, st_scratch

# clientSend of every class: returns the ECB's verdict word (ES:SI+10h).  A send it
# consumes it completes itself, through callEsr.
sendHook:
        ENTRY_REC sendNext
        EXIT_REC
        movw    %es:0x10(%si), %ax
        cmpw    $0x8701, %ax            # SEND_PASS_ON
        je      1f
        pushw   %es
        pushw   %ds
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %ax
        pushw   %es                     # callEsr(ecb)
        pushw   %si
        movw    %cs:st_blockSeg, %ds
        lcall   *0x2E
        addw    $4, %sp
        popw    %ax
        popw    %dx
        popw    %cx
        popw    %bx
        popw    %ds
        popw    %es
1:      lret

# clientReceive of every class, entered by a far jump with the LSL's return address on
# the stack and BX = the class record: hands the packet to the record's stackReceive
# through callReceiver and returns to the LSL with what the handler returned.
rxHook:
        ENTRY_REC recvNext
        movw    %di, st_curRecord
        EXIT_REC
        movw    %ds, %cs:st_savedDs
        pushw   %cs                     # arg: the client's state
        pushw   $st
        movw    %cs:st_blockSeg, %ds
        pushw   0x14(%bx)               # routine: stackReceive
        pushw   0x12(%bx)
        pushw   %cs                     # out
        pushw   $st_outVar
        lcall   *0x2A                   # callReceiver
        addw    $12, %sp
        pushfw
        pushw   %di
        pushw   %bp
        pushw   %ax
        movw    %sp, %bp
        movw    %cs:st_curRecord, %di
        movw    %ax, %cs:0x18(%di)
        movw    6(%bp), %ax             # the flags callReceiver returned with
        movw    %ax, %cs:0x1E(%di)
        movw    %cs:st_outVar, %ax
        movw    %ax, %cs:0x1A(%di)
        movw    %cs:st_outVar + 2, %ax
        movw    %ax, %cs:0x1C(%di)
        popw    %ax
        popw    %bp
        popw    %di
        popfw
        lesw    %cs:st_outVar, %si
        movw    %cs:st_savedDs, %ds
        lret

# ipxHook: far routine with two far pointer arguments; returns NW_CLIENT_IPX_AX.
ipxHook:
        ENTRY_REC ipxNext
        pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        movw    12(%bp), %ax
        movw    %ax, 0x18(%di)
        movw    14(%bp), %ax
        movw    %ax, 0x1A(%di)
        movw    16(%bp), %ax
        movw    %ax, 0x1C(%di)
        movw    18(%bp), %ax
        movw    %ax, 0x1E(%di)
        popw    %ax
        popw    %bp
        EXIT_REC
        movw    $0x4321, %ax            # NW_CLIENT_IPX_AX
        lret

        .include "nwcommon.s"

install:
        # Options: the letters S, R, I, C anywhere in the arguments.
        movw    $0x81, %si
1:      lodsb
        cmpb    $0x0D, %al
        je      3f
        andb    $0xDF, %al
        movb    $1, %ah
        cmpb    $'S', %al
        je      2f
        movb    $2, %ah
        cmpb    $'R', %al
        je      2f
        movb    $4, %ah
        cmpb    $'I', %al
        je      2f
        movb    $8, %ah
        cmpb    $'C', %al
        jne     1b
2:      orb     %ah, st_options
        jmp     1b
        # The block: an answer with "LINK" whose text goes on with "ZUB_LSL$" at +8.
3:      call    lslFind
        jc      noBlock
        cmpw    $0x555A, %es:8(%si)     # "ZU"
        jne     noBlock
        cmpw    $0x5F42, %es:10(%si)    # "B_"
        jne     noBlock
        movb    %al, st_mux
        movw    %es, st_blockSeg
        call    addResident
        movw    st_blockSeg, %es
        # Hooks of the three class records, offset word first, segment (presence) last.
        movw    $0x40, %bx
4:      testb   $1, st_options
        jz      5f
        movw    $sendHook, %es:0x0E(%bx)
        movw    %cs, %es:0x10(%bx)
5:      testb   $2, st_options
        jz      6f
        movw    $rxHook, %es:0x0A(%bx)
        movw    %cs, %es:0x0C(%bx)
6:      addw    $0x16, %bx
        cmpw    $0x82, %bx
        jb      4b
        testb   $8, st_options
        jz      7f
        movb    $1, %es:0x19
7:      testb   $4, st_options
        jz      8f
        # Fronting IPX: its entry, the vector before, the hook, then the vector.
        movw    $0x7A00, %ax
        int     $0x2F
        movw    %di, st_ipxEntry
        movw    %es, st_ipxEntry + 2
        movw    st_blockSeg, %es
        movw    %di, %es:0x8A
        movw    st_ipxEntry + 2, %ax
        movw    %ax, %es:0x8C
        movw    $0x352F, %ax
        int     $0x21
        movw    %es, %ax
        movw    st_blockSeg, %es
        movw    %bx, %es:0x82
        movw    %ax, %es:0x84
        movw    $ipxHook, %es:0x8E
        movw    %cs, %es:0x90
        pushw   %ds
        ldsw    %es:0x86, %dx
        movw    $0x252F, %ax
        int     $0x21
        popw    %ds
8:      call    freeEnv
        movw    $(end_of_image - _start + 0x100 + 15) / 16, %dx
        movw    $0x3100, %ax
        int     $0x21
noBlock:
        movw    $0x4C01, %ax
        int     $0x21
end_of_image:
