# File services end to end.  Exits 0 when every step gave what DOS gives, else
# with the number of the first step that did not.
        .code16
        .text
        .globl _start
        .macro  step
        incw    %bp
        .endm
        .macro  dos fn
        movb    \fn, %ah
        int     $0x21
        .endm
_start:
        xorw    %bp, %bp
        step                            # 1: create test.dat (made TEST.DAT)
        xorw    %cx, %cx
        movw    $n_test, %dx
        dos     $0x3C
        jc      fail
        movw    %ax, %bx
        step                            # 2: write 11 bytes
        movw    $11, %cx
        movw    $hello, %dx
        dos     $0x40
        jc      fail
        cmpw    $11, %ax
        jne     fail
        step                            # 3: seek to 0 from the start
        xorw    %cx, %cx
        xorw    %dx, %dx
        movb    $0, %al
        dos     $0x42
        jc      fail
        orw     %dx, %ax
        jnz     fail
        step                            # 4: read 5 bytes back: "hello"
        movw    $5, %cx
        movw    $buf, %dx
        dos     $0x3F
        jc      fail
        cmpw    $5, %ax
        jne     fail
        movw    $buf, %si
        movw    $hello, %di
        movw    $5, %cx
        cld
        repe cmpsb
        jne     fail
        step                            # 5: CX=0 write at position 5 truncates
        xorw    %cx, %cx
        dos     $0x40
        jc      fail
        testw   %ax, %ax
        jnz     fail
        step                            # 6: seek to the end: DX:AX = 5
        xorw    %cx, %cx
        xorw    %dx, %dx
        movb    $2, %al
        dos     $0x42
        jc      fail
        testw   %dx, %dx
        jnz     fail
        cmpw    $5, %ax
        jne     fail
        step                            # 7: seek -2 from the position: 3
        movw    $0xFFFF, %cx
        movw    $0xFFFE, %dx
        movb    $1, %al
        dos     $0x42
        jc      fail
        cmpw    $3, %ax
        jne     fail
        step                            # 8: CX=0 write at 8 extends the file
        xorw    %cx, %cx
        movw    $8, %dx
        movb    $0, %al
        dos     $0x42
        xorw    %cx, %cx
        dos     $0x40
        jc      fail
        step                            # 9: close; closing again is error 6
        dos     $0x3E
        jc      fail
        dos     $0x3E
        jnc     fail
        cmpw    $6, %ax
        jne     fail
        step                            # 10: 4300h finds TEST.DAT
        movw    $n_test_up, %dx
        movb    $0, %al
        dos     $0x43
        jc      fail
        step                            # 11: 4300h on a missing file: error 2
        movw    $n_missing, %dx
        movb    $0, %al
        dos     $0x43
        jnc     fail
        cmpw    $2, %ax
        jne     fail
        step                            # 12: "..\TEST.DAT" is refused: error 3
        movw    $n_up, %dx
        movb    $0, %al
        dos     $0x3D
        jnc     fail
        cmpw    $3, %ax
        jne     fail
        step                            # 13: open for reading, writing is error 5
        movw    $n_test, %dx
        movb    $0, %al
        dos     $0x3D
        jc      fail
        movw    %ax, %bx
        movw    $1, %cx
        movw    $hello, %dx
        dos     $0x40
        jnc     fail
        cmpw    $5, %ax
        jne     fail
        dos     $0x3E
        step                            # 14: OUT.TXT written, then RM.TMP deleted
        xorw    %cx, %cx
        movw    $n_out, %dx
        dos     $0x3C
        jc      fail
        movw    %ax, %bx
        movw    $4, %cx
        movw    $data, %dx
        dos     $0x40
        jc      fail
        dos     $0x3E
        xorw    %cx, %cx
        movw    $n_rm, %dx
        dos     $0x3C
        jc      fail
        movw    %ax, %bx
        dos     $0x3E
        movw    $n_rm, %dx
        dos     $0x41
        jc      fail
        movw    $n_rm, %dx
        dos     $0x41
        jnc     fail
        cmpw    $2, %ax
        jne     fail
        step                            # 15: 5Bh refuses TEST.DAT: error 50h
        xorw    %cx, %cx
        movw    $n_test, %dx
        dos     $0x5B
        jnc     fail
        cmpw    $0x50, %ax
        jne     fail
        step                            # 16: 5Bh makes NEW.DAT, empty
        xorw    %cx, %cx
        movw    $n_new, %dx
        dos     $0x5B
        jc      fail
        movw    %ax, %bx
        dos     $0x3E
        jc      fail
        movw    $0x4C00, %ax
        int     $0x21
fail:   movw    %bp, %ax
        movb    $0x4C, %ah
        int     $0x21

n_test:     .asciz  "test.dat"
n_test_up:  .asciz  "C:\\TEST.DAT"
n_missing:  .asciz  "NOPE.DAT"
n_up:       .asciz  "..\\TEST.DAT"
n_out:      .asciz  "OUT.TXT"
n_rm:       .asciz  "RM.TMP"
n_new:      .asciz  "new.dat"
hello:      .ascii  "hello world"
data:       .ascii  "data"
buf:        .space  16
