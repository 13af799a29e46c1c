# void plRunOnStack(void *base, uint16_t size, void (*fn)(void *), void *arg)
# Calls fn(arg) with SS:SP at the top of the block base .. base + size (a block in the
# program's segment, so SS keeps its value), and returns on the caller's stack.
# Arguments as all DOS code passes them (-mregparm=3): base in EAX, size in EDX, fn in
# ECX, arg on the stack (8 from EBP); fn takes arg in EAX.  EBX and ESI are preserved
# by fn, so they hold the caller's ESP and SS.
    .code16
    .section .text.plRunOnStack, "ax"
    .globl plRunOnStack
plRunOnStack:
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    movzwl  %ax, %eax           # base
    addw    %dx, %ax            # + size: the top of the block
    andw    $0xFFFC, %ax        # dword-aligned, as the compiler keeps ESP
    movl    8(%bp), %edx        # arg
    movl    %esp, %ebx
    movw    %ss, %si
    # A MOV to SS holds interrupts off until the next instruction has run, so SS and
    # ESP change as one: no interrupt sees the new SS with the old stack pointer.
    movw    %si, %ss
    movl    %eax, %esp
    movl    %edx, %eax
    calll   *%ecx
    movw    %si, %ss
    movl    %ebx, %esp
    popl    %esi
    popl    %ebx
    popl    %ebp
    retl

    .section .note.GNU-stack, "", @progbits
