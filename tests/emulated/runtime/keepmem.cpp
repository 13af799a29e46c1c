// Memory taker (DOS build): stays resident with all of its memory block but the number
// of paragraphs given in hexadecimal on the command line, so that the next program
// loads into a block of about that size.  Status 1 when the request does not fit.
#include <stdint.h>
#include <stdlib.h>

#include "platform/dos/dos.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    if (argc != 2) return 1;
    uint16_t leave = static_cast<uint16_t>(strtoul(argv[1], nullptr, 16));
    uint16_t psp = dosSegment();
    uint16_t blockParas = static_cast<uint16_t>(plPeekW(psp, 0x0002) - psp);   // PSP 02h: end of the block
    if (leave >= blockParas || blockParas - leave < 0x1000) return 1;           // keep the whole 64 KB segment
    plKeep(static_cast<uint16_t>(blockParas - leave), 0);
}
