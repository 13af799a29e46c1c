# Vectors: 35h/25h on INT 60h, an INT through the hooked vector, and a hook on
# INT 21h that counts AH=30h calls and chains to the old handler.  Exits 0 when
# all gave the expected results, else the number of the failing step.
        .code16
        .text
        .globl _start
_start:
        xorw    %bp, %bp
        incw    %bp                     # 1: the INT 60h vector is a default handler
        movw    $0x3560, %ax
        int     $0x21
        movw    %es, %ax
        cmpw    $0x0070, %ax
        je      1f
        cmpw    $0xF000, %ax
        jne     fail
1:      incw    %bp                     # 2: set it, read it back
        movw    $0x2560, %ax
        movw    $isr60, %dx
        int     $0x21
        movw    $0x3560, %ax
        int     $0x21
        cmpw    $isr60, %bx
        jne     fail
        movw    %es, %ax
        movw    %cs, %cx
        cmpw    %cx, %ax
        jne     fail
        incw    %bp                     # 3: INT 60h reaches it, IF clear inside
        sti
        movw    $41, %ax
        int     $0x60
        cmpw    $42, %ax
        jne     fail
        testw   $0x0200, %dx
        jnz     fail
        pushfw
        popw    %ax
        testw   $0x0200, %ax            # and IF back on after its IRET
        jz      fail
        incw    %bp                     # 4: hook INT 21h, chain to the old handler
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old21
        movw    %es, old21+2
        movw    $0x2521, %ax
        movw    $isr21, %dx
        int     $0x21
        movb    $0x30, %ah
        int     $0x21
        cmpb    $5, %al
        jne     fail
        cmpw    $1, count
        jne     fail
        incw    %bp                     # 5: restore INT 21h
        pushw   %ds
        movw    $0x2521, %ax
        movw    old21, %dx
        movw    old21+2, %ds
        int     $0x21
        popw    %ds
        movb    $0x30, %ah
        int     $0x21
        cmpw    $1, count
        jne     fail
        movw    $0x4C00, %ax
        int     $0x21
fail:   movw    %bp, %ax
        movb    $0x4C, %ah
        int     $0x21

isr60:  incw    %ax
        pushfw
        popw    %dx
        iret
isr21:  cmpb    $0x30, %ah
        jne     1f
        incw    %cs:count
1:      ljmp    *%cs:old21

old21:  .word   0, 0
count:  .word   0
