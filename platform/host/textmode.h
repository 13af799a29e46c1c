// Text-mode streams for the host build of the programs.
//
// On DOS a stream opened without "b" writes "\n" as CR LF and reads CR LF back as "\n",
// and so does standard output.  The programs' files ("kalovren.ini") and console bytes
// are read by other software and compared with the DOS build's, so the host build keeps
// the same translation: program targets are compiled with this header forced in
// (cmake: host_program), which routes fopen to plHostFopen, and link a start-up object
// that puts standard output in text mode.  Binary streams are the C library's own.
#ifndef PLATFORM_HOST_TEXTMODE_H
#define PLATFORM_HOST_TEXTMODE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif
FILE *plHostFopen(const char *path, const char *mode);
// Replace stdout by a text-mode stream on descriptor 1.
void plHostTextStdout(void);
#ifdef __cplusplus
}
#endif

#define fopen(path, mode) plHostFopen(path, mode)

#endif
