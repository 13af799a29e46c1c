// The ROM BIOS side: vector table and default handlers, the BIOS data area's video
// fields, INT 10h on an 80 x 25 colour text screen (mode 3, page 0) and INT 1Ah.
//
// BIOS data area fields kept here (segment 0040h):
//   10h word   equipment list: bits 4-5 = 10b, 80 x 25 colour
//   13h word   conventional memory in KB (640)
//   49h byte   video mode (3)          4Ah word  columns (80)
//   4Ch word   page size (1000h)       4Eh word  page offset (0)
//   50h 2 bytes cursor of page 0: column, row
//   60h 2 bytes cursor shape: end line, start line
//   62h byte   active page (0)         63h word  CRT controller port (3D4h)
//   6Ch dword  timer ticks since midnight (pcsim), 70h byte midnight flag
//   84h byte   rows - 1 (24)           85h word  character height (16)
#include "dosrun/internal.h"

#include <cstdio>

namespace dosrun {

namespace {

constexpr int ROWS = 25, COLS = 80;
constexpr uint32_t BDA = 0x400;

std::string hx(unsigned v)
{
    char b[8];
    snprintf(b, sizeof b, "%02Xh", v);
    return b;
}

}  // namespace

void Session::Impl::addHandler(uint32_t a, uint8_t vector)
{
    handlerAt[a] = vector;
    special[a] = true;
}

void Session::Impl::biosSetup()
{
    pcsim::pcBiosInit(pcp);

    // Every vector now points at a default handler of pcsim's choosing (distinct
    // addresses in 0070h and F000h) or at another program's handler that the machine
    // description names.  Each gets an IRET byte that the code hook serves.
    for (int v = 0; v < 256; v++) {
        uint16_t off = rd16(v * 4u), seg = rd16(v * 4u + 2);
        if (seg == 0 && off == 0) {
            pcsim::PcFarPtr d = pcsim::pcDefaultVector(uint8_t(v));
            off = d.off;
            seg = d.seg;
            wr16(v * 4u, off);
            wr16(v * 4u + 2, seg);
        }
        wr8(Session::linear(seg, off), 0xCF);
        addHandler(Session::linear(seg, off), uint8_t(v));
        if (seg != DOS_SEG && seg != BIOS_SEG) foreign[Session::linear(seg, off)] = true;
    }
    // The sentinel is a HLT the code hook stops at before it executes; the plain IRET
    // ends a default handler that issued a software interrupt of its own.
    wr8(Session::linear(DOS_SEG, SENTINEL_OFF), 0xF4);
    special[Session::linear(DOS_SEG, SENTINEL_OFF)] = true;
    wr8(Session::linear(DOS_SEG, PLAIN_IRET_OFF), 0xCF);
    wr8(Session::linear(DOS_SEG, BREAK_RETURN_OFF), 0xCF);
    special[Session::linear(DOS_SEG, BREAK_RETURN_OFF)] = true;

    wr16(BDA + 0x10, uint16_t((rd16(BDA + 0x10) & ~0x30) | 0x20));
    wr16(BDA + 0x13, 640);
    wr8(BDA + 0x49, 3);
    wr16(BDA + 0x4A, COLS);
    wr16(BDA + 0x4C, 0x1000);
    wr16(BDA + 0x4E, 0);
    wr16(BDA + 0x50, 0);
    wr8(BDA + 0x60, 0x07);
    wr8(BDA + 0x61, 0x06);
    wr8(BDA + 0x62, 0);
    wr16(BDA + 0x63, 0x3D4);
    wr8(BDA + 0x65, 0x29);
    wr8(BDA + 0x84, ROWS - 1);
    wr16(BDA + 0x85, 16);
    std::vector<uint8_t> blank(ROWS * COLS * 2);
    for (size_t i = 0; i < blank.size(); i += 2) {
        blank[i] = ' ';
        blank[i + 1] = 0x07;
    }
    wrBlock(Session::linear(VIDEO_SEG, 0), blank.data(), blank.size());

    // One free block holds all conventional memory above the DOS area.
    Mcb m{};
    m.sig = 'Z';
    m.owner = 0;
    m.size = uint16_t(MEM_TOP - FIRST_MCB - 1);
    putMcb(FIRST_MCB, m);
}

// ------------------------------------------------------------------ screen

static uint32_t cellAddr(int row, int col)
{
    return Session::linear(VIDEO_SEG, uint16_t((row * COLS + col) * 2));
}

// Scroll the window (rows top..bottom, columns left..right, inclusive) up or down by
// lines; 0 lines, or more than the window holds, blanks it.  New lines get attr.
void Session::Impl::scroll(bool up, uint8_t lines, uint8_t attr, int top, int left, int bottom,
                           int right)
{
    if (bottom >= ROWS) bottom = ROWS - 1;
    if (right >= COLS) right = COLS - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    int n = (lines == 0 || lines > height) ? height : lines;
    int width = right - left + 1;
    uint8_t row[COLS * 2];
    for (int i = 0; i < height; i++) {
        int dst = up ? top + i : bottom - i;
        int src = up ? dst + n : dst - n;
        if (i < height - n) {
            rdBlock(cellAddr(src, left), row, size_t(width) * 2);
        } else {
            for (int c = 0; c < width; c++) {
                row[c * 2] = ' ';
                row[c * 2 + 1] = attr;
            }
        }
        wrBlock(cellAddr(dst, left), row, size_t(width) * 2);
    }
}

// BIOS teletype: BEL, BS, LF and CR act; everything else is written with the
// attribute already in the cell.  Past the last row the screen scrolls up one line,
// the new line taking the attribute under the cursor.
void Session::Impl::ttyOut(uint8_t ch)
{
    int col = rd8(BDA + 0x50), row = rd8(BDA + 0x51);
    switch (ch) {
    case 0x07: return;
    case 0x08: if (col > 0) col--; break;
    case 0x0A: row++; break;
    case 0x0D: col = 0; break;
    default:
        wr8(cellAddr(row, col), ch);
        if (++col >= COLS) {
            col = 0;
            row++;
        }
        break;
    }
    if (row >= ROWS) {
        row = ROWS - 1;
        scroll(true, 1, uint8_t(rd16(cellAddr(row, col)) >> 8), 0, 0, ROWS - 1, COLS - 1);
        dosWork += ROWS * COLS;   // the BIOS moves every cell in its own code
    }
    wr8(BDA + 0x50, uint8_t(col));
    wr8(BDA + 0x51, uint8_t(row));
}

// Console output through DOS: captured in order, and shown on the screen as the
// CON driver does (through the BIOS teletype).
void Session::Impl::conOut(uint8_t ch)
{
    dosWork++;
    if (out) *out += char(ch);
    if (opt.onOutput) {
        char c = char(ch);
        opt.onOutput(&c, 1);
    }
    ttyOut(ch);
}

void Session::Impl::int10()
{
    uint8_t ah = r8(UC_X86_REG_AH), al = r8(UC_X86_REG_AL), bh = r8(UC_X86_REG_BH);
    auto pageZero = [&]() {
        if (bh == 0) return true;
        unsupported("video BIOS service INT 10h AH=" + hx(ah) + " on page " + hx(bh) +
                    " (page 0 only)");
        return false;
    };
    int col = rd8(BDA + 0x50), row = rd8(BDA + 0x51);
    switch (ah) {
    case 0x00:   // set mode: 3 only (bit 7: keep the screen)
        if ((al & 0x7F) != 3) {
            unsupported("video mode " + hx(al) + " (INT 10h AH=00h; mode 3 only)");
            return;
        }
        wr8(BDA + 0x49, 3);
        wr16(BDA + 0x50, 0);
        wr8(BDA + 0x60, 0x07);
        wr8(BDA + 0x61, 0x06);
        if (!(al & 0x80)) scroll(true, 0, 0x07, 0, 0, ROWS - 1, COLS - 1);
        return;
    case 0x01:   // cursor shape: CH start line, CL end line
        wr8(BDA + 0x61, r8(UC_X86_REG_CH));
        wr8(BDA + 0x60, r8(UC_X86_REG_CL));
        return;
    case 0x02:   // set cursor: DH row, DL column
        if (!pageZero()) return;
        wr8(BDA + 0x51, r8(UC_X86_REG_DH));
        wr8(BDA + 0x50, r8(UC_X86_REG_DL));
        return;
    case 0x03:   // get cursor: DH row, DL column, CH/CL shape
        if (!pageZero()) return;
        setR8(UC_X86_REG_DH, uint8_t(row));
        setR8(UC_X86_REG_DL, uint8_t(col));
        setR8(UC_X86_REG_CH, rd8(BDA + 0x61));
        setR8(UC_X86_REG_CL, rd8(BDA + 0x60));
        return;
    case 0x05:   // select page: 0 only
        if (al != 0) unsupported("video page " + hx(al) + " (INT 10h AH=05h; page 0 only)");
        return;
    case 0x06: case 0x07:   // scroll window: AL lines, BH attribute, CX top left, DX bottom right
        scroll(ah == 0x06, al, bh, r8(UC_X86_REG_CH), r8(UC_X86_REG_CL), r8(UC_X86_REG_DH),
               r8(UC_X86_REG_DL));
        return;
    case 0x08: {   // read character and attribute at the cursor
        if (!pageZero()) return;
        uint16_t cell = (row < ROWS && col < COLS) ? rd16(cellAddr(row, col)) : 0;
        setR16(UC_X86_REG_AX, cell);
        return;
    }
    case 0x09: case 0x0A: {   // write character (09h: and attribute BL) CX times; cursor stays
        if (!pageZero()) return;
        uint16_t count = r16(UC_X86_REG_CX);
        uint8_t attr = r8(UC_X86_REG_BL);
        int pos = row * COLS + col;
        for (uint32_t i = 0; i < count && pos + int(i) < ROWS * COLS; i++) {
            uint32_t a = Session::linear(VIDEO_SEG, uint16_t((pos + i) * 2));
            wr8(a, al);
            if (ah == 0x09) wr8(a + 1, attr);
        }
        return;
    }
    case 0x0E:   // teletype output
        ttyOut(al);
        return;
    case 0x0F:   // get mode: AL mode, AH columns, BH page
        setR8(UC_X86_REG_AL, 3);
        setR8(UC_X86_REG_AH, COLS);
        setR8(UC_X86_REG_BH, 0);
        return;
    default:
        unsupported("video BIOS service INT 10h AH=" + hx(ah));
        return;
    }
}

// Time of day: the tick count that IRQ 0 advances.
void Session::Impl::int1A()
{
    uint8_t ah = r8(UC_X86_REG_AH);
    switch (ah) {
    case 0x00:
        setR16(UC_X86_REG_DX, rd16(BDA + 0x6C));
        setR16(UC_X86_REG_CX, rd16(BDA + 0x6E));
        setR8(UC_X86_REG_AL, rd8(BDA + 0x70));
        wr8(BDA + 0x70, 0);
        return;
    case 0x01:
        wr16(BDA + 0x6C, r16(UC_X86_REG_DX));
        wr16(BDA + 0x6E, r16(UC_X86_REG_CX));
        wr8(BDA + 0x70, 0);
        return;
    default:
        unsupported("time BIOS service INT 1Ah AH=" + hx(ah));
        return;
    }
}

}  // namespace dosrun
