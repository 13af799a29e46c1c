# INT 10h: mode 3, cursor to row 2 column 5, 09h writes "X" in 1Eh three times
# (the cursor stays), 0Eh teletype "Hi" from there, 03h reads the cursor back;
# 08h reads the character under it after moving back.  Exits with the column
# from 03h (7) when 08h read 'i' in attribute 1Eh, else 99.
        .code16
        .text
        .globl _start
_start:
        movw    $0x0003, %ax
        int     $0x10
        movb    $0x02, %ah
        xorb    %bh, %bh
        movw    $0x0205, %dx
        int     $0x10
        movw    $0x0958, %ax
        movw    $0x001E, %bx
        movw    $3, %cx
        int     $0x10
        movw    $0x0E48, %ax
        xorb    %bh, %bh
        int     $0x10
        movw    $0x0E69, %ax
        int     $0x10
        movb    $0x03, %ah
        xorb    %bh, %bh
        int     $0x10
        movb    %dl, %bl
        pushw   %bx
        movb    $0x02, %ah
        xorb    %bh, %bh
        movw    $0x0206, %dx
        int     $0x10
        movb    $0x08, %ah
        xorb    %bh, %bh
        int     $0x10
        popw    %bx
        cmpw    $0x1E69, %ax
        jne     bad
        movb    %bl, %al
        movb    $0x4C, %ah
        int     $0x21
bad:    movw    $0x4C63, %ax
        int     $0x21
