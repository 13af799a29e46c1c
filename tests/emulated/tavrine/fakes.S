// The outside world of TAVRINE's entry-contract tests, 8086 code loaded at 7000:0000
// by the tests (layout and contract in fakes.h).
        .code16
        .arch i8086
        .intel_syntax noprefix

        .set FAKE_STACK_TOP, 0x4800
        .set MUX_PREV, 0x40
        .set MUX_TABLE, 0x44

        .org 0
fakeMux:
        pushf
        push    bx
        mov     bx, MUX_TABLE
1:      cmp     byte ptr cs:[bx], 0
        je      3f
        cmp     ah, byte ptr cs:[bx]
        je      2f
        add     bx, 4
        jmp     1b
2:      cmp     al, 0
        jne     4f
        mov     si, word ptr cs:[bx+2]
        pop     bx
        popf
        mov     al, 0xFF
        push    cs
        pop     es
        mov     bx, 0x1000              // fakeEntry(FAKE_INIT)
        mov     dx, cs
        iret
3:      pop     bx
        popf
        jmp     dword ptr cs:[MUX_PREV]
4:      pop     bx
        popf
        iret

        .org 0x100
maskIrqs:
        push    ax
        mov     al, 0xFF
        out     0x21, al
        pop     ax
        retf

// One fake entry: log at 0x3000 + 0x80 * n.
        .macro fake n, retinsn
        .org 0x1000 + 0x200 * \n
        .set L, 0x3000 + 0x80 * \n
        .set C, L + 0x30                // mask, action, regs, pair
        .set R, L + 0x60                // the registers to return
        mov     word ptr cs:[L+0], ax
        mov     word ptr cs:[L+2], bx
        mov     word ptr cs:[L+4], cx
        mov     word ptr cs:[L+6], dx
        mov     word ptr cs:[L+8], si
        mov     word ptr cs:[L+10], di
        mov     word ptr cs:[L+12], bp
        mov     word ptr cs:[L+14], ds
        mov     word ptr cs:[L+16], es
        mov     word ptr cs:[L+20], sp
        mov     word ptr cs:[L+22], ss
        mov     ax, cs
        mov     ss, ax
        mov     sp, FAKE_STACK_TOP
        pushf
        pop     word ptr cs:[L+18]
        inc     word ptr cs:[L+24]
        mov     ds, word ptr cs:[L+16]
        xor     bx, bx
1:      mov     al, byte ptr [si+bx]
        mov     byte ptr cs:[L+26+bx], al
        inc     bx
        cmp     bx, 16
        jb      1b
        cmp     word ptr cs:[C+2], 1
        jne     3f
        cmp     word ptr cs:[L+2], 2
        jne     3f
        xor     bx, bx
2:      mov     al, byte ptr cs:[C+24+bx]
        mov     byte ptr [si+bx], al
        inc     bx
        cmp     bx, 8
        jb      2b
3:      .set k, 0
        .rept 10
        mov     ax, word ptr cs:[L+2*k]
        test    word ptr cs:[C], 1 << k
        jz      4f
        mov     ax, word ptr cs:[C+4+2*k]
4:      mov     word ptr cs:[R+2*k], ax
        .set k, k+1
        .endr
        push    word ptr cs:[R+18]
        popf
        mov     ss, word ptr cs:[L+22]
        mov     sp, word ptr cs:[L+20]
        mov     ax, word ptr cs:[R+0]
        mov     bx, word ptr cs:[R+2]
        mov     cx, word ptr cs:[R+4]
        mov     dx, word ptr cs:[R+6]
        mov     si, word ptr cs:[R+8]
        mov     di, word ptr cs:[R+10]
        mov     bp, word ptr cs:[R+12]
        mov     es, word ptr cs:[R+16]
        mov     ds, word ptr cs:[R+14]
        \retinsn
        .endm

        fake 0, retf
        fake 1, retf
        fake 2, retf
        fake 3, retf
        fake 4, iret
        fake 5, iret
        fake 6, retf
        fake 7, retf

        .org 0x3000 + 0x80 * 8
