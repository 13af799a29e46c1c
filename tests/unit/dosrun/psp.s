# What DOS gives a .COM at its start: writes the command tail (as many bytes as
# its length byte says) and then the environment block, from its first string
# through the program name after the 0001h word, to handle 1.  Exits 0; 1 when
# the tail does not end in CR, 2 when PSP:0000 is not INT 20h.
        .code16
        .text
        .globl _start
_start:
        cmpw    $0x20CD, 0
        jne     bad2
        movb    0x80, %cl
        xorb    %ch, %ch
        movw    %cx, %bx
        cmpb    $0x0D, 0x81(%bx)
        jne     bad1
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $0x81, %dx
        int     $0x21
        movw    0x2C, %ax
        movw    %ax, %ds
        xorw    %si, %si
        cld
1:      lodsb                           # to the end of a string
        testb   %al, %al
        jnz     1b
        cmpb    $0, (%si)               # an empty one ends the strings
        jne     1b
        addw    $3, %si                 # the 00h, the word 0001h
2:      lodsb                           # the program name
        testb   %al, %al
        jnz     2b
        movw    %si, %cx
        xorw    %dx, %dx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
bad1:   movw    $0x4C01, %ax
        int     $0x21
bad2:   movw    $0x4C02, %ax
        int     $0x21
