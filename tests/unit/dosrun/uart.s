# Port I/O and a hardware interrupt, with a UART at 3F8h on IRQ 4 and a modem on
# its line.  The scratch register keeps a byte; then "AT\r" goes out at 115200
# bit/s 8N1 by polling LSR, and every character the modem sends back (the echo,
# then its answer) is taken by our INT 0Ch handler while the program waits.
# Writes those characters to handle 1 and exits 0; 1: the scratch register did
# not keep its byte, 2: the nine characters did not all come in time.
        .code16
        .text
        .globl _start
        .equ    COM, 0x3F8
        .macro  outp port, value
        movw    \port, %dx
        movb    \value, %al
        outb    %al, %dx
        .endm
_start:
        outp    $COM+7, $0x5A
        xorb    %al, %al
        inb     %dx, %al
        cmpb    $0x5A, %al
        jne     bad1
        outp    $COM+3, $0x80           # divisor 1
        outp    $COM+0, $1
        outp    $COM+1, $0
        outp    $COM+3, $0x03
        movw    $0x250C, %ax
        movw    $isr, %dx
        int     $0x21
        outp    $COM+4, $0x0B           # DTR, RTS, OUT2
        outp    $COM+1, $0x01           # received-data interrupt
        inb     $0x21, %al
        andb    $0xEF, %al
        outb    %al, $0x21
        sti
        movw    $at, %si
        movw    $3, %cx
        cld
send:   movw    $COM+5, %dx
1:      inb     %dx, %al
        testb   $0x20, %al
        jz      1b
        lodsb
        movw    $COM, %dx
        outb    %al, %dx
        loop    send
        movl    $2000000, %ecx
2:      cmpw    $9, count
        jae     got
        loopl   2b
        movw    $0x4C02, %ax
        int     $0x21
got:    cli
        outp    $COM+1, $0
        inb     $0x21, %al
        orb     $0x10, %al
        outb    %al, $0x21
        sti
        movb    $0x40, %ah
        movw    $1, %bx
        movw    count, %cx
        movw    $buf, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
bad1:   movw    $0x4C01, %ax
        int     $0x21

isr:    pushw   %ax
        pushw   %bx
        pushw   %dx
        movw    $COM, %dx
        inb     %dx, %al
        movw    %cs:count, %bx
        cmpw    $16, %bx
        jae     1f
        movb    %al, %cs:buf(%bx)
        incw    %cs:count
1:      movb    $0x20, %al
        outb    %al, $0x20
        popw    %dx
        popw    %bx
        popw    %ax
        iret

at:     .ascii  "AT\r"
count:  .word   0
buf:    .space  16
