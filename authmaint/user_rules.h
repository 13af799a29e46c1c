// The rules every user's values follow, whoever enters them: the form's editor and its
// Ins check, and authuser's command line and imports.  One definition, so a user
// authuser stores is one the form could have stored, byte for byte.
#ifndef AUTHMAINT_USER_RULES_H
#define AUTHMAINT_USER_RULES_H

#include <stdint.h>

#include "authmaint/database.h"

// A character the editor takes into a field: 32 to 122.  123 to 126 (braces, bar,
// tilde) and everything above, like the control codes, cannot be typed.
int userTypeable(int c);

// ASCII a to z to upper case; every other byte as it is.
char userUpper(char c);

// What userBuildRecord found wrong, in the order it checks.
enum UserFault {
    USER_OK = 0,
    USER_NO_NAME,
    USER_NAME_LONG,
    USER_NAME_CHAR,
    USER_NO_PASSWORD,
    USER_PASSWORD_LONG,
    USER_PASSWORD_CHAR,
    USER_COMMENT_LONG,
    USER_COMMENT_CHAR,
    USER_NO_PHONE,
    USER_PHONE_LONG,
    USER_PHONE_CHAR
};

// Fills all 394 bytes of rec from the values (terminated texts; mode CB_NONE,
// CB_CALLER or CB_GATEWAY): the name upper-cased, the password as given (the store
// applies the file's transform), the phone only with gateway callback, zeros elsewhere.
// A name and a password are required, at most 19 characters each, a comment at most
// 40, and gateway callback needs a phone of at most 19.  With typed non-zero every
// character must also be one the editor takes (values from outside the form); the form
// passes 0, since a value it loaded from a record keeps the bytes another program
// stored.  USER_OK, or the first fault (rec then holds what was filled before it).
int userBuildRecord(UserRecord *rec, const char *name, const char *password, uint16_t mode, const char *phone,
                    const char *comment, int typed);

// The fault as a phrase for a command line: "the user name is longer than 19 characters".
const char *userFaultText(int fault);

#endif
