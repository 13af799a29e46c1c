# NWDECOY: a multiplex handler that is not the LSL.  NWDECOY id text
# Answers the installation check on id with AL = FFh and the given text (NwDecoyState
# in nwlog.h), and counts what reaches it.
        .code16
        .include "nwdefs.s"
        .text
        .globl  _start
_start: jmp     install

        .balign 16, 0
st:
        .ascii  "NWDCY 01"
st_mux:         .byte 0, 0
st_checks:      .word 0
st_inits:       .word 0
st_stacks:      .word 0
st_text:        .fill 8, 1, 0
st_prevMux:     .word 0, 0
        .org    st + 0x20, 0

mux:
        cmpb    %cs:st_mux, %ah
        je      1f
        ljmp    *%cs:st_prevMux
1:      cmpb    $0, %al
        jne     2f
        incw    %cs:st_checks
        movb    $0xFF, %al
        pushw   %cs
        popw    %es
        movw    $st_text, %si
        movw    %cs, %dx
        movw    $initEntry, %bx
2:      iret

# Its initialization entry: function 2 gets its stack entry twice.
initEntry:
        incw    %cs:st_inits
        cmpw    $2, %bx
        jne     1f
        movw    $stackEntry, %es:0(%si)
        movw    %cs, %es:2(%si)
        movw    $stackEntry, %es:4(%si)
        movw    %cs, %es:6(%si)
1:      lret

stackEntry:
        incw    %cs:st_stacks
        movw    $0xFFFF, %ax
        lret

        .include "nwcommon.s"

badArgs: .ascii "usage: NWDECOY id text, id C0 to FF$"

install:
        movw    $0x81, %si
        movw    $badArgs, %dx
        call    muxIdArg
        jc      usage
        movb    %al, st_mux
        call    argNext
        jcxz    usage
        cmpw    $8, %cx
        ja      usage
        movw    $st_text, %di
1:      movb    (%bx), %al
        movb    %al, (%di)
        incw    %bx
        incw    %di
        loop    1b
        movw    $0x352F, %ax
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
