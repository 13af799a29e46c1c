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

// What the form knows stands on the screen, so that drawing it again writes only what
// changed: Next, a typed character or the end of a message box then cost the cells that
// differ, not the page.  Known from formDraw on; only formDraw clears the screen, and a
// message box gives back the cells it covered, so nothing else writes over what is
// known.  The text service itself leaves a cell alone that already holds its character
// and attribute.
struct Line {
    bool known;         // the line holds text, then blanks, all in attr
    uint8_t attr;
    int16_t len;
    char text[STATUS_LEN];
};
Line helpLine, statusLine;
bool surfaceKnown;      // formDraw's clear filled the surface with surfaceAttr blanks
uint8_t surfaceAttr;
bool boxKnown;          // the user box, its title and every label as drawnEnabled says
int16_t drawnEnabled[ENT_COUNT];
// A field's value as drawn: its whole buffer (the longest, Comment's, is 41 bytes), in attr.
struct Shown {
    bool known;
    uint8_t attr;
    char value[41];
};
Shown shownValue[ENT_COMMENT + 1];   // the fields come first in the table
// The cells under a message box, given back when it goes: heap only while a box is up
// (without it the box's going redraws the screen whole).
uint16_t *underBox;
const size_t UNDER_BOX_BYTES = (BOX_BOTTOM - BOX_TOP + 1) * (BOX_RIGHT - BOX_LEFT + 1) * sizeof(uint16_t);

void forgetUnderBox() {
    free(underBox);
    underBox = nullptr;
}

const char STARS[] = "****************************************";

// Output of at most n characters from the text position.
void putCounted(const char *text, int n) { scrPutsN(text, n); }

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
        putCounted(text, len);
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

// Row row, columns col.. col+len-1: up to len characters of text, blanks after them, in
// the help colour; the text position ends after the text.  Only the cells that can
// differ from what the line shows are written.
void writeLine(Line &line, int row, int col, int len, const char *text) {
    scrTextColor(COLOUR_HELP);
    uint8_t a = textAttr();
    int n = 0;
    if (text)
        while (n < len && text[n]) ++n;
    bool same = line.known && line.attr == a;
    if (!same || line.len != n || (n && memcmp(line.text, text, n) != 0)) {
        // Past the longer of the two texts the line is blank already.
        int upto = same ? (line.len > n ? line.len : n) : len;
        if (n) putText(row, col, text, n);
        scrGoto(row, col + n);
        putCounted(formBlankLine, upto - n);
        line.known = true;
        line.attr = a;
        line.len = static_cast<int16_t>(n);
        if (n) memcpy(line.text, text, n);
    }
    scrGoto(row, col + n);
}

// A label with its hot letter: "^" is not shown, the character after it is.  The
// letters between hot ones go out as one run.
void putLabel(const char *label, int normal, int hot) {
    while (*label) {
        int n = 0;
        while (label[n] && !(label[n] == '^' && label[n + 1])) ++n;
        if (n) {
            scrTextColor(normal);
            putCounted(label, n);
            label += n;
        }
        if (*label == '^') {
            scrTextColor(hot);
            putCounted(label + 1, 1);
            label += 2;
        }
    }
}

// An entry's label with its brackets, in the colours of its enabled state; the text
// colour ends as the closing bracket's.
void drawEntry(const FormEntry &e) {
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

// A field's value and the blanks after it up to its width, in the value colour; not
// drawn again while the screen shows it.
void drawValueText(const FormEntry &e) {
    scrTextColor(COLOUR_VALUE);
    Shown &shown = shownValue[&e - formEntries];
    uint8_t a = textAttr();
    size_t size = static_cast<size_t>(e.width) + 1;
    if (shown.known && shown.attr == a && memcmp(shown.value, e.value, size) == 0) return;
    shown.known = size <= sizeof shown.value;
    shown.attr = a;
    if (shown.known) memcpy(shown.value, e.value, size);
    int col = e.col + FORM_LABEL_LEN, n = 0;
    while (n < e.width && e.value[n]) ++n;
    if (&e == &formEntries[ENT_PASSWORD]) {
        scrGoto(e.row, col);
        putCounted(STARS, n);
    } else {
        putText(e.row, col, e.value, e.width);
    }
    scrGoto(e.row, col + n);
    putCounted(formBlankLine, e.width - n);
}

// The cursor where a field's value is drawn: at curPos inside it.
void valueCursor(const FormEntry &e) {
    scrGoto(e.row, e.col + FORM_LABEL_LEN + curPos);
    scrCursorShape(SHAPE_UNDERLINE);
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
    surfaceKnown = true;
    surfaceAttr = textAttr();
    helpLine.known = statusLine.known = false;
    boxKnown = false;
    for (Shown &v : shownValue) v.known = false;
    forgetUnderBox();
    vidBox(1, 1, 25, 80, ATTR_FRAME, 1, 0, 0, 0, 0, 0);
    titleBar(1, 1, 80, 80);
    putTitle(1, 19, TITLE);
    scrTextColor(COLOUR_FRAME);
    scrBackColor(BACK_SURFACE);
    for (const Notice &n : notices) putAt(n.row, (78 - static_cast<int>(strlen(n.text))) / 2, n.text);
    formDrawBox();
}

// The box already on the screen keeps its frame and title; of the labels only those
// whose enabled state changed since they were drawn are drawn again.
void formDrawBox(void) {
    bool whole = !boxKnown;
    if (whole) {
        vidBox(11, 8, 23, 72, ATTR_FRAME, 1, 0, 0, 0, 0, 0);
        titleBar(11, 8, 64, 72);
        putTitle(11, 31, BOX_TITLE);
    }
    scrTextColor(COLOUR_FRAME);
    scrBackColor(BACK_SURFACE);
    for (int16_t i = 0; i < ENT_COUNT; ++i) {
        const FormEntry &e = formEntries[i];
        if (whole || (e.enabled != 0) != (drawnEnabled[i] != 0)) drawEntry(e);
        drawnEnabled[i] = e.enabled;
    }
    boxKnown = true;
    // The colour the last entry's closing bracket leaves, drawn or not.
    const FormEntry &last = formEntries[ENT_COUNT - 1];
    scrTextColor(last.type == ENTRY_BUTTON ? 0 : last.type == ENTRY_FIELD ? (last.enabled ? 15 : 7) : COLOUR_FRAME);
}

// The field's help on the help line, its value over its whole width, the cursor at
// curPos in it.
void formDrawValue(int16_t i) {
    const FormEntry &e = formEntries[i];
    if (e.type != ENTRY_FIELD || !e.value) return;
    formShowHelp(e.help);
    drawValueText(e);
    valueCursor(e);
}

// Every value; the help line and the cursor end as the last field's drawing leaves them.
void formDrawValues(void) {
    const FormEntry *last = nullptr;
    for (const FormEntry &e : formEntries)
        if (e.type == ENTRY_FIELD && e.value) last = &e;
    if (!last) return;
    formShowHelp(last->help);
    for (const FormEntry &e : formEntries)
        if (e.type == ENTRY_FIELD && e.value) drawValueText(e);
    valueCursor(*last);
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

void formShowHelp(const char *text) { writeLine(helpLine, HELP_ROW, HELP_COL, HELP_LEN, text); }

void formShowStatus(const char *text) { writeLine(statusLine, STATUS_ROW, STATUS_COL, STATUS_LEN, text); }

void formMessageBox(const char *title, const char *text) {
    scrMessageLine(text);
    if (!underBox && (underBox = static_cast<uint16_t *>(malloc(UNDER_BOX_BYTES))) != nullptr)
        scrSaveRect(BOX_TOP, BOX_LEFT, BOX_BOTTOM, BOX_RIGHT, underBox);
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
// After a message box: the whole screen again, as it was under the box.  The screen
// formDraw would draw is there already but for the cells under the box, given back,
// and the status line, which its clear would blank in the surface's attribute; the
// values, help line and cursor follow as after formDraw.  Only when the surface's
// blanks are not those formDraw's clear makes now (its attribute takes the current
// text colour) is it drawn whole.
void redrawAll() {
    scrBackColor(BACK_SURFACE);
    if (underBox && surfaceKnown && boxKnown && surfaceAttr == textAttr()) {
        scrRestoreRect(BOX_TOP, BOX_LEFT, BOX_BOTTOM, BOX_RIGHT, underBox);
        forgetUnderBox();
        scrGoto(STATUS_ROW, STATUS_COL);
        putCounted(formBlankLine, STATUS_LEN);
        statusLine.known = true;
        statusLine.attr = surfaceAttr;
        statusLine.len = 0;
    } else {
        formDraw();
    }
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
