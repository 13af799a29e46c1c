# Start-up code of a .COM program and the assembly entries whose interface is the
# register set.  DOS enters a .COM at CS:0100h with CS = DS = ES = SS = the PSP and SP near
# the top of the segment.  The compiler's code is .code16gcc: it addresses locals through
# ESP and EBP, so the high halves of ESP and EBP must be zero before any of it runs.

    .code16
    .section .startup, "ax"
    .globl _start
    .set    DOS_STACK_SIZE, 0x0C00  # stack room above .bss; start.cpp's STACK_SIZE
_start:
    cld
    movzwl  %sp, %esp
    xorl    %ebp, %ebp
    # DOS puts SP at the top of the segment only when the program's memory block has
    # 64 KB; in a smaller block (memory nearly full, or loaded high into an upper
    # memory block) SP is the block's end.  .bss and the stack must fit below it, or
    # zeroing .bss would overwrite memory the program does not own.
    cmpw    $__end + DOS_STACK_SIZE, %sp
    jae     1f
    movw    $0x4000, %ax        # 40h write: BX handle, CX count, DS:DX bytes
    movw    $2, %bx
    movw    $noMemoryEnd - noMemory, %cx
    movw    $noMemory, %dx
    int     $0x21
    movw    $0x4C08, %ax        # 4Ch exit, status 8: DOS's code for too little memory
    int     $0x21
1:
    # Zero .bss (it is not part of the image).
    movw    $__bss_start, %di
    movw    $__bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb
    calll   __dosStart          # never returns: it ends through exit()
    movw    $0x4CFF, %ax
    int     $0x21

    .section .rodata.noMemory, "a"
noMemory:
    .ascii  "Not enough memory\r\n"
noMemoryEnd:

# void dosIntCall(int vector, DosRegs *regs)
# Issues INT vector with AX BX CX DX SI DI DS ES from *regs and stores them back with
# the flags.  The INT instruction's immediate byte is patched in place (a .COM's code is
# writable), and a jump follows the patch so no prefetched copy of the old byte runs.
# Arguments in registers (all DOS code is built with -mregparm=3): vector in EAX, regs
# in EDX.  EBX, ESI, EDI and EBP are the caller's and come back as they were.
# DosRegs: ax 0, bx 2, cx 4, dx 6, si 8, di 10, ds 12, es 14, flags 16 (16-bit words).
    .section .text.dosIntCall, "ax"
    .globl dosIntCall
dosIntCall:
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushw   %ds
    pushw   %es
    movb    %al, 2f + 1
    jmp     1f
1:  movw    %dx, %si
    pushw   %si                 # the block's address, for after the call
    movw    0(%si), %ax
    movw    2(%si), %bx
    movw    4(%si), %cx
    movw    6(%si), %dx
    movw    10(%si), %di
    movw    14(%si), %es
    pushw   12(%si)
    movw    8(%si), %si
    popw    %ds
    clc                         # services that do not report through CF leave it clear
2:  int     $0x00
    pushfw
    pushw   %ds
    pushw   %si
    movw    %ss, %si            # SS is the program's segment throughout
    movw    %si, %ds
    cld
    movw    %sp, %bp
    movw    6(%bp), %si         # the block's address
    movw    %ax, 0(%si)
    movw    %bx, 2(%si)
    movw    %cx, 4(%si)
    movw    %dx, 6(%si)
    movw    %di, 10(%si)
    movw    %es, 14(%si)
    popw    8(%si)              # SI out
    popw    12(%si)             # DS out
    popw    16(%si)             # flags out
    popw    %ax                 # the block's address
    popw    %es
    popw    %ds
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    retl

# The interrupt entry handed out by plIsrEntry.  An interrupt may arrive while any code
# runs, DOS and the BIOS included, on any stack; the C function assumes SS = DS = the
# program's segment and ESP < 64 KB.  So the entry switches to a stack of its own in
# the program's segment (interrupts stay disabled, so it is never entered twice), saves
# every register, and returns with a 16-bit IRET.
    .section .text.dosIsrEntry, "ax"
    .globl dosIsrEntry
dosIsrEntry:
    movw    %ss, %cs:isrSavedSs
    movl    %esp, %cs:isrSavedEsp
    pushw   %cs
    popw    %ss
    movl    $isrStackTop, %esp
    pushal
    pushw   %ds
    pushw   %es
    pushw   %fs
    pushw   %gs
    pushw   %cs
    popw    %ds
    pushw   %cs
    popw    %es
    cld
    calll   *dosIsrFunction
    popw    %gs
    popw    %fs
    popw    %es
    popw    %ds
    popal
    movw    %cs:isrSavedSs, %ss
    movl    %cs:isrSavedEsp, %esp
    iretw

    .section .bss.dosIsr, "aw", @nobits
    .balign 4
    .globl dosIsrFunction
dosIsrFunction: .space 4
isrSavedEsp:    .space 4
isrSavedSs:     .space 2
    .balign 4
isrStack:       .space 512
isrStackTop:

    .section .note.GNU-stack, "", @progbits
