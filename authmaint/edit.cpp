// Field editing and validation: the one-line editor of the focused field, the checks
// made when the focus leaves a field, and the conversion between the six fields and a
// UserRecord.
//
// A field's value is its text followed by zero bytes up to width + 1; the editor keeps
// that and never lets the text grow past width.  Callback holds Y or N, Callback Source
// G or C, in either case: letters are stored as typed and every comparison upper-cases
// the first character.
#include <string.h>

#include "authmaint/form.h"

namespace {
// The editor takes the bytes a user can type into a field; 123 to 126 and everything
// above are refused with the control codes.
constexpr bool typeable(int key) { return key >= 32 && key <= 122; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char firstUpper(int16_t i) { return upper(formEntries[i].value[0]); }

void setText(int16_t i, const char *text, size_t max) {
    FormEntry &e = formEntries[i];
    size_t n = 0;
    while (n < max && n < static_cast<size_t>(e.width) && text[n]) ++n;
    memcpy(e.value, text, n);
    memset(e.value + n, 0, e.width + 1 - n);
}

// Copies a field's text into a record field of size bytes; the record is zero-filled,
// so a shorter text stays padded with zeros and a full one has no terminator.
void copyOut(char *dst, int16_t i, size_t size) {
    size_t n = strlen(formEntries[i].value);
    memcpy(dst, formEntries[i].value, n < size ? n : size);
}

// The text at pos is removed: the rest, its terminator included, moves one place left.
void removeAt(char *text, uint16_t pos) { memmove(text + pos, text + pos + 1, strlen(text + pos)); }

// A required value is missing when the record is built: the message, then the focus on
// the field to fill in.
int missing(int16_t i, const char *message) {
    formWaitKey(message);
    formFocus(i);
    return 0;
}
}  // namespace

void formEditKey(int key) {
    FormEntry &e = formEntries[curEntry];
    if (e.type != ENTRY_FIELD) {
        // On a button only the plain keys show the help again.
        if (key != KEY_BACKSPACE && !(key & KEY_EXT)) formFocus(curEntry);
        return;
    }
    uint16_t len = static_cast<uint16_t>(strlen(e.value));
    switch (key) {
    case KEY_BACKSPACE:
        if (curPos > 0) removeAt(e.value, --curPos);
        break;
    case KEY_EXT | SCAN_DELETE:
        if (curPos < len) removeAt(e.value, curPos);
        break;
    case KEY_EXT | SCAN_LEFT:
        if (curPos > 0) --curPos;
        break;
    case KEY_EXT | SCAN_RIGHT:
        if (curPos < len) ++curPos;
        break;
    default:
        // Overwrite, no insert mode: at the end of the text the text grows.
        if (!(key & KEY_EXT) && curPos < e.width && typeable(key)) e.value[curPos++] = static_cast<char>(key);
        break;
    }
    formDrawValue(curEntry);
}

int formValidate(int16_t cur, int16_t target) {
    formShowStatus("Data validation...");
    if (target == ENT_QUIT || target == ENT_NEXT || target == ENT_PREV) return 1;
    switch (cur) {
    case ENT_USERNAME:
        if (formEntries[cur].value[0]) return 1;
        formWaitKey("You must enter a user name");
        return 0;
    case ENT_PASSWORD:
        if (formEntries[cur].value[0]) return 1;
        formWaitKey("You must enter a password");
        return 0;
    case ENT_PHONE:
        if (formEntries[cur].value[0]) return 1;
        formWaitKey("You must enter a phone number");
        return 0;
    case ENT_CALLBACK: {
        char c = firstUpper(cur);
        if (c != 'Y' && c != 'N') {
            formWaitKey("Valid entries are Y or N");
            return 0;
        }
        if (c == 'N') {
            formEntries[ENT_SOURCE].enabled = 0;
            formEntries[ENT_PHONE].enabled = 0;
        } else {
            formEntries[ENT_SOURCE].enabled = 1;
        }
        break;
    }
    case ENT_SOURCE: {
        char c = firstUpper(cur);
        if (c != 'G' && c != 'C') {
            formWaitKey("Valid entries are G or C");
            return 0;
        }
        formEntries[ENT_PHONE].enabled = c == 'G';
        break;
    }
    default:
        return 1;
    }
    formDrawBox();
    formDrawValues();
    return 1;
}

int formBuildRecord(UserRecord *rec) {
    memset(rec, 0, sizeof *rec);
    if (!formEntries[ENT_USERNAME].value[0]) return missing(ENT_USERNAME, "You must enter a user name");
    copyOut(rec->UserName, ENT_USERNAME, NAME_LEN);
    for (char &c : rec->UserName) c = upper(c);
    if (!formEntries[ENT_PASSWORD].value[0]) return missing(ENT_PASSWORD, "You must enter a password");
    // As typed: the store applies the file's password transform.
    copyOut(rec->Password, ENT_PASSWORD, PASS_LEN);
    copyOut(rec->Comment, ENT_COMMENT, COMMENT_LEN);
    rec->CallbackMode = CB_NONE;
    if (firstUpper(ENT_CALLBACK) != 'Y') return 1;
    // The enabled states are not consulted: a G stored before Tab enabled the phone
    // field still needs its number.
    char source = firstUpper(ENT_SOURCE);
    if (source == 'C') {
        rec->CallbackMode = CB_CALLER;
        return 1;
    }
    // A callback with no valid source would be stored as none while the form shows "Y":
    // the Source's own check, and nothing stored.
    if (source != 'G') return missing(ENT_SOURCE, "Valid entries are G or C");
    rec->CallbackMode = CB_GATEWAY;
    if (!formEntries[ENT_PHONE].value[0])
        return missing(ENT_PHONE, "You must enter a phone number for gateway callback");
    copyOut(rec->CallbackPhone, ENT_PHONE, PHONE_LEN);
    return 1;
}

void formLoadRecord(const UserRecord *rec) {
    formClearValues();
    setText(ENT_USERNAME, rec->UserName, NAME_LEN);
    setText(ENT_PASSWORD, rec->Password, PASS_LEN);
    setText(ENT_COMMENT, rec->Comment, COMMENT_LEN);
    // No callback until the mode says otherwise: Source and Phone empty (cleared above)
    // and disabled, Callback "N" (set by the clearing).
    formEntries[ENT_SOURCE].enabled = 0;
    formEntries[ENT_PHONE].enabled = 0;
    // Bit 2 and then bit 4: a mode with both loads as gateway callback.
    if (rec->CallbackMode & CB_CALLER) {
        setText(ENT_CALLBACK, "Y", 1);
        setText(ENT_SOURCE, "C", 1);
        formEntries[ENT_SOURCE].enabled = 1;
    }
    if (rec->CallbackMode & CB_GATEWAY) {
        setText(ENT_CALLBACK, "Y", 1);
        setText(ENT_SOURCE, "G", 1);
        formEntries[ENT_SOURCE].enabled = 1;
        setText(ENT_PHONE, rec->CallbackPhone, PHONE_LEN);
        formEntries[ENT_PHONE].enabled = 1;
    }
    formDrawBox();
}

void formClearValues(void) {
    for (FormEntry &e : formEntries)
        if (e.value) memset(e.value, 0, e.width + 1);
    setText(ENT_CALLBACK, "N", 1);
}
