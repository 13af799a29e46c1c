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
#include "authmaint/user_rules.h"

namespace {
char firstUpper(int16_t i) { return userUpper(formEntries[i].value[0]); }

void setText(int16_t i, const char *text, size_t max) {
    FormEntry &e = formEntries[i];
    size_t n = 0;
    while (n < max && n < static_cast<size_t>(e.width) && text[n]) ++n;
    memcpy(e.value, text, n);
    memset(e.value + n, 0, e.width + 1 - n);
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
        if (!(key & KEY_EXT) && curPos < e.width && userTypeable(key)) e.value[curPos++] = static_cast<char>(key);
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
    // The enabled states are not consulted: a G stored before Tab enabled the phone
    // field still needs its number.
    uint16_t mode = CB_NONE;
    bool badSource = false;
    if (firstUpper(ENT_CALLBACK) == 'Y') {
        char source = firstUpper(ENT_SOURCE);
        if (source == 'C') mode = CB_CALLER;
        if (source == 'G') mode = CB_GATEWAY;
        badSource = source != 'C' && source != 'G';
    }
    int fault = userBuildRecord(rec, formEntries[ENT_USERNAME].value, formEntries[ENT_PASSWORD].value, mode,
                                formEntries[ENT_PHONE].value, formEntries[ENT_COMMENT].value, 0);
    // The fields hold at most their widths, so only a missing value can fail here.
    switch (fault) {
    case USER_OK:
        break;
    case USER_NO_NAME:
        return missing(ENT_USERNAME, "You must enter a user name");
    case USER_NO_PASSWORD:
        return missing(ENT_PASSWORD, "You must enter a password");
    case USER_NO_PHONE:
        return missing(ENT_PHONE, "You must enter a phone number for gateway callback");
    default:
        return missing(ENT_USERNAME, userFaultText(fault));
    }
    // A callback with no valid source would be stored as none while the form shows "Y":
    // the Source's own check, and nothing stored.
    if (badSource) return missing(ENT_SOURCE, "Valid entries are G or C");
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
