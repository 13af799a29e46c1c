// The form of authmaint: the screen (frame, notice lines, the " User Information " box,
// help and status lines, message boxes), the table of its 13 entries, the focus, the
// line editor and the conversion between the six fields and a UserRecord.
//
// Screen coordinates are 1-based: row 1 at the top, column 1 at the left of the 80 x 25
// colour text screen.  Characters are code page 437.
//
// Focus state (the only writer of curEntry is formFocus):
//   curEntry  index of the entry with the focus; ENT_USERNAME at start.
//   curPos    cursor position inside the focused field, in characters from the start
//             of its value; while a field has the focus it never exceeds the length of
//             the field's text, so the editor works inside or at the end of the text.
#ifndef AUTHMAINT_FORM_H
#define AUTHMAINT_FORM_H

#include <stdint.h>

#include "authmaint/database.h"

enum {
    ENTRY_TEXT = 0,     // a label only
    ENTRY_FIELD = 1,    // an editable field
    ENTRY_BUTTON = 2    // a button
};

// Entry indices of formEntries.
enum {
    ENT_USERNAME = 0,
    ENT_PASSWORD = 1,
    ENT_CALLBACK = 2,
    ENT_SOURCE = 3,
    ENT_PHONE = 4,
    ENT_COMMENT = 5,
    ENT_QUIT = 6,
    ENT_CLR = 7,
    ENT_INS = 8,
    ENT_DEL = 9,
    ENT_NEXT = 10,
    ENT_PREV = 11,
    ENT_FIND = 12,
    ENT_COUNT = 13
};

// Keys as the key loop hands them to the editor: a plain byte 0..255, or an extended
// key (announced by a 0 or E0h byte) as KEY_EXT plus its scan code.
enum {
    KEY_EXT = 0x100,
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    SCAN_SHIFT_TAB = 15,
    SCAN_LEFT = 75,
    SCAN_RIGHT = 77,
    SCAN_DELETE = 83
};

// A field's label is 16 characters with its "^", so its value starts at col + 16.
enum { FORM_LABEL_LEN = 16 };

struct FormEntry {
    int16_t row;            // screen row
    int16_t col;            // column of the label (field) or of the "[" (button)
    int16_t enabled;        // 0: skipped by Tab, hot key ignored, drawn in disabled colours
    int16_t width;          // characters a field's value holds; 0 for buttons
    int16_t type;           // ENTRY_TEXT, ENTRY_FIELD or ENTRY_BUTTON
    uint8_t hotKey;         // Alt-letter scan code, 0 none; set by formPrepare
    char *value;            // field text: width + 1 bytes, zero after the text; null until formPrepare
    void (*action)(void);   // button action; null for fields
    const char *label;      // "^" marks the hot-key letter that follows it
    const char *help;       // shown on the help line while the entry has the focus
};

extern FormEntry formEntries[ENT_COUNT];
extern int16_t curEntry;
extern uint16_t curPos;
// 79 blanks (filled at start-up), the source of every blanked area.
extern char formBlankLine[80];

// Button actions (the key loop's module).
void btnQuit(void);
void btnClear(void);
void btnInsert(void);
void btnDelete(void);
void btnNext(void);
void btnPrev(void);
void btnFind(void);

// ---------------------------------------------------------------- screen
void formPrepare(void);
void formForget(void);   // zeroes every field's value buffer (the password's among them)
void formRelease(void);  // formForget, then gives the buffers back
void formDraw(void);
void formDrawBox(void);
void formDrawValue(int16_t i);
void formDrawValues(void);
void formPlaceCursor(int16_t i);
void formFocus(int16_t i);
void formShowHelp(const char *text);      // null clears the line
void formShowStatus(const char *text);    // null clears the line
void formMessageBox(const char *title, const char *text);
int formAskYesNo(const char *prompt);     // 1 yes, 0 no
void formWaitKey(const char *text);
void vidBox(int top, int left, int bottom, int right, uint8_t attr, int style,
            int v, int tl, int tr, int bl, int br);
void vidFill(int row, int col, uint8_t attr, uint8_t ch, uint16_t count);

// One key byte from the keyboard (console input without echo).  When no key can ever
// come again (redirected input at its end) the program ends here, with status 0 unless
// formSetEndStatus said otherwise, the screen as it stands and the files as their last
// commit left them.
uint8_t formReadByte(void);
// The status formReadByte ends the program with when the input has run out: a failure
// that ends the program sets it before it waits for the key that acknowledges it.
void formSetEndStatus(int status);

// ---------------------------------------------------------------- editing
void formEditKey(int key);
int formValidate(int16_t cur, int16_t target);   // 1 passes, 0 fails (message shown)
int formBuildRecord(UserRecord *rec);            // 1 built, 0 a required value is missing
void formLoadRecord(const UserRecord *rec);
void formClearValues(void);

#endif
