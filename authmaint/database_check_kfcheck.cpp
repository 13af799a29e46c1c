// dbCheckFormat through the kfcheck library: the index with its data pointers against
// the data file, then the data file on its own.
#include "authmaint/database_check.h"

#include "platform/platform.h"
#include "tools/kfcheck/kfcheck.h"

static bool dbFileSound(const KfCheckReport &r) { return r.status == KFC_CLEAN && r.dirty == 0; }

int16_t dbCheckFormat(const char *keyName, const char *dataName)
{
    if (!plFileExists(keyName) || !plFileExists(dataName))
        return 0;
    if (!dbFileSound(kfCheck(keyName, dataName)) || !dbFileSound(kfCheck(dataName)))
        return -1;
    return 0;
}
