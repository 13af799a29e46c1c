// The text service's state machine (window, colours, position) is the same on both
// platforms; each platform supplies the two primitives it draws with.
#ifndef PLATFORM_TEXTSCREEN_H
#define PLATFORM_TEXTSCREEN_H

#include <stdint.h>

// 0-based cell of the 80 x 25 screen: character | attribute << 8.
void scrPutCell(int row, int col, uint16_t cell);
// The hardware cursor follows the text position, as the video BIOS cursor does.
void scrMoveCursor(int row, int col);

#endif
