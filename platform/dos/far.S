# void plFarGet(PlFar block, uint32_t off, void *dst, uint16_t count)
# void plFarPut(PlFar block, uint32_t off, const void *src, uint16_t count)
# Copies between a block beyond the program (segment block + off / 16, byte off % 16 in
# it) and the program's segment: double words, then the last one to three bytes, as
# memcpy.  Written out by hand because the check of a big store makes one of these per
# key it holds: the compiler's version spends a frame, a 32-bit count and a REP MOVSB
# that moves nothing on a 4-byte multiple.  Arguments as all DOS code passes them
# (-mregparm=3): block in EAX, off in EDX, the pointer in ECX, count on the stack (12
# from ESP once ESI and EDI are saved).  The string moves have 16-bit addresses, so
# they count in CX and walk SI and DI; off % 16 plus a copy of at most FFF0h bytes
# never wraps the segment.
    .code16

    .section .text.plFarGet, "ax"
    .globl plFarGet
plFarGet:
    pushl   %esi
    pushl   %edi
    movl    %edx, %esi          # off
    shrl    $4, %edx
    addw    %dx, %ax            # the block's segment + off / 16
    andw    $15, %si
    movw    %cx, %di             # dst
    movw    12(%esp), %cx       # count
    movw    %cx, %dx
    shrw    $2, %cx
    pushw   %ds
    movw    %ax, %ds
    rep movsl
    andw    $3, %dx
    jz      1f
    movw    %dx, %cx
    rep movsb
1:  popw    %ds
    popl    %edi
    popl    %esi
    retl

    .section .text.plFarPut, "ax"
    .globl plFarPut
plFarPut:
    pushl   %esi
    pushl   %edi
    movl    %edx, %edi          # off
    shrl    $4, %edx
    addw    %dx, %ax            # the block's segment + off / 16
    andw    $15, %di
    movw    %cx, %si             # src
    movw    12(%esp), %cx       # count
    movw    %cx, %dx
    shrw    $2, %cx
    pushw   %es
    movw    %ax, %es
    rep movsl
    andw    $3, %dx
    jz      1f
    movw    %dx, %cx
    rep movsb
1:  popw    %es
    popl    %edi
    popl    %esi
    retl

    .section .note.GNU-stack, "", @progbits
