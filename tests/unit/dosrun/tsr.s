# Stays resident with an INT 61h service: AX = AX + 1, and a count of its calls
# in CX.  Frees its environment block first, then keeps PSP to end of image.
        .code16
        .text
        .globl _start
_start:
        jmp     install
isr61:  incw    %ax
        incw    %cs:calls
        movw    %cs:calls, %cx
        iret
calls:  .word   0
install:
        movw    %ds:0x2C, %es
        movb    $0x49, %ah
        int     $0x21
        movw    $0x2561, %ax
        movw    $isr61, %dx
        int     $0x21
        movw    $(end_of_image - _start + 0x100 + 15) / 16, %dx
        movw    $0x3100, %ax
        int     $0x21
end_of_image:
