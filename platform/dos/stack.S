# void plRunOnStack(void *base, uint16_t size, void (*fn)(void *), void *arg)
# Calls fn(arg) with SS:SP at the top of the block base .. base + size (a block in the
# program's segment, so SS keeps its value), and returns on the caller's stack.
# Arguments (32-bit each under .code16gcc's calling convention): base 8, size 12, fn 16,
# arg 20 from EBP.  EBX and ESI are preserved by fn, so they hold the caller's ESP and SS.
    .code16
    .section .text.plRunOnStack, "ax"
    .globl plRunOnStack
plRunOnStack:
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    movzwl  8(%bp), %eax        # base
    addw    12(%bp), %ax        # + size: the top of the block
    andw    $0xFFFC, %ax        # dword-aligned, as the compiler keeps ESP
    movl    16(%bp), %ecx       # fn
    movl    20(%bp), %edx       # arg
    movl    %esp, %ebx
    movw    %ss, %si
    # A MOV to SS holds interrupts off until the next instruction has run, so SS and
    # ESP change as one: no interrupt sees the new SS with the old stack pointer.
    movw    %si, %ss
    movl    %eax, %esp
    pushl   %edx
    calll   *%ecx
    movw    %si, %ss
    movl    %ebx, %esp
    popl    %esi
    popl    %ebx
    popl    %ebp
    retl

    .section .note.GNU-stack, "", @progbits
