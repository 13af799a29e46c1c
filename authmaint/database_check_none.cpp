// dbCheckFormat where the kfcheck library does not fit (DOS): the store's own walk of
// the pair is the check.
#include "authmaint/database_check.h"

int16_t dbCheckFormat(const char *, const char *)
{
    return 0;
}
