// The rules of a user's values (see user_rules.h).
#include "authmaint/user_rules.h"

#include <string.h>

// Turns separate text values into one zero-filled UserRecord and stops at the first fault, whose
// code userFaultText turns into a phrase. Each value goes through userCopy, which tests length,
// then characters, and copies only when both pass. No state is kept between calls.
int userTypeable(int c) { return c >= 32 && c <= 122; }

char userUpper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// Copies text into a zero-filled field of size bytes; a full field has no terminator.
// USER_OK, or the fault for a text that is too long (long) or, when typed, holds a
// character the editor does not take (bad).
static int userCopy(char *field, size_t size, const char *text, int tooLong, int badChar, int typed)
{
    size_t n = strlen(text);
    // Exactly size bytes still pass: with a size of 19, 19 characters fill the field and 20 are
    // refused.
    if (n > size)
        return tooLong;
    for (size_t i = 0; typed && i < n; i++)
        if (!userTypeable((uint8_t)text[i]))
            return badChar;
    memcpy(field, text, n);
    return USER_OK;
}

int userBuildRecord(UserRecord *rec, const char *name, const char *password, uint16_t mode, const char *phone,
                    const char *comment, int typed)
{
    memset(rec, 0, sizeof *rec);
    if (name[0] == 0)
        return USER_NO_NAME;
    int f = userCopy(rec->UserName, NAME_LEN, name, USER_NAME_LONG, USER_NAME_CHAR, typed);
    if (f != USER_OK)
        return f;
    // The zeros after a short name pass through unchanged. auNameArg takes its search key from
    // here, so lookups and stored names fold alike.
    for (int i = 0; i < NAME_LEN; i++)
        rec->UserName[i] = userUpper(rec->UserName[i]);
    if (password[0] == 0)
        return USER_NO_PASSWORD;
    f = userCopy(rec->Password, PASS_LEN, password, USER_PASSWORD_LONG, USER_PASSWORD_CHAR, typed);
    if (f == USER_OK)
        f = userCopy(rec->Comment, COMMENT_LEN, comment, USER_COMMENT_LONG, USER_COMMENT_CHAR, typed);
    if (f != USER_OK)
        return f;
    rec->CallbackMode = mode;
    // An exact match, so callers reduce stored mode bits with auMode first. In other modes phone
    // is not even looked at; auAdd refuses a stray number itself.
    if (mode != CB_GATEWAY)
        return USER_OK;
    if (phone[0] == 0)
        return USER_NO_PHONE;
    return userCopy(rec->CallbackPhone, PHONE_LEN, phone, USER_PHONE_LONG, USER_PHONE_CHAR, typed);
}

const char *userFaultText(int fault)
{
    // Indexed by UserFault, so both orders must agree: USER_NAME_LONG is 2 and picks the third
    // phrase.
    static const char *const text[] = {
        "",
        "a user name is required",
        "the user name is longer than 19 characters",
        "the user name holds a character the form does not take (blank to z only)",
        "a password is required",
        "the password is longer than 19 characters",
        "the password holds a character the form does not take (blank to z only)",
        "the comment is longer than 40 characters",
        "the comment holds a character the form does not take (blank to z only)",
        "gateway callback needs a phone number",
        "the phone number is longer than 19 characters",
        "the phone number holds a character the form does not take (blank to z only)",
    };
    return fault >= 0 && fault <= USER_PHONE_CHAR ? text[fault] : "?";
}
