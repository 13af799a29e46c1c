// authmaint: full-screen maintenance of the dial-in users in PASSWORD.KEY and
// PASSWORD.DTA (current directory).  The entry point and the one key loop: start-up,
// focus moves, editing keys to the line editor, and the seven button actions.
//
// Ways out: a confirmed Quit (status 0, screen restored); the store failing to open
// (status 1, screen left as drawn, whether a key or the end of the input acknowledges
// the message); the key input ending for good (redirected input at its end: status 0,
// screen left as drawn, see formReadByte); the usage or version asked for (status 0) or
// an argument it does not take (status 2), before the screen or a file is touched.
//
// The program holds decoded passwords: it leaves no core dump, and its buffers that held
// one are zeroed on every way out through exit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "authmaint/database.h"
#include "authmaint/form.h"
#include "platform/platform.h"

// The program's name in its usage: the DOS build names its file (AUTHMNT).
#ifndef AUTHMAINT_NAME
#define AUTHMAINT_NAME "authmaint"
#endif

namespace {
int16_t savedText;
int32_t savedBack;
// Composed messages; the longest, the Delete question with a 19-character name, is 61.
char message[80];

void upperInPlace(char *s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// Tab and Shift-Tab: the next enabled entry in that direction, wrapping; the buttons
// are always enabled, so the walk ends.
void focusStep(int step) {
    if (!formValidate(curEntry, -1)) {
        formFocus(curEntry);
        return;
    }
    int16_t i = curEntry;
    do i = static_cast<int16_t>((i + step + ENT_COUNT) % ENT_COUNT);
    while (!formEntries[i].enabled);
    formFocus(i);
}

// Alt-letter: the enabled entry with that hot key, once the focused field lets the
// focus go; a button runs at once.
void hotKey(uint8_t scan) {
    for (int16_t i = 0; i < ENT_COUNT; ++i) {
        FormEntry &e = formEntries[i];
        if (e.hotKey != scan || !e.enabled || !formValidate(curEntry, i)) continue;
        formFocus(i);
        if (e.type == ENTRY_BUTTON && e.action) {
            e.action();
            break;
        }
    }
    formFocus(curEntry);
}

void showLoaded(const UserRecord *rec) {
    if (rec) formLoadRecord(rec);
    formDrawValues();
    formFocus(curEntry);
}

void usage(FILE *f) {
    fprintf(f,
            "Usage: %s %s\n"
            "Edits the dial-in users in PASSWORD.KEY and PASSWORD.DTA in the current\n"
            "directory; creates both, empty, when neither exists.\n",
            AUTHMAINT_NAME, plArgSynopsis);
}

// The platform's usage and version switches, nothing else: -1 to go on, else the status
// to end with.
int readArguments(int argc, char **argv) {
    if (argc < 2) return -1;
    if (argc == 2 && plArgIsHelp(argv[1])) {
        usage(stdout);
        return 0;
    }
    if (argc == 2 && plArgIsVersion(argv[1])) {
        printf("%s (Velmo DOS tools) %s\n", AUTHMAINT_NAME, VELMO_VERSION);
        return 0;
    }
    fprintf(stderr, "%s: unexpected argument: %s\n", AUTHMAINT_NAME, argv[1]);
    usage(stderr);
    return 2;
}

void forgetSecrets(void) {
    formForget();
    dbForget();
}
}  // namespace

void btnQuit(void) {
    if (!formAskYesNo("Do you really want to exit the program? ")) return;
    int16_t rc = dbClose();
    if (rc < 0) {
        snprintf(message, sizeof message, "File close failed, code %d", rc);
        formWaitKey(message);
    }
    scrBackColor(static_cast<int>(savedBack));
    scrTextColor(savedText);
    scrCursorShape(0x0707);
    scrClear();
    formRelease();
    exit(0);
}

void btnClear(void) {
    formClearValues();
    formDrawValues();
    formFocus(ENT_USERNAME);
}

void btnInsert(void) {
    UserRecord rec;
    // A missing value leaves the focus on the field that needs it.
    if (!formBuildRecord(&rec)) return;
    int16_t rc = dbPut(&rec);
    dbWipe(&rec, sizeof rec);
    if (rc < 0) {
        snprintf(message, sizeof message, "Database update failed %d", rc);
        formWaitKey(message);
    } else {
        snprintf(message, sizeof message, "Database updated for user %s", formEntries[ENT_USERNAME].value);
        formShowStatus(message);
    }
    formFocus(ENT_USERNAME);
}

void btnDelete(void) {
    char *name = formEntries[ENT_USERNAME].value;
    snprintf(message, sizeof message, "Are you sure you want to DELETE %s ?? (y/n) ", name);
    if (!formAskYesNo(message)) {
        formFocus(curEntry);
        return;
    }
    upperInPlace(name);
    int16_t rc = dbDelete(name);
    if (rc > 0) {
        snprintf(message, sizeof message, "Deleted user %s", name);
        formShowStatus(message);
        const UserRecord *rec = dbFindOnStack(name, 0);
        if (rec) formLoadRecord(rec);
        else formClearValues();
        formDrawBox();
    } else {
        snprintf(message, sizeof message, "Delete failed code %d", rc);
        formWaitKey(message);
    }
    formDrawValues();
    formFocus(curEntry);
}

void btnNext(void) { showLoaded(dbNext()); }

void btnPrev(void) { showLoaded(dbPrev()); }

void btnFind(void) {
    char *name = formEntries[ENT_USERNAME].value;
    upperInPlace(name);
    const UserRecord *rec = dbFindOnStack(name, 0);
    if (!rec) formWaitKey("Record not found");
    showLoaded(rec);
}

int main(int argc, char **argv) {
    int status = readArguments(argc, argv);
    if (status >= 0) return status;
    plKeepSecrets();
    atexit(forgetSecrets);
    scrBegin();
    memset(formBlankLine, ' ', 79);
    formBlankLine[79] = 0;
    savedText = static_cast<int16_t>(scrGetTextColor());
    savedBack = scrGetBackColor();
    formPrepare();
    formDraw();
    // The store upper-cases the base name into its own buffers: PASSWORD.KEY, PASSWORD.DTA.
    int16_t opened = dbOpen("password", 1);
    if (opened < 0) {
        formSetEndStatus(1);
        if (opened == DB_OPEN_EXPOSED) {
            snprintf(message, sizeof message, "Mode %04o is too open: chmod o-rwx PASSWORD.KEY PASSWORD.DTA",
                     (unsigned)dbExposedMode());
            formWaitKey(message);
        } else if (opened == DB_IN_USE) {
            // A pair another program holds is not damaged: the administrator is told
            // so, and not sent to authfix.
            formWaitKey("PASSWORD files are in use by another program");
        } else if (opened == DB_NO_MEMORY) {
            formWaitKey("Not enough memory to check password files");
        } else {
            // A pair another program holds is not damaged: the administrator is told so,
            // and not sent to authfix.
            formWaitKey(opened == DB_IN_USE ? "PASSWORD files are in use by another program"
                                            : "Can't open password files");
        }
        exit(1);
    }
    formClearValues();
    const UserRecord *first = dbFindOnStack(nullptr, 0);
    if (first) formLoadRecord(first);
    formDrawValues();
    formFocus(ENT_USERNAME);

    for (;;) {
        uint8_t b = formReadByte();
        formShowHelp(nullptr);
        formShowStatus(nullptr);
        if (b == 0 || b == 0xE0) {
            uint8_t scan = formReadByte();
            switch (scan) {
            case SCAN_SHIFT_TAB: focusStep(-1); break;
            case SCAN_LEFT:
            case SCAN_RIGHT:
            case SCAN_DELETE: formEditKey(KEY_EXT | scan); break;
            default: hotKey(scan); break;
            }
            continue;
        }
        switch (b) {
        case KEY_TAB:
            focusStep(1);
            break;
        case KEY_ENTER: {
            // Enter presses the focused button, or else the default one, Ins; it
            // never validates.
            const FormEntry &e = formEntries[curEntry];
            if (e.type == ENTRY_BUTTON && e.action) e.action();
            else formEntries[ENT_INS].action();
            break;
        }
        default:
            formEditKey(b);
            break;
        }
    }
}
