# NWCTL: the test world's control program.
#   NWCTL D id     the test LSL delivers a packet to stack ID id (exit 2: no such stack)
#   NWCTL W file   writes the state of the test LSL, the resident block in front of it
#                  and every resident in the LSL's list into file (layout in nwlog.h)
# Exit code 1 when no test LSL is found, 3 on bad arguments or a failed write.
        .code16
        .include "nwdefs.s"
        .text
        .globl  _start
_start: jmp     install

lslSeg:         .word 0
answerSeg:      .word 0
handle:         .word 0
target:         .word 0, 0
header:         .ascii "    "
headerSeg:      .word 0
headerLen:      .word 0

        .include "nwcommon.s"

badArgs: .ascii "usage: NWCTL D id | NWCTL W file$"
badWrite: .ascii "NWCTL: cannot write the file$"

badUsage:
        movw    $badArgs, %dx
        jmp     usage

install:
        movw    $0x81, %si
        call    argNext
        cmpw    $1, %cx
        jne     badUsage
        movb    (%bx), %al
        andb    $0xDF, %al
        pushw   %ax
        call    argNext
        popw    %ax
        jcxz    badUsage
        pushw   %ax
        pushw   %bx
        pushw   %cx
        call    lslFind
        jc      noLsl
        movw    %es, answerSeg
        call    lslStateSeg
        orw     %ax, %ax
        jz      noLsl
        movw    %ax, lslSeg
        popw    %cx
        popw    %bx
        popw    %ax
        cmpb    $'D', %al
        je      deliver
        cmpb    $'W', %al
        je      dump
        jmp     badUsage
noLsl:
        movw    $0x4C01, %ax
        int     $0x21

deliver:
        call    hexParse
        jc      badUsage
        movw    lslSeg, %es
        movw    %es, target + 2
        movw    %es:LSL_DELIVER, %bx
        movw    %bx, target
        lcall   *%cs:target
        pushw   %cs
        popw    %ds
        cmpw    $0xFFFF, %ax
        movw    $0x4C00, %ax
        jne     1f
        movb    $2, %al
1:      int     $0x21

dump:
        addw    %cx, %bx
        movb    $0, (%bx)               # the name ends the tail
        subw    %cx, %bx
        movw    %bx, %dx
        movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        jc      writeFailed
        movw    %ax, handle
        movw    $0x534C, header         # "LSL "
        movw    $0x204C, header + 2
        movw    lslSeg, %ax
        movw    $STATE, %dx
        movw    $0x5D0, %cx
        call    writeRecord
        movw    answerSeg, %es
        cmpw    $0x555A, %es:0x08       # "ZU": the answer came from a resident block
        jne     1f
        cmpw    $0x5F42, %es:0x0A       # "B_"
        jne     1f
        movw    $0x4154, header         # "TAVR"
        movw    $0x5256, header + 2
        movw    %es, %ax
        xorw    %dx, %dx
        movw    $202, %cx
        call    writeRecord
1:      movw    lslSeg, %es
        movw    %es:LSL_RESCOUNT, %cx
        cmpw    $LSL_RESIDENT_CAP, %cx
        jbe     2f
        movw    $LSL_RESIDENT_CAP, %cx
2:      movw    $LSL_RESIDENTS, %si
        jcxz    4f
3:      pushw   %cx
        pushw   %si
        movw    $0x4552, header         # "RES "
        movw    $0x2053, header + 2
        movw    lslSeg, %es
        movw    %es:(%si), %ax
        movw    $STATE, %dx
        movw    $0x300, %cx             # NW_DUMP_RESIDENT
        call    writeRecord
        popw    %si
        popw    %cx
        addw    $2, %si
        loop    3b
4:      movw    handle, %bx
        movb    $0x3E, %ah
        int     $0x21
        jc      writeFailed
        movw    $0x4C00, %ax
        int     $0x21

# writeRecord: the header (tag set by the caller) and CX bytes at AX:DX.
writeRecord:
        movw    %ax, headerSeg
        movw    %cx, headerLen
        pushw   %dx
        movw    handle, %bx
        movb    $0x40, %ah
        movw    $8, %cx
        movw    $header, %dx
        int     $0x21
        popw    %dx
        jc      writeFailed
        movw    headerLen, %cx
        pushw   %ds
        movw    headerSeg, %ds
        movb    $0x40, %ah
        int     $0x21
        popw    %ds
        jc      writeFailed
        ret

writeFailed:
        pushw   %cs
        popw    %ds
        movw    $badWrite, %dx
        jmp     usage
