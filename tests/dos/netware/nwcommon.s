# Routines every NetWare test resident shares: recording a caller's registers, the
# command-line scanner, the LSL lookup, and finding the test LSL's state behind the
# answer (its own, or the one of the resident block in front of it).

# recordRegs: DI = a record, DS = CS; on the stack above the near return: the caller's
# DI, DS, FLAGS and its far return address.  Writes NwRegs; keeps every register.
recordRegs:
        movw    %ax, 0(%di)
        movw    %bx, 2(%di)
        movw    %cx, 4(%di)
        movw    %dx, 6(%di)
        movw    %si, 8(%di)
        movw    %bp, 12(%di)
        movw    %es, 16(%di)
        pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        movw    4(%bp), %ax             # DI
        movw    %ax, 10(%di)
        movw    6(%bp), %ax             # DS
        movw    %ax, 14(%di)
        movw    8(%bp), %ax             # FLAGS
        movw    %ax, 18(%di)
        movw    10(%bp), %ax            # return offset
        movw    %ax, 20(%di)
        movw    12(%bp), %ax            # return segment
        movw    %ax, 22(%di)
        popw    %ax
        popw    %bp
        ret

# argNext: SI = the scan position in the command tail (start at 81h, DS = the PSP).
# Returns BX = the next token, CX = its length (0: no more), SI past it.
argNext:
1:      movb    (%si), %al
        cmpb    $' ', %al
        je      2f
        cmpb    $9, %al
        jne     3f
2:      incw    %si
        jmp     1b
3:      movw    %si, %bx
4:      movb    (%si), %al
        cmpb    $' ', %al
        jbe     5f
        incw    %si
        jmp     4b
5:      movw    %si, %cx
        subw    %bx, %cx
        ret

# muxIdArg: SI = the scan position.  The next token as a multiplex ID, C0h to FFh, in
# AX; CF set when it is missing or out of that range.  SI past it.
muxIdArg:
        call    argNext
        call    hexParse
        jc      9f
        cmpw    $0xC0, %ax
        jb      9f
        cmpw    $0xFF, %ax
        ja      9f
        clc
        ret
9:      stc
        ret

# hexParse: BX, CX = a token of 1 to 4 hexadecimal digits.  AX = its value; CF set when
# it is no such token.  Keeps BX, CX, SI.
hexParse:
        pushw   %bx
        pushw   %cx
        pushw   %dx
        xorw    %dx, %dx
        jcxz    9f
        cmpw    $4, %cx
        ja      9f
1:      movb    (%bx), %al
        call    hexDigit
        jc      9f
        shlw    $4, %dx
        orb     %al, %dl
        incw    %bx
        loop    1b
        movw    %dx, %ax
        clc
        jmp     8f
9:      stc
8:      popw    %dx
        popw    %cx
        popw    %bx
        ret

# hexDigit: AL = a character; AL = its value, CF set when not a hexadecimal digit.
hexDigit:
        cmpb    $'0', %al
        jb      9f
        cmpb    $'9', %al
        jbe     1f
        andb    $0xDF, %al
        cmpb    $'A', %al
        jb      9f
        cmpb    $'F', %al
        ja      9f
        subb    $'A' - 10 - '0', %al
1:      subb    $'0', %al
        clc
        ret
9:      stc
        ret

# lslFind: the LSL lookup a protocol stack makes: multiplex IDs C0h to FFh, the first
# answer AL = FFh whose text starts "LINK".  CF clear when found, with AL = the ID,
# ES:SI = the text, DX:BX = the initialization entry; CF set when nothing answered.
lslFind:
        pushw   %cx
        pushw   %di
        pushw   %bp
        pushw   %ds
        movb    $0xC0, %cl
1:      movb    %cl, %ah
        movb    $0, %al
        pushw   %cx
        int     $0x2F
        popw    %cx
        cmpb    $0xFF, %al
        jne     2f
        cmpw    $0x494C, %es:(%si)      # "LI"
        jne     2f
        cmpw    $0x4B4E, %es:2(%si)     # "NK"
        jne     2f
        movb    %cl, %al
        clc
        jmp     3f
2:      incb    %cl
        jnz     1b
        stc
3:      popw    %ds
        popw    %bp
        popw    %di
        popw    %cx
        ret

# lslStateSeg: ES:SI = the answer's text (after lslFind).  AX = the segment of the test
# LSL's state: ES itself, or, when ES:SI+8 starts "ZUB_" (a resident block in front),
# the segment of the block's lslInitEntry; 0 when no test LSL is there.
lslStateSeg:
        pushw   %es
        movw    %es, %ax
        cmpw    $0x555A, %es:8(%si)     # "ZU"
        jne     1f
        cmpw    $0x5F42, %es:10(%si)    # "B_"
        jne     1f
        movw    %es:BLOCK_INIT_SEG, %ax
        movw    %ax, %es
1:      cmpw    $0x574E, %es:LSL_MAGIC          # "NW"
        jne     2f
        cmpw    $0x534C, %es:LSL_MAGIC + 2      # "LS"
        je      3f
2:      xorw    %ax, %ax
3:      popw    %es
        ret

# addResident: ES:SI = the text of an LSL answer (after lslFind).  Puts CS into the
# test LSL's list of residents, when the answer leads to one.
addResident:
        pushw   %es
        pushw   %bx
        call    lslStateSeg
        orw     %ax, %ax
        jz      1f
        movw    %ax, %es
        movw    %es:LSL_RESCOUNT, %bx
        cmpw    $LSL_RESIDENT_CAP, %bx
        jae     1f
        incw    %es:LSL_RESCOUNT
        shlw    $1, %bx
        movw    %cs, %es:LSL_RESIDENTS(%bx)
1:      popw    %bx
        popw    %es
        ret

# freeEnv: gives back the environment block (DS = the PSP).
freeEnv:
        pushw   %es
        movw    0x2C, %es
        movb    $0x49, %ah
        int     $0x21
        popw    %es
        ret

# usage: DX = a '$'-terminated text; prints it and ends with exit code 3.
usage:
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4C03, %ax
        int     $0x21
