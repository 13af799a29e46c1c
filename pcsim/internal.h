// The inside of a Pc, shared by the files of the simulated PC.
#ifndef PCSIM_INTERNAL_H
#define PCSIM_INTERNAL_H

#include <functional>
#include <memory>
#include <vector>

#include "pcsim/i8259.h"
#include "pcsim/line.h"
#include "pcsim/pc.h"
#include "pcsim/uart.h"

namespace pcsim {

struct Board;   // board.cpp
// Board is complete only in board.cpp; its deleter lives there.
struct BoardDeleter { void operator()(Board *b) const; };
using BoardPtr = std::unique_ptr<Board, BoardDeleter>;

struct Pc {
    MachineSpec conf;
    uint64_t now = 0;
    PcMemory *mem = nullptr;
    Pic8259 master, slave;
    std::vector<std::unique_ptr<Uart>> uarts;
    BoardPtr board;
    uint16_t irqLines = 0;        // the level of each controller input (bit n = IRQ n)
    bool logging = true;
    std::vector<PcAccess> log;
    size_t logLimit = PC_ACCESS_LOG_LIMIT;
    uint64_t logDropped = 0;      // oldest entries let go since the last clear
    // Another device acting at the instant of a program's write (pcOnPortWrite); its
    // own writes, made while it runs, do not call it again.
    std::function<void(uint16_t, uint8_t)> portWriteHook;
    bool portWriteHookRunning = false;
};

// Recomputes every interrupt line from its drivers and hands the levels to the
// controllers; called after everything that may change a driver.
void pcUpdateLines(Pc *pc);
// Port access without the log (the BIOS's own accesses).
uint8_t pcInRaw(Pc *pc, uint16_t port);
void pcOutRaw(Pc *pc, uint16_t port, uint8_t value);

// board.cpp
BoardPtr boardCreate(const BoardSpec &conf);
bool boardInt14(Pc *pc, Board &b, PcRegs &r);   // false: not the board's request
uint64_t boardNextEvent(const Board &b);
void boardRunEvents(Board &b, uint64_t now);
std::string boardDescribe(const Board &b);

// bios.cpp
void biosInt14(Pc *pc, PcRegs &r);

}  // namespace pcsim

#endif
