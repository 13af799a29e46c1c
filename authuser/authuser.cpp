// authuser: the user store of authmaint from a command line or a script.  The same
// source for Linux and AUTHUSER.COM.
//
// Every change goes through the store as the form makes it (dbPut, dbDelete, each
// committed before the call returns) with the form's rules (authmaint/user_rules.h),
// so the files hold what authmaint would have written for the same users.
//
// An import is all or nothing.  While it runs, the live pair is held open with every
// other open denied (the same lock the store takes), so nothing else changes it:
//
//   1. The rows are checked on a copy of the pair, PASSIMP.KEY / PASSIMP.DTA: each
//      row applied with a mark in the record's reserved bytes, so a name a later row
//      repeats is found by its mark.  Every bad row is reported; with one, the copy
//      is removed and nothing else happens.
//   2. A fresh copy gets the rows for real, in file order, exactly as the form would
//      store them one after the other.  Its commits are not synced one by one: the
//      two files are synced once when they are complete, then checked.
//   3. PASSIMP.DTA becomes PASSWORD.DNW, then PASSIMP.KEY becomes PASSWORD.KNW: from
//      this rename on the new pair is complete, and the next authuser run puts it in
//      place if this run cannot.  Until it, the live pair is untouched.
//   4. The lock is let go (DOS cannot remove a file that is open), PASSWORD.KEY is
//      removed, PASSWORD.DNW replaces PASSWORD.DTA and PASSWORD.KNW becomes
//      PASSWORD.KEY: the switch authfix makes.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "authmaint/database.h"
#include "authmaint/user_rules.h"
#include "authuser/authuser.h"
#include "platform/platform.h"

static const char AU_KEY[] = "PASSWORD.KEY";
static const char AU_DATA[] = "PASSWORD.DTA";
static const char AU_KEY_DONE[] = "PASSWORD.KNW";
static const char AU_DATA_DONE[] = "PASSWORD.DNW";
static const char AU_SIDE_BASE[] = "PASSIMP";
static const char AU_SIDE_KEY[] = "PASSIMP.KEY";
static const char AU_SIDE_DATA[] = "PASSIMP.DTA";

static const int AU_VALUE_MAX = 64;     // bytes kept of one value (longer ones are refused all the same)
static const int AU_LINE_MAX = 64;      // a password line read from standard input
static const int AU_IO_BUF = 512;       // the one file buffer (see auIo)
static const int AU_COLUMNS = 5;
static const uint8_t AU_MARK = 0xA5;    // reserved2[0] of a record the check pass has applied
// Heap a table of names must leave: the engine's node keys on a deep tree (up to about
// 3.5 KB at 100,000 users, a deletion that merges on all six levels) and the pair's
// check at its next open, with room to spare.
static const unsigned AU_RESERVE = 6144;

// The CSV columns, in the order export writes them.
enum { COL_NAME, COL_PASSWORD, COL_CALLBACK, COL_PHONE, COL_COMMENT };
static const char *const auColumnName[AU_COLUMNS] = {"name", "password", "callback", "phone", "comment"};

// The one buffer of file bytes: the CSV read, the export written, the copies made,
// never two at once.  On DOS every byte of .bss is a byte less of heap, and the engine's
// node keys need the heap on a deep tree.  add and set, which read no file, keep their
// password lines and the old phone number in it.
static char auIo[AU_IO_BUF];
static char *const auPassword = auIo;                   // AU_LINE_MAX bytes
static char *const auAgain = auIo + AU_LINE_MAX;        // the password typed again
static char *const auOldPhone = auIo + 2 * AU_LINE_MAX; // PHONE_LEN + 1 bytes
static_assert(2 * AU_LINE_MAX + PHONE_LEN + 1 <= AU_IO_BUF, "add's and set's lines fit auIo");

// The record being built: static, so the stack under a store call (which copies the
// record again) stays within the 3 KB the DOS runtime keeps for it.  A user as found is
// read where the store left it: nothing calls the store again before the new record
// is built.
static UserRecord auRec;

static void auUsage(FILE *f)
{
    fputs("Usage: authuser COMMAND [ARGUMENTS]\n"
          "Users of PASSWORD.KEY / PASSWORD.DTA in the current directory:\n"
          "  list [--csv | --json]   count   show NAME   delete NAME\n"
          "  add NAME [--callback none|caller|gateway] [--phone N] [--comment T] [--replace]\n"
          "  set NAME [--password] [--callback ...] [--phone ...] [--comment ...]\n"
          "  export FILE [--with-passwords]   import FILE [--replace]\n"
          "Passwords come from standard input, or are asked twice at the keyboard.\n"
          "Status: 0 done, 1 failed, 2 usage, 3 name exists (add) or not there.\n",
          f);
    fprintf(f, "       authuser %s\n", plArgSynopsis);
}

static int auFail(const char *what)
{
    fprintf(stderr, "authuser: %s\n", what);
    return AU_FAILED;
}

static int auBadUsage(const char *what, const char *arg)
{
    fprintf(stderr, "authuser: %s%s\n", what, arg != nullptr ? arg : "");
    fputs("Try authuser --help\n", stderr);
    return AU_USAGE;
}

// ASCII-only, as the command words and option names are.
static int auSame(const char *a, const char *b)
{
    for (; *a != 0 && *b != 0; a++, b++)
        if (userUpper(*a) != userUpper(*b))
            return 0;
    return *a == *b;
}

// ---------------------------------------------------------------- output

// n bytes of a record field (stopping at a zero byte) as text for the system.
static size_t auFieldLen(const char *p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        len++;
    return len;
}

static void auOutBytes(const char *p, size_t n);

// Bytes to a stream, or to the export file (auOut) when f is null: list --csv and
// export write their values through the same code.
static void auRaw(FILE *f, const char *p, size_t n)
{
    if (f != nullptr)
        fwrite(p, 1, n, f);
    else
        auOutBytes(p, n);
}

static void auPutPc(FILE *f, const char *p, size_t n)
{
    char out[3];
    for (size_t i = 0; i < n; i++)
        auRaw(f, out, (size_t)plTextFromPc((uint8_t)p[i], out));
}

// The callback of a record as a word: the bit of value 4 wins over the bit of value
// 2, as the form loads it; any other value is no callback.
static uint16_t auMode(const UserRecord *r)
{
    if (r->CallbackMode & CB_GATEWAY)
        return CB_GATEWAY;
    if (r->CallbackMode & CB_CALLER)
        return CB_CALLER;
    return CB_NONE;
}

static const char *auModeWord(uint16_t mode)
{
    return mode == CB_GATEWAY ? "gateway" : mode == CB_CALLER ? "caller" : "none";
}

// none, caller, gateway (any case) to CB_*, 0 for anything else.
static uint16_t auModeOf(const char *word)
{
    if (auSame(word, "none"))
        return CB_NONE;
    if (auSame(word, "caller"))
        return CB_CALLER;
    if (auSame(word, "gateway"))
        return CB_GATEWAY;
    return 0;
}

// ---------------------------------------------------------------- the store

// Whether path exists, asked twice: a check that fails says "no such file", and
// taking a PASSWORD.KNW or PASSWORD.DNW that is there for missing would pair a new
// index with an old data file.
static int auPresent(const char *path)
{
    return plFileExists(path) || plFileExists(path);
}

// Finishes a switch an earlier import or repair could not finish (step 4).  0, -1
// when the switch cannot be made, -2 when it is made but the pair cannot be opened
// under its own name afterwards.
static int auFinishSwitch(void)
{
    if (!auPresent(AU_KEY_DONE))
        return 0;
    if (plFileExists(AU_KEY) && plFileRemove(AU_KEY) != 0)
        return -1;
    if (auPresent(AU_DATA_DONE)) {
        if (plFileExists(AU_DATA) && plFileRemove(AU_DATA) != 0)
            return -1;
        if (rename(AU_DATA_DONE, AU_DATA) != 0)
            return -1;
    }
    if (rename(AU_KEY_DONE, AU_KEY) != 0)
        return -1;
    // A header keeps the name it was last opened under: open and close the pair once
    // under its own, as authmaint would.
    if (dbOpen(nullptr, 0) != 2)
        return -2;
    if (dbClose() != 1)
        return -2;
    return 0;
}

static const char AU_SWITCH_FAILED[] = "an earlier import left PASSWORD.KNW, and it cannot be put in place";
// The pair's check at open found too little memory: nothing is known of the pair, so
// it is not called damaged, as authmaint does not call it.
static const char AU_NO_CHECK_MEMORY[] = "Not enough memory to check password files";

// A pair others may read holds passwords that may be anyone's: refused, as authmaint
// refuses it.
static int auExposed(uint16_t mode)
{
    fprintf(stderr, "authuser: Mode %04o is too open: chmod o-rwx PASSWORD.KEY PASSWORD.DTA\n", (unsigned)mode);
    return AU_FAILED;
}

// Opens the live pair (create: a missing pair is made empty, as authmaint makes it).
// AU_DONE, or the status after the reason is printed.
static int auOpen(int create)
{
    if (auFinishSwitch() == -1)
        return auFail(AU_SWITCH_FAILED);
    int16_t r = dbOpen(nullptr, create);
    if (r > 0)
        return AU_DONE;
    if (r == DB_IN_USE)
        return auFail("PASSWORD files are in use by another program");
    if (r == DB_OPEN_EXPOSED)
        return auExposed(dbExposedMode());
    if (r == DB_NO_MEMORY)
        return auFail(AU_NO_CHECK_MEMORY);
    if (!create && !plFileExists(AU_KEY) && !plFileExists(AU_DATA))
        return auFail("PASSWORD.KEY and PASSWORD.DTA not found");
    return auFail("Can't open password files (authfix repairs them)");
}

static int auClose(int status)
{
    if (dbClose() != 1 && status == AU_DONE)
        return auFail("the files could not be closed (disk full?)");
    return status;
}

static const char *auStoreError(int16_t code)
{
    switch (code) {
    case -1:
        return "no room for another record (disk full?)";
    case -2:
        return "the index refused the name";
    case -3:
        return "the record could not be written (disk full?)";
    default:
        return "the change could not be committed (disk full?)";
    }
}

static int auStoreFailed(const char *what, int16_t code)
{
    fprintf(stderr, "authuser: %s: %s (code %d)\n", what, auStoreError(code), code);
    return AU_FAILED;
}

// A name from the command line, upper-cased into name (NAME_LEN + 1 bytes).  AU_DONE,
// or AU_USAGE after the reason.
static int auNameArg(const char *arg, char *name)
{
    UserRecord r;
    int fault = userBuildRecord(&r, arg, "x", CB_NONE, "", "", 1);
    if (fault != USER_OK)
        return auBadUsage(userFaultText(fault), nullptr);
    memcpy(name, r.UserName, NAME_LEN);
    name[NAME_LEN] = 0;
    return AU_DONE;
}

// The user after dbFind or dbNext, or null; the first user after an open.
static UserRecord *auFirst(void) { return dbFind(nullptr, 0); }

// The next user in name order, or null after the last (the store returns the last
// one again there).
static UserRecord *auNext(const UserRecord *prev)
{
    char last[NAME_LEN];
    memcpy(last, prev->UserName, NAME_LEN);
    UserRecord *r = dbNext();
    if (r == nullptr || memcmp(r->UserName, last, NAME_LEN) == 0)
        return nullptr;
    return r;
}

// ---------------------------------------------------------------- list, count, show

static void auCsvRow(FILE *f, const UserRecord *r, int passwords, const char *end);

// A JSON string: quote, backslash and control characters escaped.
static void auJsonValue(FILE *f, const char *p, size_t n)
{
    fputc('"', f);
    for (size_t i = 0; i < n; i++) {
        uint8_t c = (uint8_t)p[i];
        if (c == '"' || c == '\\')
            fprintf(f, "\\%c", c);
        else if (c < 32 || c == 127)
            fprintf(f, "\\u%04x", c);
        else
            auPutPc(f, p + i, 1);
    }
    fputc('"', f);
}

enum { LIST_TEXT, LIST_CSV, LIST_JSON };

static int auList(int form)
{
    int status = auOpen(0);
    if (status != AU_DONE)
        return status;
    int32_t users = 0;
    if (form == LIST_TEXT)
        printf("%-19s  %-8s  %-19s  %s\n", "NAME", "CALLBACK", "PHONE", "COMMENT");
    if (form == LIST_CSV)
        printf("name,callback,phone,comment\n");
    if (form == LIST_JSON)
        printf("[");
    // A reader that stops early (authuser list | head) ends the list: the writes fail
    // (the broken pipe ignored) and the rest is not read.
    for (UserRecord *r = auFirst(); r != nullptr && !ferror(stdout); r = auNext(r)) {
        size_t nameLen = auFieldLen(r->UserName, NAME_LEN);
        size_t phoneLen = auFieldLen(r->CallbackPhone, PHONE_LEN);
        size_t commentLen = auFieldLen(r->Comment, COMMENT_LEN);
        const char *mode = auModeWord(auMode(r));
        if (form == LIST_TEXT) {
            // Columns padded only where another follows: no line ends in blanks.
            auPutPc(stdout, r->UserName, nameLen);
            printf("%*s  %s", (int)(19 - nameLen), "", mode);
            if (phoneLen + commentLen > 0) {
                printf("%*s  ", (int)(8 - strlen(mode)), "");
                auPutPc(stdout, r->CallbackPhone, phoneLen);
            }
            if (commentLen > 0) {
                printf("%*s  ", (int)(19 - phoneLen), "");
                auPutPc(stdout, r->Comment, commentLen);
            }
            printf("\n");
        } else if (form == LIST_CSV) {
            auCsvRow(stdout, r, 0, "\n");
        } else {
            printf(users == 0 ? "\n" : ",\n");
            printf("  {\"name\": ");
            auJsonValue(stdout, r->UserName, nameLen);
            printf(", \"callback\": \"%s\", \"phone\": ", mode);
            auJsonValue(stdout, r->CallbackPhone, phoneLen);
            printf(", \"comment\": ");
            auJsonValue(stdout, r->Comment, commentLen);
            printf("}");
        }
        users++;
    }
    if (form == LIST_TEXT)
        printf("%ld user%s\n", (long)users, users == 1 ? "" : "s");
    if (form == LIST_JSON)
        printf(users == 0 ? "]\n" : "\n]\n");
    if (fflush(stdout) != 0 || ferror(stdout))
        status = auFail("the list could not be written (closed pipe or disk full)");
    return auClose(status);
}

static int auCount(void)
{
    int status = auOpen(0);
    if (status != AU_DONE)
        return status;
    int32_t users = 0;
    for (UserRecord *r = auFirst(); r != nullptr; r = auNext(r))
        users++;
    printf("%ld\n", (long)users);
    return auClose(AU_DONE);
}

static int auNotFound(const char *name)
{
    fprintf(stderr, "authuser: no user %s\n", name);
    return AU_NAME;
}

// "Label:    value", the values in one column; an empty value leaves no blank behind.
static void auShowLine(const char *label, const char *field, size_t n)
{
    size_t len = auFieldLen(field, n);
    fputs(label, stdout);
    if (len > 0) {
        printf("%*s", (int)(10 - strlen(label)), "");
        auPutPc(stdout, field, len);
    }
    printf("\n");
}

static int auShow(const char *arg)
{
    char name[NAME_LEN + 1];
    int status = auNameArg(arg, name);
    if (status == AU_DONE)
        status = auOpen(0);
    if (status != AU_DONE)
        return status;
    UserRecord *r = dbFind(name, 1);
    if (r == nullptr)
        return auClose(auNotFound(name));
    auShowLine("Name:", r->UserName, NAME_LEN);
    const char *mode = auModeWord(auMode(r));
    auShowLine("Callback:", mode, strlen(mode));
    auShowLine("Phone:", r->CallbackPhone, PHONE_LEN);
    auShowLine("Comment:", r->Comment, COMMENT_LEN);
    return auClose(AU_DONE);
}

// ---------------------------------------------------------------- add, set, delete

// The options of add and set; a null text is an option not given.
struct AuOptions {
    const char *name;
    const char *callback;
    const char *phone;
    const char *comment;
    int password;       // set --password
    int replace;        // add --replace
    uint16_t mode;      // of callback, when given
};

// Parses argv[from..] into o; add takes --replace, set --password.  AU_DONE or AU_USAGE.
static int auOptions(int argc, char **argv, int from, int isSet, AuOptions *o)
{
    memset(o, 0, sizeof *o);
    for (int i = from; i < argc; i++) {
        const char *a = argv[i];
        const char **value = nullptr;
        if (auSame(a, "--callback"))
            value = &o->callback;
        else if (auSame(a, "--phone"))
            value = &o->phone;
        else if (auSame(a, "--comment"))
            value = &o->comment;
        else if (isSet && auSame(a, "--password"))
            o->password = 1;
        else if (!isSet && auSame(a, "--replace"))
            o->replace = 1;
        else if (o->name == nullptr && a[0] != '-')
            o->name = a;
        else
            return auBadUsage("unknown argument: ", a);
        if (value != nullptr) {
            if (i + 1 >= argc)
                return auBadUsage("a value is missing after ", a);
            *value = argv[++i];
        }
    }
    if (o->name == nullptr)
        return auBadUsage("a user name is missing", nullptr);
    if (o->callback != nullptr && (o->mode = auModeOf(o->callback)) == 0)
        return auBadUsage("--callback takes none, caller or gateway, not ", o->callback);
    return AU_DONE;
}

// A password: one line of standard input, or typed twice at the keyboard.  0, or
// the status after the reason.
static int auReadPassword(char *pass)
{
    char *again = auAgain;
    if (plConIsKeyboard()) {
        int n = plConReadHidden("Password: ", pass, AU_LINE_MAX);
        if (n >= 0)
            n = plConReadHidden("Again: ", again, AU_LINE_MAX);
        if (n < 0)
            return auBadUsage("no password typed", nullptr);
        int differ = strcmp(pass, again) != 0;
        memset(again, 0, AU_LINE_MAX);
        if (differ)
            return auBadUsage("the two passwords differ", nullptr);
        return AU_DONE;
    }
    if (fgets(pass, AU_LINE_MAX, stdin) == nullptr)
        return auBadUsage("no password on standard input", nullptr);
    size_t n = strlen(pass);
    if (n > 0 && pass[n - 1] == '\n')
        pass[--n] = 0;
    else if (n + 1 == AU_LINE_MAX)
        return auBadUsage(userFaultText(USER_PASSWORD_LONG), nullptr);
    if (n > 0 && pass[n - 1] == '\r')
        pass[--n] = 0;
    return AU_DONE;
}


// A phone number with anything but gateway callback has nowhere to go in the record.
static int auPhoneNeedsGateway(void)
{
    return auBadUsage("a phone number needs --callback gateway", nullptr);
}

static int auAdd(int argc, char **argv)
{
    AuOptions o;
    int status = auOptions(argc, argv, 2, 0, &o);
    if (status != AU_DONE)
        return status;
    uint16_t mode = o.callback != nullptr ? o.mode : (uint16_t)CB_NONE;
    if (o.phone != nullptr && o.phone[0] != 0 && mode != CB_GATEWAY)
        return auPhoneNeedsGateway();
    // The name first, so a bad one is refused before a password is asked for.
    char name[NAME_LEN + 1];
    if ((status = auNameArg(o.name, name)) != AU_DONE || (status = auReadPassword(auPassword)) != AU_DONE)
        return status;
    UserRecord &rec = auRec;
    int fault = userBuildRecord(&rec, o.name, auPassword, mode, o.phone != nullptr ? o.phone : "",
                                o.comment != nullptr ? o.comment : "", 1);
    memset(auPassword, 0, AU_LINE_MAX);
    if (fault != USER_OK)
        return auBadUsage(userFaultText(fault), nullptr);
    if ((status = auOpen(1)) != AU_DONE)
        return status;
    if (dbFind(name, 1) != nullptr && !o.replace) {
        fprintf(stderr, "authuser: user %s exists (--replace replaces it)\n", name);
        return auClose(AU_NAME);
    }
    int16_t r = dbPut(&rec);
    memset(&rec, 0, sizeof rec);
    if (r != 1)
        return auClose(auStoreFailed(name, r));
    return auClose(AU_DONE);
}

// Copies n bytes of a record field out as a terminated text (n + 1 bytes).
static void auFieldText(char *out, const char *field, size_t n)
{
    size_t len = auFieldLen(field, n);
    memcpy(out, field, len);
    out[len] = 0;
}

static int auSet(int argc, char **argv)
{
    AuOptions o;
    int status = auOptions(argc, argv, 2, 1, &o);
    if (status != AU_DONE)
        return status;
    if (!o.password && o.callback == nullptr && o.phone == nullptr && o.comment == nullptr)
        return auBadUsage("nothing to change: name --password, --callback, --phone or --comment", nullptr);
    char name[NAME_LEN + 1];
    if ((status = auNameArg(o.name, name)) != AU_DONE)
        return status;
    if (o.password && (status = auReadPassword(auPassword)) != AU_DONE)
        return status;
    if ((status = auOpen(0)) != AU_DONE)
        return status;
    UserRecord *found = dbFind(name, 1);
    if (found == nullptr)
        return auClose(auNotFound(name));
    const UserRecord &old = *found;

    uint16_t mode = o.callback != nullptr ? o.mode : auMode(&old);
    char *oldPhone = auOldPhone;
    auFieldText(oldPhone, old.CallbackPhone, PHONE_LEN);
    const char *phone = o.phone != nullptr ? o.phone : oldPhone;
    if (o.phone != nullptr && o.phone[0] != 0 && mode != CB_GATEWAY)
        return auClose(auPhoneNeedsGateway());
    // Only the values named are checked: what the user has kept stays as it is,
    // byte for byte, even where other software stored what the form would not take.
    UserRecord &rec = auRec;
    int fault = userBuildRecord(&rec, "X", o.password ? auPassword : "x", mode, phone,
                                o.comment != nullptr ? o.comment : "", 1);
    memset(auPassword, 0, AU_LINE_MAX);
    int phoneKept = o.phone == nullptr && o.callback == nullptr;
    if (fault == USER_PHONE_CHAR && phoneKept)
        fault = USER_OK;
    if (fault != USER_OK)
        return auClose(auBadUsage(userFaultText(fault), nullptr));
    memcpy(rec.UserName, old.UserName, NAME_LEN);
    if (!o.password)
        memcpy(rec.Password, old.Password, PASS_LEN);
    if (o.comment == nullptr)
        memcpy(rec.Comment, old.Comment, COMMENT_LEN);
    if (mode == CB_GATEWAY && o.phone == nullptr)
        memcpy(rec.CallbackPhone, old.CallbackPhone, PHONE_LEN);
    int16_t r = dbPut(&rec);
    memset(&rec, 0, sizeof rec);
    if (r != 1)
        return auClose(auStoreFailed(name, r));
    return auClose(AU_DONE);
}

static int auDelete(int argc, char **argv)
{
    if (argc != 3)
        return auBadUsage(argc < 3 ? "a user name is missing" : "unknown argument: ", argc < 3 ? nullptr : argv[3]);
    char name[NAME_LEN + 1];
    int status = auNameArg(argv[2], name);
    if (status == AU_DONE)
        status = auOpen(0);
    if (status != AU_DONE)
        return status;
    int16_t r = dbDelete(name);
    if (r == -1)
        return auClose(auNotFound(name));
    if (r != 1)
        return auClose(auStoreFailed(name, r));
    return auClose(AU_DONE);
}

// ---------------------------------------------------------------- export

// A file written through the platform's handles, with a buffer.
struct AuOut {
    int handle;
    int failed;
    uint16_t used;
    char *buf;          // auIo
};

static AuOut auOut;

static void auOutFlush(void)
{
    if (auOut.used > 0 && !auOut.failed && plFileWrite(auOut.handle, auOut.buf, auOut.used) != (int)auOut.used)
        auOut.failed = 1;
    auOut.used = 0;
}

static void auOutBytes(const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (auOut.used == AU_IO_BUF)
            auOutFlush();
        auOut.buf[auOut.used++] = p[i];
    }
}


// A CSV value: quoted when it holds a comma, a quote, a line end or a blank (so no
// reader trims it), quotes doubled; code page 437 as text for the system.
static int auCsvNeedsQuotes(const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] == ',' || p[i] == '"' || p[i] == '\r' || p[i] == '\n' || p[i] == ' ')
            return 1;
    return 0;
}

// To f, or to the export file when f is null.
static void auCsvValue(FILE *f, const char *p, size_t n)
{
    int quoted = auCsvNeedsQuotes(p, n);
    if (quoted)
        auRaw(f, "\"", 1);
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '"')
            auRaw(f, "\"", 1);
        auPutPc(f, p + i, 1);
    }
    if (quoted)
        auRaw(f, "\"", 1);
}

static void auText(FILE *f, const char *s) { auRaw(f, s, strlen(s)); }

// One user as a CSV row, to f or to the export file (f null): list --csv has no
// password column (passwords 0), export has one, empty (1) or filled (2).
static void auCsvRow(FILE *f, const UserRecord *r, int passwords, const char *end)
{
    auCsvValue(f, r->UserName, auFieldLen(r->UserName, NAME_LEN));
    auText(f, ",");
    if (passwords > 0) {
        if (passwords > 1)
            auCsvValue(f, r->Password, auFieldLen(r->Password, PASS_LEN));
        auText(f, ",");
    }
    auText(f, auModeWord(auMode(r)));
    auText(f, ",");
    auCsvValue(f, r->CallbackPhone, auFieldLen(r->CallbackPhone, PHONE_LEN));
    auText(f, ",");
    auCsvValue(f, r->Comment, auFieldLen(r->Comment, COMMENT_LEN));
    auText(f, end);
}

// The last part of a path, after any / \ or drive colon.
static const char *auBaseName(const char *path)
{
    const char *b = path;
    for (const char *p = path; *p != 0; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            b = p + 1;
    return b;
}

static int auExport(int argc, char **argv)
{
    const char *file = nullptr;
    int withPasswords = 0;
    for (int i = 2; i < argc; i++) {
        if (auSame(argv[i], "--with-passwords"))
            withPasswords = 1;
        else if (file == nullptr && argv[i][0] != '-')
            file = argv[i];
        else
            return auBadUsage("unknown argument: ", argv[i]);
    }
    if (file == nullptr)
        return auBadUsage("the file to export to is missing", nullptr);
    const char *base = auBaseName(file);
    if (auSame(base, AU_KEY) || auSame(base, AU_DATA) || auSame(base, AU_KEY_DONE) || auSame(base, AU_DATA_DONE))
        return auBadUsage("not over the user files: ", file);
    int status = auOpen(0);
    if (status != AU_DONE)
        return status;
    // Created for the owner alone; with passwords never over a file that exists, which
    // could be anybody's and readable by all.
    auOut.handle = withPasswords ? plFileCreateNew(file) : plFileCreate(file);
    if (auOut.handle < 0) {
        fprintf(stderr, "authuser: %s: %s\n", file,
                withPasswords && plFileError() == PL_ERR_EXISTS
                    ? "exists (passwords are written to a new file only)"
                    : "cannot be created");
        return auClose(AU_FAILED);
    }
    auOut.failed = 0;
    auOut.used = 0;
    auOut.buf = auIo;
    auText(nullptr, "name,password,callback,phone,comment\r\n");
    for (UserRecord *r = auFirst(); r != nullptr && !auOut.failed; r = auNext(r))
        auCsvRow(nullptr, r, withPasswords ? 2 : 1, "\r\n");
    auOutFlush();
    memset(auIo, 0, sizeof auIo);       // it held passwords
    if (plFileClose(auOut.handle) != 0)
        auOut.failed = 1;
    if (auOut.failed) {
        plFileRemove(file);
        fprintf(stderr, "authuser: %s: cannot be written (disk full?)\n", file);
        return auClose(AU_FAILED);
    }
    return auClose(AU_DONE);
}

// ---------------------------------------------------------------- CSV input

// One pass over a CSV file: records of up to AU_COLUMNS + 1 values (a value past that
// only counts), RFC 4180 quoting, CR LF or LF line ends.
struct AuCsv {
    int handle;
    uint16_t have, pos;
    int pending;                // a byte read ahead, -1 none
    int32_t line;               // line of the next byte
    // The record just read:
    int32_t recLine;            // the line it starts on
    int fields;                 // values in it
    const char *fault;          // what is wrong with its syntax, or null
    char value[AU_COLUMNS + 1][AU_VALUE_MAX + 1];
    uint16_t len[AU_COLUMNS + 1];
};

static AuCsv auCsv;

static int auCsvStart(const char *file)
{
    auCsv.handle = plFileOpenShared(file, PL_ACCESS_READ | PL_SHARE_DENY_WRITE);
    auCsv.have = auCsv.pos = 0;
    auCsv.pending = -1;
    auCsv.line = 1;
    return auCsv.handle < 0 ? -1 : 0;
}

static void auCsvEnd(void)
{
    if (auCsv.handle >= 0)
        plFileClose(auCsv.handle);
    auCsv.handle = -1;
}

// The next byte, -1 at the end, -2 when the file cannot be read.
static int auCsvByte(void)
{
    if (auCsv.pending != -1) {
        int c = auCsv.pending;
        auCsv.pending = -1;
        return c;
    }
    if (auCsv.pos == auCsv.have) {
        int n = plFileRead(auCsv.handle, auIo, sizeof auIo);
        if (n < 0)
            return -2;
        if (n == 0)
            return -1;
        auCsv.have = (uint16_t)n;
        auCsv.pos = 0;
    }
    return (uint8_t)auIo[auCsv.pos++];
}

static void auCsvKeep(int field, int c)
{
    if (field > AU_COLUMNS)
        return;
    if (auCsv.len[field] < AU_VALUE_MAX)
        auCsv.value[field][auCsv.len[field]] = (char)c;
    if (auCsv.len[field] < 0xFFFF)
        auCsv.len[field]++;
}

// Reads the next record: 1, 0 at the end of the file, -1 when it cannot be read.
// Blank lines are skipped.  A record with a syntax fault is read to its end and
// comes back with fault set.
static int auCsvNext(void)
{
    int c;
    for (;;) {
        c = auCsvByte();
        if (c == '\r') {
            int d = auCsvByte();
            if (d != '\n')
                auCsv.pending = d;
            auCsv.line++;
            continue;
        }
        if (c == '\n') {
            auCsv.line++;
            continue;
        }
        break;
    }
    if (c == -2)
        return -1;
    if (c == -1)
        return 0;
    auCsv.recLine = auCsv.line;
    auCsv.fields = 1;
    auCsv.fault = nullptr;
    memset(auCsv.len, 0, sizeof auCsv.len);
    int field = 0;
    int quoted = 0;       // inside quotes
    int closed = 0;       // after the closing quote of this value
    int start = 1;        // at the start of a value
    for (;; c = auCsvByte()) {
        if (c == -2)
            return -1;
        if (quoted) {
            if (c == -1) {
                auCsv.fault = "the file ends inside a quoted value";
                break;
            }
            if (c == '"') {
                int d = auCsvByte();
                if (d == '"') {
                    auCsvKeep(field, '"');
                    continue;
                }
                auCsv.pending = d;
                quoted = 0;
                closed = 1;
                continue;
            }
            if (c == '\n' || (c == '\r' && (auCsv.pending = auCsvByte()) != '\n'))
                auCsv.line++;
            else if (c == '\r')
                continue;       // the LF of CR LF counts the line
            auCsvKeep(field, c);
            continue;
        }
        if (c == -1 || c == '\n' || c == '\r') {
            if (c == '\r') {
                int d = auCsvByte();
                if (d != '\n')
                    auCsv.pending = d;
            }
            if (c != -1)
                auCsv.line++;
            break;
        }
        if (c == ',') {
            field++;
            auCsv.fields++;
            start = 1;
            closed = 0;
            continue;
        }
        if (closed) {
            if (auCsv.fault == nullptr)
                auCsv.fault = "text after a closing quote";
            continue;
        }
        if (c == '"') {
            if (start) {
                quoted = 1;
                start = 0;
                continue;
            }
            if (auCsv.fault == nullptr)
                auCsv.fault = "a quote inside a value that does not start with one";
        }
        start = 0;
        auCsvKeep(field, c);
    }
    int kept = auCsv.fields < AU_COLUMNS + 1 ? auCsv.fields : AU_COLUMNS + 1;
    for (int i = 0; i < kept; i++)
        auCsv.value[i][auCsv.len[i] < AU_VALUE_MAX ? auCsv.len[i] : AU_VALUE_MAX] = 0;
    return 1;
}

// ---------------------------------------------------------------- import

struct AuImport {
    const char *file;
    int replace;
    int column[AU_COLUMNS];     // the record's value index of each column, -1 absent
    int columns;                // values a row must have
    int32_t bad, added, updated;
    int keyLock, dataLock;      // the live pair, held with every other open denied
};

static AuImport auImp;

// The reason formatted straight to stderr: no buffer for it in .bss.
static void auBadRow(int32_t line, const char *why, ...) __attribute__((format(printf, 2, 3)));
static void auBadRow(int32_t line, const char *why, ...)
{
    fprintf(stderr, "authuser: %s line %ld: ", auImp.file, (long)line);
    va_list ap;
    va_start(ap, why);
    vfprintf(stderr, why, ap);
    va_end(ap);
    fputc('\n', stderr);
    auImp.bad++;
}

// The header row names the columns.  0, or -1 when it is refused (reported).
static int auHeader(void)
{
    int r = auCsvNext();
    if (r < 0)
        return auFail("the file cannot be read"), -1;
    if (r == 0) {
        auBadRow(1, "no header row (name,password,callback,phone,comment)");
        return -1;
    }
    for (int i = 0; i < AU_COLUMNS; i++)
        auImp.column[i] = -1;
    auImp.columns = auCsv.fields;
    int ok = auCsv.fault == nullptr && auCsv.fields <= AU_COLUMNS;
    if (auCsv.fault != nullptr)
        auBadRow(auCsv.recLine, "%s", auCsv.fault);
    else if (auCsv.fields > AU_COLUMNS)
        auBadRow(auCsv.recLine, "more columns than name,password,callback,phone,comment");
    for (int v = 0; ok && v < auCsv.fields; v++) {
        const char *h = auCsv.value[v];
        // A byte order mark, as spreadsheets write one before the first name.
        if (v == 0 && memcmp(h, "\xEF\xBB\xBF", 3) == 0)
            h += 3;
        int col = -1;
        for (int i = 0; i < AU_COLUMNS; i++)
            if (auSame(h, auColumnName[i]))
                col = i;
        if (col < 0) {
            auBadRow(auCsv.recLine, "unknown column \"%.30s\"", h);
            ok = 0;
        } else if (auImp.column[col] >= 0) {
            auBadRow(auCsv.recLine, "column \"%.30s\" named twice", h);
            ok = 0;
        } else {
            auImp.column[col] = v;
        }
    }
    if (ok && auImp.column[COL_NAME] < 0) {
        auBadRow(auCsv.recLine, "no name column");
        ok = 0;
    }
    return ok ? 0 : -1;
}

// The value of a column in the record just read, or null when the file has no such column.
static const char *auCell(int col)
{
    return auImp.column[col] < 0 ? nullptr : auCsv.value[auImp.column[col]];
}

// The names of the rows so far, with the line of each, when memory holds them all: a
// table with open addressing, at most half full, sized once from the number of rows.
// With it one pass checks and builds together (a name found in the copy and not in the
// table is a user the pair held before the import).
struct AuSeen {
    char name[NAME_LEN];
    int32_t line;               // 0: a free slot
};

static AuSeen *auSeen;
static uint32_t auSeenMask;

static int auSeenAlloc(int32_t rows)
{
    uint32_t slots = 64;
    while (slots < (uint32_t)rows * 2 && slots < 0x40000000u)
        slots *= 2;
    auSeen = (AuSeen *)calloc(slots, sizeof(AuSeen));
    auSeenMask = slots - 1;
    // The table may not take the heap the store needs once it opens the pair.
    void *reserve = auSeen != nullptr ? malloc(AU_RESERVE) : nullptr;
    if (reserve == nullptr) {
        free(auSeen);
        auSeen = nullptr;
        return -1;
    }
    free(reserve);
    return 0;
}

static void auSeenFree(void)
{
    free(auSeen);
    auSeen = nullptr;
}

// The line that named name first, or 0 when none did, after which this one is kept.
static int32_t auSeenTake(const char *name, int32_t line)
{
    uint32_t h = 2166136261u;           // FNV-1a over the 19 bytes
    for (int i = 0; i < NAME_LEN; i++)
        h = (h ^ (uint8_t)name[i]) * 16777619u;
    for (uint32_t at = h & auSeenMask;; at = (at + 1) & auSeenMask) {
        AuSeen *e = &auSeen[at];
        if (e->line == 0) {
            memcpy(e->name, name, NAME_LEN);
            e->line = line;
            return 0;
        }
        if (memcmp(e->name, name, NAME_LEN) == 0)
            return e->line;
    }
}

// The check pass marks the records it applies, with the line, in reserved bytes the
// store keeps as they are given (the real pass writes zeros there).
static void auMark(UserRecord *r, int32_t line)
{
    r->reserved2[0] = AU_MARK;
    memcpy(&r->reserved2[1], &line, sizeof line);
}

// How a pass treats its rows.
enum {
    PASS_CHECK,     // every row checked and applied marked; the copy is thrown away after
    PASS_BUILD,     // every row applied (all are known good)
    PASS_SINGLE     // checked against the name table, applied while no row was bad
};

// Applies the record just read to the open copy: a new user added, an existing one
// (with --replace) updated from the values given; a faulty row is reported.  0, or -1
// when the store failed (reported).
static int auApplyRow(int pass)
{
    int32_t line = auCsv.recLine;
    if (auCsv.fault != nullptr) {
        auBadRow(line, "%s", auCsv.fault);
        return 0;
    }
    if (auCsv.fields != auImp.columns) {
        auBadRow(line, "%d values, the header names %d", auCsv.fields, auImp.columns);
        return 0;
    }
    // A value longer than AU_VALUE_MAX is kept cut to that, still longer than any field.
    for (int i = 0; i < auCsv.fields; i++)
        if (strlen(auCsv.value[i]) < (auCsv.len[i] < AU_VALUE_MAX ? auCsv.len[i] : AU_VALUE_MAX)) {
            auBadRow(line, "a value holds a zero byte");
            return 0;
        }
    UserRecord &rec = auRec;
    const char *nameCell = auCell(COL_NAME);
    int fault = userBuildRecord(&rec, nameCell, "x", CB_NONE, "", "", 1);
    if (fault != USER_OK) {
        auBadRow(line, "%s", userFaultText(fault));
        return 0;
    }
    char name[NAME_LEN + 1];
    memcpy(name, rec.UserName, NAME_LEN);
    name[NAME_LEN] = 0;

    int32_t first = 0;
    if (pass == PASS_SINGLE)
        first = auSeenTake(name, line);
    UserRecord *found = first != 0 ? nullptr : dbFind(name, 1);
    const UserRecord *old = found;
    int exists = found != nullptr;
    if (exists && pass == PASS_CHECK && old->reserved2[0] == AU_MARK)
        memcpy(&first, &old->reserved2[1], sizeof first);
    if (first != 0) {
        auBadRow(line, "user %s is named on line %ld already", name, (long)first);
        return 0;
    }
    if (exists && !auImp.replace) {
        auBadRow(line, "user %s exists (--replace updates it)", name);
        return 0;
    }

    // What the row leaves out, an existing user keeps; so does an empty password.
    const char *password = auCell(COL_PASSWORD);
    const char *callback = auCell(COL_CALLBACK);
    const char *phone = auCell(COL_PHONE);
    const char *comment = auCell(COL_COMMENT);
    static char oldPass[PASS_LEN + 1], oldPhone[PHONE_LEN + 1], oldComment[COMMENT_LEN + 1];
    uint16_t mode = CB_NONE;
    if (exists) {
        auFieldText(oldPass, old->Password, PASS_LEN);
        auFieldText(oldPhone, old->CallbackPhone, PHONE_LEN);
        auFieldText(oldComment, old->Comment, COMMENT_LEN);
        mode = auMode(old);
        if (password == nullptr || password[0] == 0)
            password = oldPass;
        if (comment == nullptr)
            comment = oldComment;
        if (phone == nullptr && callback == nullptr)
            phone = oldPhone;
    }
    if (callback != nullptr) {
        mode = callback[0] == 0 ? (uint16_t)CB_NONE : auModeOf(callback);
        if (mode == 0) {
            auBadRow(line, "callback must be none, caller or gateway");
            return 0;
        }
    }
    if (phone != nullptr && phone[0] != 0 && mode != CB_GATEWAY && phone != oldPhone) {
        auBadRow(line, "a phone number needs gateway callback");
        return 0;
    }
    fault = userBuildRecord(&rec, nameCell, password != nullptr ? password : "", mode, phone != nullptr ? phone : "",
                            comment != nullptr ? comment : "", 1);
    if (fault == USER_NO_PASSWORD) {
        auBadRow(line, "a new user needs a password");
        return 0;
    }
    if (fault != USER_OK) {
        auBadRow(line, "%s", userFaultText(fault));
        return 0;
    }
    if (pass == PASS_CHECK)
        auMark(&rec, line);
    if (pass == PASS_SINGLE && auImp.bad > 0)
        return 0;           // nothing will be imported: only the checks go on
    int16_t r = dbPut(&rec);
    memset(&rec, 0, sizeof rec);
    if (r != 1) {
        auStoreFailed(name, r);
        return -1;
    }
    if (exists)
        auImp.updated++;
    else
        auImp.added++;
    return 0;
}

// Copies the live file (through its lock handle, -1 when there is none) to a new file
// to.  0, or -1 (the partial copy removed).
static int auCopy(int from, const char *to)
{
    int out = plFileCreateNew(to);
    if (out < 0)
        return -1;
    int ok = 1;
    if (from >= 0) {
        int n;
        ok = plFileSeek(from, 0) == 0;
        while (ok && (n = plFileRead(from, auIo, sizeof auIo)) != 0)
            ok = n > 0 && plFileWrite(out, auIo, (uint16_t)n) == n;
    }
    if (plFileClose(out) != 0)
        ok = 0;
    if (!ok)
        plFileRemove(to);
    return ok ? 0 : -1;
}

// The records of the file, header included: -1 when it cannot be read (reported).
static int32_t auCountRows(void)
{
    if (auCsvStart(auImp.file) != 0) {
        fprintf(stderr, "authuser: %s: cannot be opened\n", auImp.file);
        return -1;
    }
    int32_t rows = 0;
    int r;
    while ((r = auCsvNext()) > 0)
        rows++;
    auCsvEnd();
    if (r < 0) {
        fprintf(stderr, "authuser: %s: cannot be read\n", auImp.file);
        return -1;
    }
    return rows;
}

static void auDropSide(void)
{
    plFileRemove(AU_SIDE_KEY);
    plFileRemove(AU_SIDE_DATA);
}

// One pass over the file into a fresh side pair (a copy of the live one, or a new
// empty pair when there is none).  0, or -1 when the store or a file failed (reported;
// the side pair removed).
static int auPass(int pass)
{
    auDropSide();
    int16_t opened;
    if (auImp.keyLock >= 0) {
        if (auCopy(auImp.keyLock, AU_SIDE_KEY) != 0 || auCopy(auImp.dataLock, AU_SIDE_DATA) != 0) {
            auDropSide();
            return auFail("cannot copy the user files (disk full?)"), -1;
        }
        opened = dbOpen(AU_SIDE_BASE, 0);
    } else {
        opened = dbOpen(AU_SIDE_BASE, 1);
    }
    if (opened < 0) {
        auDropSide();
        return auFail(opened == DB_NO_MEMORY ? AU_NO_CHECK_MEMORY
                      : auImp.keyLock >= 0   ? "Can't open password files (authfix repairs them)"
                                             : "cannot create the user files (disk full?)"),
               -1;
    }
    auImp.bad = auImp.added = auImp.updated = 0;
    int failed = 0;
    if (auCsvStart(auImp.file) != 0) {
        fprintf(stderr, "authuser: %s: cannot be opened\n", auImp.file);
        failed = 1;
    } else if (auHeader() != 0) {
        failed = 1;
    } else {
        int r;
        while (!failed && (r = auCsvNext()) > 0)
            failed = auApplyRow(pass) != 0;
        if (!failed && r < 0) {
            fprintf(stderr, "authuser: %s: cannot be read\n", auImp.file);
            failed = 1;
        }
    }
    auCsvEnd();
    if (dbClose() != 1 && !failed) {
        auFail("cannot close the new user files (disk full?)");
        failed = 1;
    }
    if (failed) {
        auDropSide();
        return -1;
    }
    return 0;
}

static void auUnlock(void)
{
    if (auImp.keyLock >= 0)
        plFileClose(auImp.keyLock);
    if (auImp.dataLock >= 0)
        plFileClose(auImp.dataLock);
    auImp.keyLock = auImp.dataLock = -1;
}

// Takes the live pair: both files opened with every other open denied, or neither
// when neither exists.  AU_DONE, or the status after the reason.
static int auLock(void)
{
    auImp.keyLock = auImp.dataLock = -1;
    int haveKey = plFileExists(AU_KEY), haveData = plFileExists(AU_DATA);
    if (!haveKey && !haveData)
        return AU_DONE;
    const uint8_t mode = PL_ACCESS_READWRITE | PL_SHARE_DENY_ALL;
    uint16_t bits = 0;
    if (plFileOpenToOthers(AU_KEY, &bits) || plFileOpenToOthers(AU_DATA, &bits))
        return auExposed(bits);
    if (haveKey && haveData) {
        auImp.keyLock = plFileOpenShared(AU_KEY, mode);
        if (auImp.keyLock >= 0)
            auImp.dataLock = plFileOpenShared(AU_DATA, mode);
        if (auImp.dataLock >= 0)
            return AU_DONE;
    }
    int inUse = plFileError() == PL_ERR_SHARING;
    auUnlock();
    return auFail(inUse ? "PASSWORD files are in use by another program"
                        : "Can't open password files (authfix repairs them)");
}

static int auImport(int argc, char **argv)
{
    memset(&auImp, 0, sizeof auImp);
    auImp.keyLock = auImp.dataLock = -1;
    for (int i = 2; i < argc; i++) {
        if (auSame(argv[i], "--replace"))
            auImp.replace = 1;
        else if (auImp.file == nullptr && argv[i][0] != '-')
            auImp.file = argv[i];
        else
            return auBadUsage("unknown argument: ", argv[i]);
    }
    if (auImp.file == nullptr)
        return auBadUsage("the file to import is missing", nullptr);
    if (auFinishSwitch() == -1)
        return auFail(AU_SWITCH_FAILED);
    // A half-made switch of an earlier run that never got to PASSWORD.KNW.
    if (auPresent(AU_KEY_DONE))
        return auFail(AU_SWITCH_FAILED);
    if (plFileExists(AU_DATA_DONE) && plFileRemove(AU_DATA_DONE) != 0)
        return auFail("PASSWORD.DNW of an earlier import cannot be removed");
    int status = auLock();
    if (status != AU_DONE)
        return status;

    // The side pair's many commits need no sync each: nothing uses it until it is
    // complete, and it is synced as a whole before it goes in place.
    plFileSyncDefer(1);
    // One pass when a table of the names fits in memory, else a check pass on a copy
    // of its own before the pass that builds.
    int32_t rows = auCountRows();
    int failed = rows < 0;
    int single = !failed && auSeenAlloc(rows) == 0;
    if (!failed)
        failed = auPass(single ? PASS_SINGLE : PASS_CHECK) != 0;
    auSeenFree();
    if (!failed && auImp.bad > 0) {
        fprintf(stderr, "authuser: %s: %ld bad row%s, nothing imported\n", auImp.file, (long)auImp.bad,
                auImp.bad == 1 ? "" : "s");
        auDropSide();
        failed = 1;
    }
    if (!failed && !single)
        failed = auPass(PASS_BUILD) != 0;
    int synced = plFileSyncDefer(0) == 0;
    int32_t users = -1;
    if (!failed && (!synced || (users = dbVerify(AU_SIDE_BASE)) < 0)) {
        auFail(!synced                ? "cannot write the new user files (disk full?)"
               : users == DB_NO_MEMORY ? AU_NO_CHECK_MEMORY
                                       : "the new user files do not check out");
        auDropSide();
        failed = 1;
    }
    if (failed) {
        auUnlock();
        return AU_FAILED;
    }
    // The new pair keeps the old one's owner, group and mode (none for others).
    if ((auImp.keyLock >= 0 &&
         (plFileCopyAccess(AU_KEY, AU_SIDE_KEY) != 0 || plFileCopyAccess(AU_DATA, AU_SIDE_DATA) != 0)) ||
        rename(AU_SIDE_DATA, AU_DATA_DONE) != 0 || rename(AU_SIDE_KEY, AU_KEY_DONE) != 0) {
        plFileRemove(AU_DATA_DONE);
        auDropSide();
        auUnlock();
        return auFail("cannot put the new user files in place; nothing imported");
    }
    auUnlock();
    int finished = auFinishSwitch();
    if (finished == -1)
        return auFail("imported, but PASSWORD.KNW could not be put in place: run authuser again to finish");
    if (finished == -2)
        return auFail("imported, but the new PASSWORD files could not be opened again (disk full?)");
    long imported = (long)(auImp.added + auImp.updated);
    printf("%ld user%s imported: %ld added, %ld updated; %ld user%s in all\n", imported, imported == 1 ? "" : "s",
           (long)auImp.added, (long)auImp.updated, (long)users, users == 1 ? "" : "s");
    return AU_DONE;
}

// ---------------------------------------------------------------- the command line

int auMain(int argc, char **argv)
{
    if (argc < 2)
        return auBadUsage("a command is missing", nullptr);
    const char *cmd = argv[1];
    // The usage wherever it is asked for, as DOS programs take /? after anything.
    for (int i = 1; i < argc; i++)
        if (plArgIsHelp(argv[i])) {
            auUsage(stdout);
            return AU_DONE;
        }
    if (argc == 2 && plArgIsVersion(cmd)) {
        printf("authuser (Velmo DOS tools) %s\n", VELMO_VERSION);
        return AU_DONE;
    }
    // Decoded passwords pass through this program's memory.
    plKeepSecrets();
    plIgnoreBrokenPipe();
    if (auSame(cmd, "list")) {
        int form = LIST_TEXT;
        for (int i = 2; i < argc; i++) {
            if (auSame(argv[i], "--csv") && form == LIST_TEXT)
                form = LIST_CSV;
            else if (auSame(argv[i], "--json") && form == LIST_TEXT)
                form = LIST_JSON;
            else
                return auBadUsage("unknown argument: ", argv[i]);
        }
        return auList(form);
    }
    if (auSame(cmd, "count")) {
        if (argc > 2)
            return auBadUsage("unknown argument: ", argv[2]);
        return auCount();
    }
    if (auSame(cmd, "show")) {
        if (argc != 3)
            return auBadUsage(argc < 3 ? "a user name is missing" : "unknown argument: ",
                              argc < 3 ? nullptr : argv[3]);
        return auShow(argv[2]);
    }
    if (auSame(cmd, "add"))
        return auAdd(argc, argv);
    if (auSame(cmd, "set"))
        return auSet(argc, argv);
    if (auSame(cmd, "delete"))
        return auDelete(argc, argv);
    if (auSame(cmd, "export"))
        return auExport(argc, argv);
    if (auSame(cmd, "import"))
        return auImport(argc, argv);
    return auBadUsage("unknown command: ", cmd);
}
