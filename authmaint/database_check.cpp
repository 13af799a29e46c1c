// dbCheckFormat: the pair as the store writes it, checked before the engine opens it,
// the same on both builds.  Both files are read directly, so nothing of a bad pair is
// opened, cached or written.
#include "authmaint/database_check.h"

#include "authmaint/database.h"
#include "keyfile/keyfile.h"
#include "keyfile/kfverify.h"
#include "platform/platform.h"

// The header of path, read without the engine, through a handle that denies nothing
// (the store holds the file deny-write meanwhile).  0 or -1.
static int16_t dbReadHeader(const char *path, KfHeader *h)
{
    int fd = plFileOpenShared(path, PL_ACCESS_READ | PL_SHARE_DENY_NONE);
    if (fd < 0)
        return -1;
    int ok = plFileSeek(fd, 0) == 0 && plFileRead(fd, h, KF_HEADER_SIZE) == KF_HEADER_SIZE;
    plFileClose(fd);
    return ok ? 0 : -1;
}

int16_t dbCheckFormat(const char *keyName, const char *dataName)
{
    if (!plFileExists(keyName) || !plFileExists(dataName))
        return 0;
    // The store's shape: 19-byte unique string keys over 394-byte user records, no
    // more keys than records.
    KfHeader k, d;
    if (dbReadHeader(keyName, &k) != 0 || dbReadHeader(dataName, &d) != 0 || k.fileType != 1 ||
        k.itemLen != NAME_LEN || k.dupKeys != 0 || d.fileType != KF_TYPE_DATA || d.recLen != USER_REC_LEN ||
        d.recsInUse < k.keyCount)
        return -1;
    // Then every invariant of the format, and each record led by the name that points
    // to it (a user's name is the first 19 bytes of the record).
    return kfVerifyPair(keyName, dataName, KFV_KEY_LEADS);
}
