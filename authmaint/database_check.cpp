// dbCheckFormat: the keyed-file engine's verifier over the pair, the same on both
// builds (it reads record by record, so it fits a DOS program).
#include "authmaint/database_check.h"

#include "keyfile/kfverify.h"
#include "platform/platform.h"

int16_t dbCheckFormat(const char *keyName, const char *dataName)
{
    if (!plFileExists(keyName) || !plFileExists(dataName))
        return 0;
    return kfVerifyPair(keyName, dataName, KFV_KEY_LEADS);
}
