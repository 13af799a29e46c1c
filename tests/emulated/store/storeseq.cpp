// A fixed sequence of user-store calls, built for the host and as a .COM: both builds
// must print the same lines and leave the same bytes in PASSWORD.KEY and PASSWORD.DTA.
// Adds, updates and deletes enough users for a tree of three levels, with full-width
// names, passwords and comments and every callback mode, and looks them up on the
// store's own stack (nearest and exact), steps both ways and past both ends.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "authmaint/database.h"

namespace {

uint32_t seed = 4242;
int errors;

uint16_t rnd(uint16_t n) {
    seed = seed * 1103515245u + 12345u;
    return (uint16_t)((seed >> 16) % n);
}

void expect(int ok, const char *what) {
    if (!ok) {
        errors++;
        printf("FAIL %s\n", what);
    }
}

UserRecord user;

void makeUser(int n, int variant) {
    memset(&user, 0, sizeof user);
    char name[32];
    // Names of 3 to 19 characters; every 7th user's fields are full width.
    int len = n % 7 == 0 ? NAME_LEN : 3 + n % 9;
    snprintf(name, sizeof name, "U%03d%c%s", n, 'A' + variant, "QWERTYUIOPASDFGHJKL");
    memcpy(user.UserName, name, (size_t)len);
    const char *pw = n % 7 == 0 ? "PASSWORD-NINETEEN!!" : "pw";
    memcpy(user.Password, pw, strlen(pw));
    user.Password[0] = (char)('a' + variant);
    static const uint16_t modes[] = {CB_NONE, CB_CALLER, CB_GATEWAY};
    user.CallbackMode = modes[n % 3];
    if (user.CallbackMode == CB_GATEWAY) memcpy(user.CallbackPhone, "0123456789012345678", PHONE_LEN);
    if (n % 7 == 0) memcpy(user.Comment, "a comment of exactly forty characters..!", COMMENT_LEN);
    else snprintf(user.Comment, COMMENT_LEN, "user %d variant %d", n, variant);
}

void show(const char *what, const UserRecord *r) {
    if (!r) {
        printf("%s: none\n", what);
        return;
    }
    printf("%s: %.19s %.19s %u %.19s %.40s\n", what, r->UserName, r->Password, (unsigned)r->CallbackMode,
           r->CallbackPhone, r->Comment);
}

}  // namespace

int main() {
    int16_t r = dbOpen("password", 1);
    printf("open %d\n", r);
    expect(r == 1, "created");
    for (int i = 0; i < 300; i++) {
        int n = rnd(180);
        int what = rnd(10);
        makeUser(n, what % 2);
        char name[NAME_LEN + 1];
        memcpy(name, user.UserName, NAME_LEN);
        name[NAME_LEN] = 0;
        if (what < 7) {
            r = dbPut(&user);
            expect(r == 1, "put");
        } else {
            r = dbDelete(name);
            expect(r == 1 || r == -1, "delete");
        }
        if (i % 25 == 0) printf("step %d: %d\n", i, r);
    }
    show("current", dbFindOnStack(nullptr, 0));
    show("nearest U05", dbFindOnStack("U05", 0));
    show("nearest below", dbFindOnStack("A", 0));
    show("nearest above", dbFindOnStack("ZZ", 0));
    makeUser(77, 0);
    char name77[NAME_LEN + 1] = {0};
    memcpy(name77, user.UserName, NAME_LEN);
    show("exact 77", dbFindOnStack(name77, 1));
    show("exact absent", dbFindOnStack("U999", 1));
    int count = 0;
    const UserRecord *u = dbFindOnStack("", 0);
    char last[NAME_LEN + 1] = {0};
    while (u && strncmp(last, u->UserName, NAME_LEN) != 0) {
        memcpy(last, u->UserName, NAME_LEN);
        count++;
        u = dbNext();
    }
    printf("users forward %d\n", count);
    show("past the end", dbNext());
    count = 0;
    memset(last, 0, sizeof last);
    while (u && strncmp(last, u->UserName, NAME_LEN) != 0) {
        memcpy(last, u->UserName, NAME_LEN);
        count++;
        u = dbPrev();
    }
    printf("users back %d\n", count);
    show("before the start", dbPrev());
    printf("deepest lookup %s\n", dbStackUsed() <= LOOKUP_STACK_SIZE - LOOKUP_STACK_GUARD ? "fits" : "overran");
    r = dbClose();
    printf("close %d\n", r);
    r = dbOpen("password", 0);
    printf("reopen %d\n", r);
    expect(r == 2, "reopened");
    dbClose();
    printf("errors %d\n", errors);
    return errors == 0 ? 0 : 1;
}
