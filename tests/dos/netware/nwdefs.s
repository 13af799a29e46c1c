# Constants and macros every NetWare test resident shares; included at the top of
# each program (the routines are in nwcommon.s).  The layouts are in nwlog.h.

        .set    STATE, 0x110            # NW_STATE_OFFSET
        .set    LSL_MAGIC, STATE        # "NWLSL 01"
        .set    LSL_DELIVER, STATE + 0x22
        .set    LSL_RESCOUNT, STATE + 0x28
        .set    LSL_RESIDENTS, STATE + 0x2A
        .set    LSL_RESIDENT_CAP, 5
        .set    BLOCK_INIT_SEG, 0x1C    # lslInitEntry's segment word in the resident block

# NEXTREC name, count, base, cap, size, scratch: a near routine `name` that returns
# DI = the offset of the next log record (the scratch record once the log is full) and
# counts it; DS = CS; keeps every other register (not the flags).
        .macro  NEXTREC name, count, base, cap, size, scratch
\name:
        pushw   %ax
        pushw   %dx
        movw    \count, %ax
        incw    \count
        cmpw    $\cap, %ax
        jb      1f
        movw    $\scratch, %di
        jmp     2f
1:      movw    $\size, %dx
        mulw    %dx
        addw    $\base, %ax
        movw    %ax, %di
2:      popw    %dx
        popw    %ax
        ret
        .endm

# ENTRY_REC nextrec: the prologue of a recorded far entry.  Pushes FLAGS, DS, DI, sets
# DS = CS, takes a record from `nextrec` and stores the caller's registers in it
# (NwRegs).  Leaves DI = the record; EXIT_REC restores DI, DS and FLAGS.
        .macro  ENTRY_REC nextrec
        pushfw
        pushw   %ds
        pushw   %di
        pushw   %cs
        popw    %ds
        call    \nextrec
        call    recordRegs
        .endm
        .macro  EXIT_REC
        popw    %di
        popw    %ds
        popfw
        .endm

