// TAVRINE.COM: a resident front of the ODI Link Support Layer (LSL), 8086 assembly.
//
// Image (tavrine.ld): the installer at 100h (jump, banner routine, marker, main
// flow), then the resident segment on a paragraph boundary (the ResidentBlock at its
// offset 0, then the resident code), then the installer's static data.  The keep
// holds everything from the PSP to the end of the static data, so the resident
// segment stays; the .COM stack at the top of the 64 KB segment is given back.
//
// The block layout is also defined, for clients and tests, in resident_block.h; the
// .if checks below hold this file to the same offsets.
//
// Resident rules: every routine reaches the block through CS and never relies on
// the caller's DS; none calls DOS or the BIOS; none enables interrupts; each uses at
// most 24 bytes of its caller's stack (22 on the registration path), counting the
// return addresses of the calls it makes itself.

        .code16
        .arch i8086                     // the assembler refuses 80186 and later instructions
        .intel_syntax noprefix

// ---- constants

        .set CLASS_IPX, 0
        .set CLASS_IP, 1
        .set CLASS_ARP, 2
        .set CLASS_RECORD_SIZE, 0x16
        .set MAX_STACK_IDS, 10
        .set SEND_PASS_ON, 0x8701

        .set LSL_FN_INIT_PAIR, 0x02    // initialization entry: fill the 8-byte pair
        .set LSL_FN_REGISTER, 0x06     // stack-support entry: register a protocol stack
        .set LSL_FN_SEND, 0x0C         // ... send an ECB
        .set LSL_FN_12, 0x12           // ... function 12h (AX in, ES:SI and AX out)
        .set LSL_FN_15, 0x15           // ... function 15h (AX stack ID, CX value)

        .set ECB_ESR, 0x0A               // ECB: far pointer of the event service routine
        .set ECB_STACK_ID, 0x0E          // ECB: stack ID word, FFFFh = none
        .set REG_NAME, 0              // registration block: far pointer to the name
        .set REG_RECEIVE, 0x04           // ... far pointer to the stack's receive handler

        // ClassRecord fields
        .set CR_STACK_ID, 0
        .set CR_CLASS_INDEX, 0x02
        .set CR_FN15_VALUE, 0x04
        .set CR_OWN_RECEIVE, 0x06
        .set CR_CLIENT_RECEIVE, 0x0A
        .set CR_CLIENT_SEND, 0x0E
        .set CR_STACK_RECEIVE, 0x12

        .set FIRST_MUX_ID, 0xC0
        .set LAST_MUX_ID, 0xFF
        .set SIG_COMPARE_LEN, 4
        .set KEEP_MARGIN, 10            // paragraphs kept beyond the end of the static data
        .set EXIT_NO_LSL, 5
        .set PSP_ENV_SEG, 0x2C

// =====================================================================================
// The resident segment.  Linked at offset 0 (tavrine.ld), so labels are offsets in it.
// =====================================================================================

        .section .resident, "ax"

// ---- ResidentBlock, 202 (CAh) bytes.  Far pointers: offset word, then segment word.
// The segment words of the pointers to own routines are 0 in the file; the installer
// puts the resident segment into them before INT 2Fh is hooked.

residentBlock:
lslSignature:   .ascii "LINKSUP$"               // 00h what installation checks see
blockSignature: .ascii "ZUB_LSL$1.10"           // 08h tells this block from the LSL
prevMux:        .word 0, 0                      // 14h INT 2Fh handler before us
lslMuxId:       .byte 0                         // 18h the real LSL's multiplex ID
captureOff:     .byte 0                         // 19h client: nonzero = registrations unexamined
lslInitEntry:   .word 0, 0                      // 1Ah the real LSL's initialization entry
lslStackEntry:  .word 0, 0                      // 1Eh the real LSL's stack-support entry
lslSecondEntry: .word 0, 0                      // 22h second pointer of the pair, handed on
services:       .word sendDirect, 0             // 26h
                .word callReceiver, 0           // 2Ah
                .word callEsr, 0                // 2Eh
                .word lslCall12, 0              // 32h
stackClass:     .fill MAX_STACK_IDS, 1, 0       // 36h class index per stack ID 0..9

        .macro classRecord index, stub
        .word 0xFFFF                            // stackId: none yet
        .word \index                            // classIndex
        .word 0xFFFF                            // fn15Value
        .word \stub, 0                          // ownReceive
        .word 0, 0                              // clientReceive
        .word 0, 0                              // clientSend
        .word 0, 0                              // stackReceive
        .endm

classRecords:                                   // 40h
recordIpx:      classRecord CLASS_IPX, receiveStubIpx
recordIp:       classRecord CLASS_IP, receiveStubIp
recordArp:      classRecord CLASS_ARP, receiveStubArp
ipxPrevMux:     .word 0, 0                      // 82h client: where ipxMuxFront chains
ipxMuxVector:   .word ipxMuxFront, 0            // 86h what a client puts into INT 2Fh
ipxEntry:       .word 0, 0                      // 8Ah client: the real IPX entry
ipxHook:        .word 0, 0                      // 8Eh client: hook for IPX 0002h, 8002h

        .macro nameRow index, length, b0=0, b1=0, b2=0, b3=0
        .byte \index, \length, \b0, \b1, \b2, \b3
        .endm

protocolNames:                                  // 92h
        nameRow CLASS_IPX, 3, 'I', 'P', 'X'
        nameRow CLASS_IP, 2, 'I', 'P'
        nameRow CLASS_IP, 2, 0x08, 0           // IP's EtherType
        nameRow CLASS_ARP, 3, 'A', 'R', 'P'
        nameRow CLASS_ARP, 2, 0x08, 0x06          // ARP's EtherType
        nameRow 0, 0                            // end of the table
stackRecord:    .fill MAX_STACK_IDS, 2, 0       // B6h ClassRecord offset per stack ID, 0 = none
blockEnd:                                       // CAh

        .macro expectAt label, offset
        .if (\label - residentBlock) - (\offset)
        .error "ResidentBlock field \label is not at \offset"
        .endif
        .endm
        expectAt blockSignature, 0x08
        expectAt prevMux, 0x14
        expectAt lslMuxId, 0x18
        expectAt captureOff, 0x19
        expectAt lslInitEntry, 0x1A
        expectAt lslStackEntry, 0x1E
        expectAt lslSecondEntry, 0x22
        expectAt services, 0x26
        expectAt stackClass, 0x36
        expectAt recordIpx, 0x40
        expectAt recordIp, 0x56
        expectAt recordArp, 0x6C
        expectAt ipxPrevMux, 0x82
        expectAt ipxMuxVector, 0x86
        expectAt ipxEntry, 0x8A
        expectAt ipxHook, 0x8E
        expectAt protocolNames, 0x92
        expectAt stackRecord, 0xB6
        expectAt blockEnd, 0xCA

// ---- lslMuxFront: INT 2Fh.
// AH = lslMuxId, AL = 00h: AL = FFh, ES:SI = this segment:0000h, DX:BX = initFront;
//   AH, CX, DI, BP, DS unchanged; the caller's flags come back with the IRET.
// AH = lslMuxId, AL other: IRET with every register unchanged (never reaches the LSL).
// AH other: jump to prevMux with every register, the flags register included, and the
//   interrupt frame as they came in.
// Stack: 2 bytes.
lslMuxFront:
        pushf                           // the comparison must not reach prevMux's flags
        cmp     ah, byte ptr cs:[lslMuxId]
        je      1f
        popf
        jmp     dword ptr cs:[prevMux]
1:      popf
        cmp     al, 0
        jne     2f
        mov     al, 0xFF
        mov     bx, offset initFront
        mov     dx, cs
        mov     si, offset residentBlock
        push    cs
        pop     es
2:      iret

// ---- initFront: far call, in place of the LSL's initialization entry.
// BX = 0002h: writes stackFront and a copy of lslSecondEntry to the 8 bytes at ES:SI;
//   every register and flag as on entry.  BX other: jump to lslInitEntry with every
//   register and flag as on entry.
// Stack: 4 bytes.
initFront:
        pushf
        cmp     bx, LSL_FN_INIT_PAIR
        je      1f
        popf
        jmp     dword ptr cs:[lslInitEntry]
1:      push    ax
        // Moves with SI as the base, no string instruction: SI and DI stay, and the
        // direction flag does not matter.
        mov     word ptr es:[si], offset stackFront
        mov     word ptr es:[si+2], cs
        mov     ax, word ptr cs:[lslSecondEntry]
        mov     word ptr es:[si+4], ax
        mov     ax, word ptr cs:[lslSecondEntry+2]
        mov     word ptr es:[si+6], ax
        pop     ax
        popf
        retf

// ---- The four services: far routines called as the 16-bit C compilers call, the
// arguments pushed last first and removed by the caller.

// sendDirect(ecb far *): send through the real LSL, past stackFront and every hook.
// Returns with AX, BX, CX, DX, SI, DI, BP and the flags as on entry; DS and ES as the
// LSL left them.  The LSL sees BX = 000Ch, ES:SI = ecb, the caller's AX, CX, DX, DI,
// DS and flags (interrupt flag included); BP addresses the saved registers.
// Stack: 16 bytes saved + 4 for the call = 20.
sendDirect:
        push    ax
        push    cx
        push    dx
        push    bx
        push    bp
        push    si
        push    di
        pushf
        mov     bp, sp
        les     si, dword ptr [bp+16+4]         // 16 bytes saved, the return address
        mov     bx, LSL_FN_SEND
        call    dword ptr cs:[lslStackEntry]
        popf
        pop     di
        pop     si
        pop     bp
        pop     bx
        pop     dx
        pop     cx
        pop     ax
        retf

// callReceiver(out far *, routine far *, arg far *): far call routine with DS:DI = arg
// and interrupts disabled; it sees the caller's AX, BX, CX, DX, SI, BP and ES.  The
// ES:SI it returns goes to *out.  Returns with AX, BX, CX, DX, ES and the flags as the
// routine left them (interrupts stay as the routine left them); SI, DI, BP, DS as on
// entry.
// Stack: 8 bytes saved + 4 return address + 4 routine address = 16.
callReceiver:
        push    si
        push    di
        push    ds
        push    bp
        mov     bp, sp
        // [bp+8] return address, [bp+12] out, [bp+16] routine, [bp+20] arg
        lds     di, dword ptr [bp+20]
        push    cs                      // far return address: this segment ...
        call    1f                      // ... and the offset of serviceOut
// The common end of callReceiver and lslCall12 (the same 8 bytes saved): ES:SI to
// *out, the saved registers back; no flag changes.
serviceOut:
        mov     bp, sp
        lds     di, dword ptr [bp+12]
        mov     word ptr [di], si
        mov     word ptr [di+2], es
        pop     bp
        pop     ds
        pop     di
        pop     si
        retf
        // Enter the routine by a far return so that it gets the caller's BP too.
1:      push    word ptr [bp+18]
        push    word ptr [bp+16]
        mov     bp, word ptr [bp]
        cli
        retf

// callEsr(ecb far *): far call the event service routine at ecb+0Ah with ES:SI = ecb,
// the direction flag clear and interrupts disabled.  Returns with SI, DI, BP and the
// flags as on entry; AX, BX, CX, DX, ES, DS as the routine left them (AX carries no
// result).
// Stack: 8 bytes saved + 4 for the call = 12.
callEsr:
        pushf
        push    si
        push    di
        push    bp
        mov     bp, sp
        les     si, dword ptr [bp+8+4]
        cld
        cli
        call    dword ptr es:[si+ECB_ESR]
        pop     bp
        pop     di
        pop     si
        popf
        retf

// lslCall12(out far *, value): AX = value, BX = 0012h, far call the real LSL; the ES:SI
// it returns goes to *out.  Returns with AX, BX, CX, DX, ES and the flags as the LSL
// left them; SI, DI, BP, DS as on entry.
// Stack: 8 bytes saved + 4 for the call = 12.
lslCall12:
        push    si
        push    di
        push    ds
        push    bp
        mov     bp, sp
        // [bp+8] return address, [bp+12] out, [bp+16] value
        mov     ax, word ptr [bp+16]
        mov     bx, LSL_FN_12
        call    dword ptr cs:[lslStackEntry]
        jmp     serviceOut

// ---- stackFront: far call from a protocol stack, BX = the stack-support function.
// Passing on is a far jump to lslStackEntry with BX = the function and every other
// register and flag as the stack passed them, so the LSL returns to the stack.
//
// Send (000Ch), the per-packet path, first: an ECB with a stack ID below
// MAX_STACK_IDS whose stackRecord entry names a class with a clientSend goes to that
// hook (BX = the record offset, every other register and flag as the stack passed
// them).  The hook's AX = SEND_PASS_ON passes the send on with the hook's registers
// (BX = 000Ch; flags from the comparison, interrupt and direction flags as the hook
// left them); any other AX goes back to the stack with the hook's registers,
// interrupts disabled, the zero flag set exactly when AX = 0, carry, overflow and
// auxiliary carry clear, sign and parity from AX.
// Stack: 2 bytes (4 for the hook's return address).
stackFront:
        pushf
        cmp     bx, LSL_FN_SEND
        jne     notSend
        mov     bx, word ptr es:[si+ECB_STACK_ID]
        cmp     bx, MAX_STACK_IDS       // unsigned: FFFFh and every untracked ID fail
        jae     sendPassOn
        shl     bx, 1
        mov     bx, word ptr cs:[stackRecord+bx]
        test    bx, bx
        jz      sendPassOn
        cmp     word ptr cs:[bx+CR_CLIENT_SEND+2], 0
        je      sendPassOn
        popf
        call    dword ptr cs:[bx+CR_CLIENT_SEND]
        cmp     ax, SEND_PASS_ON
        jne     1f
        mov     bx, LSL_FN_SEND
        jmp     dword ptr cs:[lslStackEntry]
1:      cli
        cmp     ax, 0
        retf
sendPassOn:
        mov     bx, LSL_FN_SEND
        popf
        jmp     dword ptr cs:[lslStackEntry]

notSend:
        cmp     bx, LSL_FN_REGISTER
        je      register
        cmp     bx, LSL_FN_15
        jne     passOn
        // Function 0015h: AX = a stack ID; note CX for a tracked, recorded stack.
        cmp     ax, MAX_STACK_IDS
        jae     passOn
        push    bx
        mov     bx, ax
        shl     bx, 1
        mov     bx, word ptr cs:[stackRecord+bx]
        test    bx, bx
        jz      1f
        mov     word ptr cs:[bx+CR_FN15_VALUE], cx
1:      pop     bx
passOn:
        popf
        jmp     dword ptr cs:[lslStackEntry]

// Registration (0006h) with captureOff = 0 and a name of protocolNames, for a class
// that has no stack yet: the stack's receive handler goes into stackReceive and the
// class's receiveStub into the block before the LSL is called, so a packet delivered
// during the call already finds the stack's handler.  Afterwards the block gets the
// stack's own pointer back, accepted or refused.  Accepted (zero flag set, BX = the
// new ID): stackId = BX, and for IDs below MAX_STACK_IDS stackClass[BX] and
// stackRecord[BX].  Refused: stackReceive is 0 again, the record as before.  Returns
// with every register as the LSL returned it, the flags from CMP AX,0 (zero flag set
// exactly when AX = 0), interrupt and direction flags as the LSL left them.
// Any other registration is passed on untouched.
// Stack: 14 bytes at most (matchProtocol: 14; the LSL call: 6 kept + 4).
register:
        cmp     byte ptr cs:[captureOff], 0
        jne     registerPassOn
        call    matchProtocol
        test    bx, bx
        jz      registerPassOn
        // A class keeps its first stack: the LSL calls this class's stub for that
        // stack's packets, and one stub can serve one handler.
        cmp     word ptr cs:[bx+CR_STACK_ID], 0xFFFF
        jne     registerPassOn
        push    ax
        mov     ax, word ptr es:[si+REG_RECEIVE]
        mov     word ptr cs:[bx+CR_STACK_RECEIVE], ax
        mov     ax, word ptr es:[si+REG_RECEIVE+2]
        mov     word ptr cs:[bx+CR_STACK_RECEIVE+2], ax
        mov     ax, word ptr cs:[bx+CR_OWN_RECEIVE]
        mov     word ptr es:[si+REG_RECEIVE], ax
        mov     word ptr es:[si+REG_RECEIVE+2], cs
        pop     ax
        popf                            // the stack's flags for the LSL
        push    es                      // kept: the block's address and the record
        push    si
        push    bx
        mov     bx, LSL_FN_REGISTER
        call    dword ptr cs:[lslStackEntry]
        // Nothing below changes the flags until the zero flag has been tested.
        push    ds
        push    ax
        push    di
        push    bp
        mov     bp, sp
        // [bp+8] record, [bp+10] block offset, [bp+12] block segment
        mov     di, word ptr [bp+8]
        lds     bp, dword ptr [bp+10]
        mov     ax, word ptr cs:[di+CR_STACK_RECEIVE]
        mov     word ptr ds:[bp+REG_RECEIVE], ax
        mov     ax, word ptr cs:[di+CR_STACK_RECEIVE+2]
        mov     word ptr ds:[bp+REG_RECEIVE+2], ax
        jnz     registerRefused
        mov     word ptr cs:[di+CR_STACK_ID], bx
        cmp     bx, MAX_STACK_IDS
        jae     registerDone            // untracked: sends and 0015h pass on
        mov     al, byte ptr cs:[di+CR_CLASS_INDEX]
        mov     byte ptr cs:[stackClass+bx], al
        shl     bx, 1
        mov     word ptr cs:[stackRecord+bx], di
        shr     bx, 1
        jmp     registerDone
registerRefused:
        mov     word ptr cs:[di+CR_STACK_RECEIVE], 0
        mov     word ptr cs:[di+CR_STACK_RECEIVE+2], 0
registerDone:
        pop     bp
        pop     di
        pop     ax
        pop     ds
        add     sp, 6                   // drop the kept values
        cmp     ax, 0
        retf
registerPassOn:
        mov     bx, LSL_FN_REGISTER
        popf
        jmp     dword ptr cs:[lslStackEntry]

// matchProtocol: ES:SI = registration block.  BX = the offset of the ClassRecord of
// the first protocolNames row whose length and bytes equal the name's (case counts),
// or 0.  Changes BX and the flags only.
// Stack: 2 bytes return address + 10 saved = 12.
matchProtocol:
        push    ds
        push    si
        push    di
        push    cx
        push    ax
        lds     si, dword ptr es:[si+REG_NAME]  // DS:SI = the name's length byte
        mov     di, offset protocolNames
1:      mov     cl, byte ptr cs:[di+1]          // nameLength; 0 ends the table
        test    cl, cl
        jz      4f
        cmp     cl, byte ptr [si]
        jne     3f
        xor     bx, bx
2:      mov     al, byte ptr [si+bx+1]
        cmp     al, byte ptr cs:[di+bx+2]
        jne     3f
        inc     bx
        cmp     bl, cl
        jb      2b
        mov     al, byte ptr cs:[di]            // classIndex
        mov     cl, CLASS_RECORD_SIZE
        mul     cl
        add     ax, offset classRecords
        mov     bx, ax
        jmp     5f
3:      add     di, 6
        jmp     1b
4:      xor     bx, bx
5:      pop     ax
        pop     cx
        pop     di
        pop     si
        pop     ds
        ret

// ---- receiveStub of each class: entered by the LSL in place of the stack's receive
// handler.  BX = the record offset; with a clientReceive, DX = the class index and a
// far jump to it, else a far jump to stackReceive.  Every other register as the LSL
// passed it; the flags from comparing the hook's segment word with 0 (interrupt and
// direction flags unchanged).  Stack: none.
        .macro receiveStub record
        mov     bx, offset \record
        cmp     word ptr cs:[bx+CR_CLIENT_RECEIVE+2], 0
        je      1f
        mov     dx, word ptr cs:[bx+CR_CLASS_INDEX]
        jmp     dword ptr cs:[bx+CR_CLIENT_RECEIVE]
1:      jmp     dword ptr cs:[bx+CR_STACK_RECEIVE]
        .endm
receiveStubIpx: receiveStub recordIpx
receiveStubIp:  receiveStub recordIp
receiveStubArp: receiveStub recordArp

// ---- ipxMuxFront: INT 2Fh, put in place by a client.  AX = 7A00h, or 7AFFh with
// CX:DX = "Ne" "tW": the previous handler is called as an interrupt, then ES:DI = the
// address of ipxFront; every other register as that handler returned it, the
// caller's flags with the IRET.  Anything else: jump to ipxPrevMux with every
// register and flag as it came in.
// Stack: 6 bytes.
ipxMuxFront:
        pushf
        cmp     ax, 0x7A00
        je      1f
        cmp     ax, 0x7AFF
        jne     2f
        cmp     cx, 0x4E65               // 'N' 'e'
        jne     2f
        cmp     dx, 0x7457               // 't' 'W'
        jne     2f
1:      popf
        pushf
        call    dword ptr cs:[ipxPrevMux]
        mov     di, offset ipxFront
        push    cs
        pop     es
        iret
2:      popf
        jmp     dword ptr cs:[ipxPrevMux]

// ---- ipxFront: far call in place of the IPX entry, BX = the IPX function.
// BX = 0002h or 8002h with an ipxHook: the hook is called as a C function with the
// caller's ES:SI and ES:DI (ES, DI, ES, SI pushed) and the caller's flags; returns
// with the hook's registers (its AX the result) and the flags of removing the four
// argument words.  Anything else: jump to ipxEntry with every register and flag.
// Stack: 2 bytes; 8 + 4 while the hook runs.
ipxFront:
        pushf
        cmp     bx, 0x02
        je      1f
        cmp     bx, 0x8002
        jne     2f
1:      cmp     word ptr cs:[ipxHook+2], 0
        je      2f
        popf
        push    es
        push    di
        push    es
        push    si
        call    dword ptr cs:[ipxHook]
        add     sp, 8
        retf
2:      popf
        jmp     dword ptr cs:[ipxEntry]

residentEnd:

// =====================================================================================
// The installer: runs once from 100h in the PSP's segment (CS = DS = ES = SS = PSP).
// =====================================================================================

        .text
        .globl _start
_start:
        jmp     main

// showBanner: the four banner pieces, every byte through DOS function 06h.
// Changes AX, DX, SI and the flags.
showBanner:
        mov     si, offset bannerQuorvath
        call    putText
        mov     si, offset bannerVersion
        call    putText
        mov     si, offset bannerNotice
        call    putText
        mov     si, offset bannerEnd
        jmp     putText

// No routine reads the marker; it stays in memory with the rest of the image.
        .asciz  "Start of VESKORAN"

main:
        call    showBanner
        mov     ax, cs
        add     ax, offset __resident_para      // the resident segment's paragraph
        mov     es, ax
        // The pointers to own routines get the resident segment.
        mov     word ptr es:[services+2], es
        mov     word ptr es:[services+6], es
        mov     word ptr es:[services+10], es
        mov     word ptr es:[services+14], es
        mov     word ptr es:[recordIpx+CR_OWN_RECEIVE+2], es
        mov     word ptr es:[recordIp+CR_OWN_RECEIVE+2], es
        mov     word ptr es:[recordArp+CR_OWN_RECEIVE+2], es
        mov     word ptr es:[ipxMuxVector+2], es
        call    locateLsl
        test    ax, ax
        jnz     1f
        mov     si, offset noLslMessage
        call    putText
        mov     ax, 0x4C00 + EXIT_NO_LSL
        int     0x21
1:      push    es
        // The environment block goes back to DOS; the word in the PSP stays as it is.
        mov     es, word ptr ds:[PSP_ENV_SEG]
        mov     ax, es
        test    ax, ax
        jz      2f
        mov     ah, 0x49
        int     0x21                     // a failure is ignored
2:      mov     ax, 0x352F
        int     0x21                     // ES:BX = the INT 2Fh vector
        mov     ax, es
        pop     es
        mov     word ptr es:[prevMux], bx
        mov     word ptr es:[prevMux+2], ax
        // Every field the fronts read is in place: INT 2Fh last.
        push    ds
        push    es
        pop     ds
        mov     dx, offset lslMuxFront
        mov     ax, 0x252F
        int     0x21
        pop     ds
        // Paragraphs kept: from the PSP through the paragraph after the end of the
        // static data, plus the margin.  CS is the PSP's segment, so an offset is the
        // distance from the start of the PSP.
        mov     dx, offset __data_end + 16
        mov     cl, 4
        shr     dx, cl
        add     dx, KEEP_MARGIN
        mov     ax, 0x3100
        int     0x21

// putText: DS:SI = a zero-terminated text, written one byte at a time through DOS
// function 06h (DL = the byte; none of the texts holds FFh, which would read input).
// Changes AX, DX, SI and the flags.
putText:
        mov     dl, byte ptr [si]
        test    dl, dl
        jz      1f
        mov     ah, 0x06
        int     0x21
        inc     si
        jmp     putText
1:      ret

// findLsl: the multiplex scan, IDs C0h to FFh.  Returns AX = 1 when a handler answers
// AL = FFh with a text beginning with the first SIG_COMPARE_LEN bytes of "LINKSUP$",
// with CL = its ID, ES:SI = the text, DX:BX = its initialization entry; else AX = 0,
// CL = 0 and both addresses null.  Changes AX, BX, CX, DX, SI, ES; the flags come back
// as on entry.  DS must be the installer's segment.
findLsl:
        pushf
        cld
        push    di
        push    bp
        mov     cx, FIRST_MUX_ID
1:      push    cx
        push    ds
        mov     ah, cl
        mov     al, 0
        int     0x2F
        pop     ds                      // the handler may have changed DS or CX
        pop     cx
        cmp     al, 0xFF
        jne     2f
        push    cx
        push    si
        mov     di, offset lslSignatureText
        mov     cx, SIG_COMPARE_LEN
5:      mov     al, byte ptr es:[si]
        cmp     al, byte ptr [di]
        jne     6f
        inc     si
        inc     di
        loop    5b
        pop     si                      // all equal
        pop     cx
        jmp     3f
6:      pop     si
        pop     cx
2:      inc     cl
        jnz     1b
        xor     ax, ax                  // all 64 IDs tried
        xor     cx, cx
        xor     si, si
        mov     es, ax
        xor     bx, bx
        xor     dx, dx
        jmp     4f
3:      mov     ax, 1
4:      pop     bp
        pop     di
        popf
        ret

// locateLsl: ES = the resident segment.  findLsl, then for a found LSL its function 2
// into an 8-byte buffer cleared to zeros.  Writes lslInitEntry, lslMuxId,
// lslStackEntry and lslSecondEntry of the block, in this order, found or not (zeros
// when not).  Returns AX = findLsl's result; ES as on entry.  Changes BX, CX, DX, SI.
locateLsl:
        push    bp
        push    es
        xor     ax, ax
        push    ax                      // [bp-4..-1]: init entry, cleared
        push    ax
        push    ax                      // [bp-12..-5]: the buffer, cleared
        push    ax
        push    ax
        push    ax
        mov     bp, sp
        // [bp+0] buffer, [bp+8] init entry, [bp+12] ES, [bp+14] BP
        push    ds
        call    findLsl
        pop     ds
        push    ax                      // the result
        push    cx                      // the ID
        test    ax, ax
        jz      1f
        mov     word ptr [bp+8], bx
        mov     word ptr [bp+10], dx
        push    ds
        push    ss
        pop     es
        mov     si, bp                  // ES:SI = the buffer
        mov     bx, LSL_FN_INIT_PAIR
        call    dword ptr [bp+8]        // AX is not examined
        pop     ds
        mov     bp, sp                  // the LSL may have changed BP
        add     bp, 4
1:      pop     cx
        mov     es, word ptr [bp+12]
        mov     ax, word ptr [bp+8]
        mov     word ptr es:[lslInitEntry], ax
        mov     ax, word ptr [bp+10]
        mov     word ptr es:[lslInitEntry+2], ax
        mov     byte ptr es:[lslMuxId], cl
        mov     ax, word ptr [bp+0]
        mov     word ptr es:[lslStackEntry], ax
        mov     ax, word ptr [bp+2]
        mov     word ptr es:[lslStackEntry+2], ax
        mov     ax, word ptr [bp+4]
        mov     word ptr es:[lslSecondEntry], ax
        mov     ax, word ptr [bp+6]
        mov     word ptr es:[lslSecondEntry+2], ax
        pop     ax
        add     sp, 12
        pop     es
        pop     bp
        ret

// =====================================================================================
// The installer's static data, after the resident segment.
// =====================================================================================

        .data
bannerQuorvath:  .asciz "Quorvath Tessaline "
bannerVersion:   .asciz "TAVRINE v2.50.03"
bannerNotice:    .asciz "\r\nCopyright (C) Quorvath Tessaline. All rights reserved."
bannerEnd:       .asciz "\r\n\r\n"
noLslMessage:    .asciz "Couldn't locate NOVELL LSL layer!\n"
lslSignatureText: .ascii "LINKSUP$"
