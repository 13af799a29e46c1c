// The program-level services of platform.h on DOS: its switch convention, and the
// services that have nothing to do here (no owners on files, no core dumps, the screen
// always seen).
#include <string.h>

#include "platform/platform.h"

extern "C" int plArgIsHelp(const char *arg) { return strcmp(arg, "/?") == 0; }
extern "C" int plArgIsVersion(const char *) { return 0; }
extern "C" const char plArgSynopsis[] = "[/?]";
extern "C" void plKeepSecrets(void) {}
extern "C" int plFileOpenToOthers(const char *, uint16_t *) { return 0; }
extern "C" void scrMessageLine(const char *) {}
extern "C" void scrBegin(void) {}
