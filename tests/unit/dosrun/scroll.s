# Prints 2,000 line feeds through INT 21h 09h, again and again: from the bottom row on
# every one of them scrolls the screen, 1,920 cells the BIOS moves.
        .code16
        .text
        .globl _start
_start:
        movw    $text, %di
        movw    $2000, %cx
        movb    $0x0A, %al
        cld
        rep stosb
        movb    $'$', (%di)
1:      movb    $0x09, %ah
        movw    $text, %dx
        int     $0x21
        jmp     1b
text:
