// The user-record store: the dial-in users of authmaint in a pair of keyed files,
// PASSWORD.KEY (a B-tree index on the upper-case user name, 19-byte NUL-terminated keys)
// and PASSWORD.DTA (one fixed 394-byte UserRecord per user).  The store hides the
// keyed-file engine from the form: the form hands it whole records and user names and
// gets back whole records, small result codes, or nothing.
//
// One database open at a time; all state is module state; not re-entrant.
//
// Every successful change is committed (filFlush of each file it touched) before the
// call returns, so between two store calls both files are marked clean.  A file left
// marked dirty by a failure inside a change, or one that fails the format check, is
// refused by the next dbOpen.
#ifndef AUTHMAINT_DATABASE_H
#define AUTHMAINT_DATABASE_H

#include <stddef.h>
#include <stdint.h>

enum {
    USER_REC_LEN = 394,         // every record of PASSWORD.DTA
    NAME_LEN = 19,              // UserName, also the index key length
    PASS_LEN = 19,
    PHONE_LEN = 19,
    COMMENT_LEN = 40,
    LOOKUP_STACK_SIZE = 2048,   // the private stack lookups by name run on
    LOOKUP_STACK_GUARD = 256,   // at its base, beyond the stack-limit mark
    DB_BASE_MAX = 15            // longest base name dbOpen takes
};

// CallbackMode values.  The program writes exactly one of them; a reader tests the bit
// of value 2 and then the bit of value 4.
enum {
    CB_NONE = 1,        // no callback
    CB_CALLER = 2,      // callback with the number the caller supplies
    CB_GATEWAY = 4      // callback to CallbackPhone
};

// The exact layout of a PASSWORD.DTA record; multi-byte numbers little-endian.  Text
// fields are padded with zero bytes and have no terminator when full.
struct UserRecord {
    char UserName[NAME_LEN];        // upper case; the first 19 bytes are the index key
    char Password[PASS_LEN];        // after dbEncode
    uint8_t reserved1[2];           // zero
    uint16_t CallbackMode;          // CB_NONE, CB_CALLER or CB_GATEWAY
    char CallbackPhone[PHONE_LEN];  // with CB_GATEWAY only, zero otherwise
    uint8_t reserved2[293];         // zero
    char Comment[COMMENT_LEN];
};

static_assert(sizeof(UserRecord) == USER_REC_LEN, "UserRecord is 394 bytes");
static_assert(offsetof(UserRecord, UserName) == 0, "UserName");
static_assert(offsetof(UserRecord, Password) == 19, "Password");
static_assert(offsetof(UserRecord, reserved1) == 38, "reserved1");
static_assert(offsetof(UserRecord, CallbackMode) == 40, "CallbackMode");
static_assert(offsetof(UserRecord, CallbackPhone) == 42, "CallbackPhone");
static_assert(offsetof(UserRecord, reserved2) == 61, "reserved2");
static_assert(offsetof(UserRecord, Comment) == 354, "Comment");

// One writer at a time.  dbOpen holds both files from its open to dbClose (or the end
// of the program): each is opened read/write denying other writers before anything of
// it is read, on DOS through the open's sharing bits (enforced by SHARE or a network
// redirector; plain DOS without SHARE enforces nothing), on Linux and under dosrun as
// an open-file-description lock on the whole file.  A pair another program holds is
// refused at once, never waited for, with DB_IN_USE, and nothing of it is read or
// written.  On DOS a commit closes and reopens each file it wrote: should another
// program take a file in that moment, the change's result is its commit failure (-4),
// the data written, the file lost to this session.  On Linux the commit keeps the
// files open, so the pair is held without a gap.
enum {
    DB_IN_USE = -4      // dbOpen, dbVerify: another program holds the pair
};

// Opens base.KEY and base.DTA (base upper-cased, at most DB_BASE_MAX characters; null
// gives "PASSWORD").  With create non-zero a missing pair is created empty.
// 1 created, 2 opened existing, -1 could not open, -2 could not create, DB_IN_USE the
// pair is held by another program.  A file marked dirty or failing the format check is
// refused: -1, or -2 when creation was allowed; neither file is changed then.
// DB_OPEN_EXPOSED: a file lets users other than its owner and group in (dbExposedMode
// gives its mode), so the passwords in it may be anyone's; it is neither read nor
// written.  DB_NO_MEMORY: the format check could not run for lack of memory, so nothing
// is known of the pair; it is not opened, created or changed.  Of two programs creating
// the pair at once exactly one makes it; the other opens the pair once it is whole (2),
// or gets DB_IN_USE or -2, and never writes to it.  The current position is the first
// user.
enum { DB_OPEN_EXPOSED = -3, DB_NO_MEMORY = -5 };
int16_t dbOpen(const char *base, int16_t create);
// The permission bits of the file dbOpen last refused with DB_OPEN_EXPOSED.
uint16_t dbExposedMode(void);

// Closes both files (both always tried) and so lets the pair go.  1 closed, -1 a file
// failed to close.
int16_t dbClose(void);

// Stores rec (UserName already upper case): updates the user in place when the name is
// indexed, else dbAdd.  1 stored, or dbAdd's codes; -3 the record could not be
// written, -4 the data file could not be committed.
int16_t dbPut(const UserRecord *rec);

// Adds rec as a new user.  1 added, -1 no data record could be allocated, -2 the index
// refused the key (also when the name is indexed already), -3 the record could not be
// written, -4 the files could not be committed.
int16_t dbAdd(const UserRecord *rec);

// dbAdd of a record as it stands in PASSWORD.DTA: its Password already transformed, so
// the 394 bytes reach the data file unchanged.  The same results as dbAdd.
int16_t dbAddStored(const UserRecord *rec);

// Checks base.KEY and base.DTA (null: PASSWORD) as dbOpen does before it opens them, and writes nothing
// to either: the number of users when dbOpen would open the pair, -1 when it would
// refuse it or a file is missing, DB_IN_USE when another program holds it (the pair is
// held while the check runs and let go after), DB_NO_MEMORY when the check could not
// run.  Not while the store is open.
int32_t dbVerify(const char *base);

// Deletes the user of that name (terminated text, as stored: upper case).  1 deleted,
// -1 no such user, -2 index error, -3 the data record could not be released, -4 commit
// failed.
int16_t dbDelete(const char *name);

// Looks a user up.  A null name re-reads the current user; else exact (non-zero) finds
// that name or nothing, nearest finds the smallest name not less than it or, when all
// are smaller, the last user.  The name is at most NAME_LEN characters (a longer one is
// a broken contract: assertion).  The record comes back in the store's one buffer, its
// Password decoded, valid until the next store call; null when none.
UserRecord *dbFind(const char *UserName, int16_t exact);

// dbFind run on the store's private LOOKUP_STACK_SIZE-byte stack, engine included.
// Null when no pair is open, or without a stack (it is allocated at the first lookup of
// an open pair and kept until dbClose).  A lookup that reaches into
// the LOOKUP_STACK_GUARD bytes at the stack's base ends the program with a message.
UserRecord *dbFindOnStack(const char *UserName, int16_t exact);

// Bytes of the lookup stack the last dbFindOnStack reached, counted from its top
// (the deepest use, for measurement); 0 before the first.
uint16_t dbStackUsed(void);

// Steps to the next (previous) user in name order from the engine's current key; on
// the last (first) user it returns that user again.  Null on an empty store or error.
UserRecord *dbNext(void);
UserRecord *dbPrev(void);

// The password transform the file format requires (an obfuscation, not protection):
// adds (subtracts) one fixed byte constant to each byte, stopping at the first zero
// byte or after n bytes.
void dbEncode(char *p, int16_t n);
void dbDecode(char *p, int16_t n);

// Zeroes n bytes at p, a buffer that held a password, in a way the compiler keeps even
// when the buffer is freed or goes out of scope right after.
void dbWipe(void *p, size_t n);
// Zeroes the store's record buffer, which holds the last user read with its password
// decoded (for the program's exit).
void dbForget(void);

#endif
