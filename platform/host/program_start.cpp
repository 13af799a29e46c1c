// Linked into every host program (cmake: host_program): standard output is a text-mode
// stream from the first line of main on, as it is for the DOS build.
#include "platform/host/textmode.h"

namespace {
__attribute__((constructor)) void textStdout() { plHostTextStdout(); }
}  // namespace
