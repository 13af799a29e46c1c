// The form screen: frame, notice lines, the user box with its labels and values, the
// help and status lines, the centred message boxes, and the focus.
//
// Text goes through the platform's text service (window, colours, position, output);
// frames and title bars through video BIOS functions 02h (cursor) and 09h (character
// and attribute, repeated), which write an explicit attribute.  The attribute of text
// output is (text AND 15) | ((text AND 16) << 3) | ((background AND 7) << 4):
//
//   screen and box surface          background 3
//   frames, title-bar corner marks  3Fh        title bars (219)        0Fh
//   title texts, message box text   70h        notice lines            3Fh
//   field label enabled / hot       3Fh / 3Ch  disabled / hot          37h / 34h
//   field value                     3Eh        button brackets         30h
//   button label enabled / hot      31h / 3Ch  disabled / hot          38h / 34h
//   help and status lines           3Ah        message box inside      background 7
#include <stdlib.h>
#include <string.h>

#include "authmaint/form.h"
#include "platform/platform.h"

FormEntry formEntries[ENT_COUNT] = {
    // row col en width type          hot value action     label                 help
    {13, 10, 1, 19, ENTRY_FIELD, 0, nullptr, nullptr, "^User Name      ", "Enter the user name"},
    {14, 10, 1, 19, ENTRY_FIELD, 0, nullptr, nullptr, "User Pass^word  ", "Enter the user password "},
    {15, 10, 1, 1, ENTRY_FIELD, 0, nullptr, nullptr, "Call^back       ",
     "Is Callback allowed for this user? (Y/N)"},
    {16, 10, 0, 1, ENTRY_FIELD, 0, nullptr, nullptr, "Callback ^Source",
     "Who supplies callback number, Gateway or Caller? (G/C)"},
    {17, 10, 0, 19, ENTRY_FIELD, 0, nullptr, nullptr, "Callback P^hone ",
     "Callback phone number, if Gateway callback"},
    {18, 10, 1, 40, ENTRY_FIELD, 0, nullptr, nullptr, "Co^mment        ", "Optional comment"},
    {20, 16, 1, 0, ENTRY_BUTTON, 0, nullptr, btnQuit, "^Quit", "Exit this program"},
    {20, 23, 1, 0, ENTRY_BUTTON, 0, nullptr, btnClear, "^Clr ", "Clear the data fields"},
    {20, 30, 1, 0, ENTRY_BUTTON, 0, nullptr, btnInsert, "^Ins ",
     "Insert record, update existing, or add if new"},
    {20, 37, 1, 0, ENTRY_BUTTON, 0, nullptr, btnDelete, "^Del ", "Delete this record"},
    {20, 44, 1, 0, ENTRY_BUTTON, 0, nullptr, btnNext, "^Next", "Next record"},
    {20, 51, 1, 0, ENTRY_BUTTON, 0, nullptr, btnPrev, "^Prev", "Previous record"},
    {20, 58, 1, 0, ENTRY_BUTTON, 0, nullptr, btnFind, "^Find", "Find closest match to User Name"},
};

int16_t curEntry = ENT_USERNAME;
uint16_t curPos = 0;
char formBlankLine[80];

namespace {
enum {
    BACK_SURFACE = 3,
    BACK_TITLE = 15,        // shows as 7: backgrounds keep their low three bits
    COLOUR_FRAME = 15,
    COLOUR_TITLE = 0,
    COLOUR_VALUE = 14,
    COLOUR_HELP = 10,
    ATTR_FRAME = 0x3F,
    ATTR_TITLE_BAR = 0x0F,
    CH_TITLE_BAR = 219,     // full block
    CH_MARK_LEFT = 214,     // the corner marks on a title bar's ends
    CH_MARK_RIGHT = 183,
    HELP_ROW = 22, HELP_COL = 10, HELP_LEN = 62,
    STATUS_ROW = 24, STATUS_COL = 8, STATUS_LEN = 71,
    BOX_TOP = 9, BOX_LEFT = 6, BOX_BOTTOM = 13, BOX_RIGHT = 70, BOX_WIDTH = 64,
    SHAPE_UNDERLINE = 0x0707,
    SHAPE_BLOCK = 0x0007
};

// Alt-letter scan codes of the PC keyboard, A to Z.
const uint8_t altScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                             49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

const char TITLE[] = " Velmo Authentication Maintenance Utility ";
const char BOX_TITLE[] = " User Information ";
struct Notice {
    int row;
    const char *text;   // centred: at column (78 - length) / 2
};
const Notice notices[] = {
    {3, "Velmo Communications"},
    {5, "Copyright (C) Velmo Communications.  All rights reserved."},
    {7, "Alt-<colored letter> jumps to that letter"},
    {8, "Tab moves to next field, Shift-Tab moves back"},
    {9, "Enter 'Presses' a button (default button is Insert)"},
};

// Output of exactly n characters (at most a screen row) from the text position.
void putCounted(const char *text, int n) {
    char buf[81];
    if (n > 80) n = 80;
    int i = 0;
    for (; i < n && text[i]; ++i) buf[i] = text[i];
    buf[i] = 0;
    scrPuts(buf);
}

uint8_t textAttr() {
    int text = scrGetTextColor(), back = scrGetBackColor();
    return static_cast<uint8_t>((text & 15) | ((text & 16) << 3) | ((back & 7) << 4));
}

// Up to n characters of text at (row, col) in the current colours, every byte shown as
// its code page 437 glyph.  Field values come from records that other software writes
// too: a control byte in one (CR, LF) is drawn, never obeyed, so it can't move the text
// or draw over the frame.  Text without control bytes, all the program's own and nearly
// every value, goes through the text service whole; the position ends after the text.
void putText(int row, int col, const char *text, int n) {
    int len = 0;
    bool controls = false;
    for (; len < n && text[len]; ++len)
        if (static_cast<uint8_t>(text[len]) < 32) controls = true;
    scrGoto(row, col);
    if (!controls) {
        if (text[len] == 0) scrPuts(text);
        else putCounted(text, len);
        return;
    }
    uint8_t attr = textAttr();
    for (int k = 0; k < len; ++k) vidFill(row, col + k, attr, static_cast<uint8_t>(text[k]), 1);
    scrGoto(row, col + len);
}

// The program's own texts: no control bytes in them.
void putAt(int row, int col, const char *text) {
    scrGoto(row, col);
    scrPuts(text);
}

// Row row, columns col.. col+len-1 blanked in text colour colour, then up to len
// characters of text there.
void writeLine(int row, int col, int len, const char *text) {
    scrTextColor(COLOUR_HELP);
    scrGoto(row, col);
    putCounted(formBlankLine, len);
    scrGoto(row, col);
    if (text) putText(row, col, text, len);
}

// A label with its hot letter: "^" is not shown, the character after it is.
void putLabel(const char *label, int normal, int hot) {
    char one[2] = {0, 0};
    for (const char *p = label; *p; ++p) {
        if (*p == '^' && p[1]) {
            ++p;
            scrTextColor(hot);
        } else {
            scrTextColor(normal);
        }
        one[0] = *p;
        scrPuts(one);
    }
}

// A title bar across row row from col: count block characters with the corner marks
// on both ends.
void titleBar(int row, int col, int count, int lastCol) {
    vidFill(row, col, ATTR_TITLE_BAR, CH_TITLE_BAR, static_cast<uint16_t>(count));
    vidFill(row, col, ATTR_FRAME, CH_MARK_LEFT, 1);
    vidFill(row, lastCol, ATTR_FRAME, CH_MARK_RIGHT, 1);
}

// A title, or a message box's text, which may hold a user's name.
void putTitle(int row, int col, const char *text) {
    scrTextColor(COLOUR_TITLE);
    scrBackColor(BACK_TITLE);
    putText(row, col, text, 80);
}
}  // namespace

// ---------------------------------------------------------------- BIOS drawing helpers

void vidFill(int row, int col, uint8_t attr, uint8_t ch, uint16_t count) {
    biosSetCursor(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(col - 1));
    biosWriteCharAttr(ch, attr, count);
}

void vidBox(int top, int left, int bottom, int right, uint8_t attr, int style,
            int v, int tl, int tr, int bl, int br) {
    // Single-line and double-line sets: horizontal, vertical, four corners.
    static const uint8_t sets[2][6] = {{196, 179, 218, 191, 192, 217},
                                       {205, 186, 201, 187, 200, 188}};
    int h = style;
    if (style == 0 || style == 1) {
        const uint8_t *s = sets[style];
        h = s[0];
        if (!v) v = s[1];
        if (!tl) tl = s[2];
        if (!tr) tr = s[3];
        if (!bl) bl = s[4];
        if (!br) br = s[5];
    }
    vidFill(top, left, attr, static_cast<uint8_t>(tl), 1);
    vidFill(top, right, attr, static_cast<uint8_t>(tr), 1);
    vidFill(bottom, left, attr, static_cast<uint8_t>(bl), 1);
    vidFill(bottom, right, attr, static_cast<uint8_t>(br), 1);
    int inner = right - left - 1;
    if (inner > 0) {
        vidFill(top, left + 1, attr, static_cast<uint8_t>(h), static_cast<uint16_t>(inner));
        vidFill(bottom, left + 1, attr, static_cast<uint8_t>(h), static_cast<uint16_t>(inner));
    }
    for (int r = top + 1; r < bottom; ++r) {
        vidFill(r, left, attr, static_cast<uint8_t>(v), 1);
        vidFill(r, right, attr, static_cast<uint8_t>(v), 1);
    }
    // Park the hardware cursor on the row below the screen, out of sight.
    biosSetCursor(25, 0);
}

// ---------------------------------------------------------------- the form

void formPrepare(void) {
    for (FormEntry &e : formEntries) {
        if (e.type == ENTRY_FIELD) e.value = static_cast<char *>(calloc(1, e.width + 1));
        if (e.type != ENTRY_FIELD && e.type != ENTRY_BUTTON) continue;
        for (const char *p = e.label; *p; ++p) {
            if (*p != '^' || !p[1]) continue;
            char c = p[1];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c >= 'A' && c <= 'Z') e.hotKey = altScan[c - 'A'];
        }
    }
}

void formForget(void) {
    for (FormEntry &e : formEntries)
        if (e.value) dbWipe(e.value, e.width + 1);
}

void formRelease(void) {
    formForget();
    for (FormEntry &e : formEntries) {
        free(e.value);
        e.value = nullptr;
    }
}

void formDraw(void) {
    scrWindow(1, 1, 80, 25);
    scrBackColor(BACK_SURFACE);
    scrClear();
    vidBox(1, 1, 25, 80, ATTR_FRAME, 1, 0, 0, 0, 0, 0);
    titleBar(1, 1, 80, 80);
    putTitle(1, 19, TITLE);
    scrTextColor(COLOUR_FRAME);
    scrBackColor(BACK_SURFACE);
    for (const Notice &n : notices) putAt(n.row, (78 - static_cast<int>(strlen(n.text))) / 2, n.text);
    formDrawBox();
}

void formDrawBox(void) {
    vidBox(11, 8, 23, 72, ATTR_FRAME, 1, 0, 0, 0, 0, 0);
    titleBar(11, 8, 64, 72);
    putTitle(11, 31, BOX_TITLE);
    scrTextColor(COLOUR_FRAME);
    scrBackColor(BACK_SURFACE);
    for (int16_t i = 0; i < ENT_COUNT; ++i) {
        const FormEntry &e = formEntries[i];
        switch (e.type) {
        case ENTRY_TEXT:
            putAt(e.row, e.col, e.label);
            break;
        case ENTRY_FIELD: {
            int normal = e.enabled ? 15 : 7, hot = e.enabled ? 12 : 4;
            scrGoto(e.row, e.col);
            putLabel(e.label, normal, hot);
            scrTextColor(normal);
            scrPuts("[");
            putAt(e.row, e.col + FORM_LABEL_LEN + e.width, "]");
            break;
        }
        case ENTRY_BUTTON: {
            int normal = e.enabled ? 1 : 8, hot = e.enabled ? 12 : 4;
            scrGoto(e.row, e.col);
            scrTextColor(0);
            scrPuts("[");
            putLabel(e.label, normal, hot);
            scrTextColor(0);
            scrPuts("]");
            break;
        }
        default:
            formWaitKey("Internal error, Unhandled field type");
            break;
        }
    }
}

void formDrawValue(int16_t i) {
    const FormEntry &e = formEntries[i];
    if (e.type != ENTRY_FIELD || !e.value) return;
    formPlaceCursor(i);
    scrTextColor(COLOUR_VALUE);
    putCounted(formBlankLine, e.width);
    formPlaceCursor(i);
    scrTextColor(COLOUR_VALUE);
    if (i == ENT_PASSWORD) {
        char stars[41];
        int n = static_cast<int>(strlen(e.value));
        memset(stars, '*', n);
        stars[n] = 0;
        scrPuts(stars);
    } else {
        putText(e.row, e.col + FORM_LABEL_LEN, e.value, e.width);
    }
    scrGoto(e.row, e.col + FORM_LABEL_LEN + curPos);
    scrCursorShape(SHAPE_UNDERLINE);
}

void formDrawValues(void) {
    for (int16_t i = 0; i < ENT_COUNT; ++i) formDrawValue(i);
}

void formPlaceCursor(int16_t i) {
    const FormEntry &e = formEntries[i];
    formShowHelp(e.help);
    switch (e.type) {
    case ENTRY_FIELD:
        scrGoto(e.row, e.col + FORM_LABEL_LEN);
        scrCursorShape(SHAPE_UNDERLINE);
        break;
    case ENTRY_BUTTON:
        scrGoto(e.row, e.col + 1);   // on the first letter inside the brackets
        scrCursorShape(SHAPE_BLOCK);
        break;
    default:
        scrGoto(e.row, e.col);
        scrCursorShape(SHAPE_UNDERLINE);
        break;
    }
}

void formFocus(int16_t i) {
    formPlaceCursor(i);
    // Re-focusing the entry that has the focus keeps the cursor where it was.
    if (i != curEntry) curPos = 0;
    curEntry = i;
    formDrawValue(i);
}

void formShowHelp(const char *text) { writeLine(HELP_ROW, HELP_COL, HELP_LEN, text); }

void formShowStatus(const char *text) { writeLine(STATUS_ROW, STATUS_COL, STATUS_LEN, text); }

void formMessageBox(const char *title, const char *text) {
    scrMessageLine(text);
    scrBackColor(BACK_TITLE);
    for (int r = BOX_TOP; r <= BOX_BOTTOM; ++r) {
        scrGoto(r, BOX_LEFT);
        putCounted(formBlankLine, BOX_WIDTH);
    }
    vidBox(BOX_TOP, BOX_LEFT, BOX_BOTTOM, BOX_RIGHT, ATTR_FRAME, 1, 0, 0, 0, 0, 0);
    titleBar(BOX_TOP, BOX_LEFT, BOX_WIDTH + 1, BOX_RIGHT);
    putTitle(BOX_TOP, (BOX_WIDTH - static_cast<int>(strlen(title))) / 2 + BOX_LEFT, title);
    putTitle(BOX_TOP + 2, (BOX_WIDTH - static_cast<int>(strlen(text))) / 2 + BOX_LEFT, text);
}

namespace {
// After a message box: the whole screen again, as it was under the box.
void redrawAll() {
    formDraw();
    formDrawValues();
    formFocus(curEntry);
}
}  // namespace

int formAskYesNo(const char *prompt) {
    formMessageBox("Enter Yes or No", prompt);
    int yes;
    for (;;) {
        uint8_t b = formReadByte();
        if (b == 'y' || b == 'Y') { yes = 1; break; }
        if (b == 'n' || b == 'N') { yes = 0; break; }
        if (b == 0 || b == 0xE0) formReadByte();   // an extended key's scan code
    }
    redrawAll();
    return yes;
}

void formWaitKey(const char *text) {
    formMessageBox("Hit any key to continue", text);
    uint8_t b = formReadByte();
    if (b == 0 || b == 0xE0) formReadByte();
    redrawAll();
}

// Console input without echo.  Redirected input that has run out can bring no key
// again: the program ends where it stands, as a break would, with the status a failure
// on the screen set (formSetEndStatus), else 0.  Every change to the user
// files was committed when its store call returned, so they are sound; the screen is
// left as it is, which shows what the last key did.
namespace {
int endStatus = 0;
}  // namespace

void formSetEndStatus(int status) { endStatus = status; }

uint8_t formReadByte(void) {
    int k = plConGetKey();
    if (k < 0) exit(endStatus);
    return static_cast<uint8_t>(k);
}
