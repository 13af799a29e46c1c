# One file service on the names in the tail, "OP NAME [NAME2]", for the hostile
# cases: exits with the DOS error code (CF set), else 0.  OP: "o" open for reading
# and copy up to 64 bytes to standard output; "w" open for writing and write "W";
# "c" create (3Ch) and write "C"; "n" create new (5Bh) and write "N"; "a"
# attributes (4300h); "d" delete; "r" rename NAME to NAME2.
        .code16
        .text
        .globl _start
_start:
        movb    0x82, %bl               # OP
        movw    $0x84, %si
        movw    %si, %dx                # NAME
        call    term
        movw    %si, %di                # NAME2 (empty when not given)
        call    term
        cmpb    $'o', %bl
        je      op_open
        cmpb    $'w', %bl
        je      op_write
        cmpb    $'c', %bl
        je      op_create
        cmpb    $'n', %bl
        je      op_new
        cmpb    $'a', %bl
        je      op_attr
        cmpb    $'d', %bl
        je      op_delete
        movb    $0x56, %ah              # "r"
        int     $0x21
        jmp     result
op_open:
        movw    $0x3D00, %ax
        int     $0x21
        jc      result
        movw    %ax, %bx
        movb    $0x3F, %ah
        movw    $64, %cx
        movw    $buf, %dx
        int     $0x21
        jc      result
        movw    %ax, %cx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        jmp     ok
op_write:
        movw    $0x3D01, %ax
        movb    $'W', %cl
        jmp     opened
op_create:
        movb    $0x3C, %ah
        movb    $'C', %cl
        jmp     opened
op_new: movb    $0x5B, %ah
        movb    $'N', %cl
opened: movb    %cl, buf
        xorw    %cx, %cx
        int     $0x21
        jc      result
        movw    %ax, %bx
        movb    $0x40, %ah
        movw    $1, %cx
        movw    $buf, %dx
        int     $0x21
        jc      result
        movb    $0x3E, %ah
        int     $0x21
        jmp     result
op_attr:
        movw    $0x4300, %ax
        int     $0x21
        jmp     result
op_delete:
        movb    $0x41, %ah
        int     $0x21
result: jc      fail
ok:     movw    $0x4C00, %ax
        int     $0x21
fail:   movb    $0x4C, %ah
        int     $0x21

# Ends the word at SI (at a blank, CR or 00h) with 00h; SI past it.
term:   lodsb
        cmpb    $' ', %al
        je      1f
        cmpb    $'\r', %al
        je      1f
        testb   %al, %al
        jne     term
        decw    %si                     # stay on the 00h: a later word is empty
1:      movb    $0, -1(%si)
        ret

buf:    .space  64
