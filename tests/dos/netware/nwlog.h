// The memory layouts of the NetWare test residents (tests/dos/netware/*.s): the test
// LSL, the protocol stack, the client, the fake IPX and the decoys.  Each program keeps
// its whole image resident and holds its state at NW_STATE_OFFSET of its own segment
// (the PSP's), so a host test reads it from the session's memory by segment and a DOS
// program (NWCTL) dumps it into a file.  The assembly sources lay their state out at the
// same offsets (sizes pinned by .org directives there; the tests read every field
// through these structs).
#ifndef TESTS_DOS_NETWARE_NWLOG_H
#define TESTS_DOS_NETWARE_NWLOG_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nwtest {

constexpr uint16_t NW_STATE_OFFSET = 0x110;   // every program's state, from its PSP

#pragma pack(push, 1)

struct NwFar {
    uint16_t off, seg;
};

// The registers of one call as the routine was entered (flags after the far call or
// INT, so IF is clear on an interrupt entry), and the far return address it had.
struct NwRegs {
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags;
    NwFar ret;
};
static_assert(sizeof(NwRegs) == 24, "NwRegs");

// ---------------------------------------------------------------- the test LSL (NWLSL)
//   NWLSL id [first-stack-id [refuse-status [deliver-on-register]]]   hexadecimal
// deliver-on-register not 0: an accepted registration hands a packet to the new
// stack's handler (the one in the block) before the call returns.
// Stays resident on multiplex ID id (C0h to FFh).  Installation check: AL = FFh,
// ES:SI = `signature`, DX:BX = its initialization entry.  Initialization function 2
// fills the caller's 8 bytes with its stack-support and second entries.  Registration
// (BX = 0006h): refused with AX = refuseStatus and ZF clear when refuseStatus is not 0;
// otherwise BX = nextStackId (then incremented), AX = 0, ZF set, and the handler pointer
// is copied out of the block.  Send (000Ch): AX = 0.  0012h: AX = 0, ES:SI = `packet`.
// Every other function returns every register and flag unchanged.
enum NwLslKind : uint16_t {
    NW_LSL_INIT = 1,      // initialization entry
    NW_LSL_STACK = 2,     // stack-support entry
    NW_LSL_SECOND = 3,    // second entry of the function 2 pair
    NW_LSL_DELIVER = 4,   // a packet handed to a receive handler: regs = what it was given
    NW_LSL_MUX = 5,       // INT 2Fh for the LSL's own multiplex ID
};

struct NwLslCall {
    NwRegs regs;
    uint16_t kind;         // NwLslKind
    // Stack-support 0006h: the receive-handler pointer in the block at the time of the
    // call, and the name's length byte | its first byte << 8.
    // Stack-support 000Ch: the ECB's stack ID (0Eh), verdict (10h) and tag (12h) words.
    // Deliver: the stack ID, the handler's offset and segment.
    uint16_t data[3];
};
static_assert(sizeof(NwLslCall) == 32, "NwLslCall");

struct NwLslRegistration {
    uint16_t stackId;
    NwFar handler;         // copied from block+04h during the call
    NwFar name;            // block+00h
};

constexpr int NW_LSL_LOG_CAP = 40;
constexpr int NW_LSL_REG_CAP = 8;
constexpr int NW_LSL_RESIDENT_CAP = 5;
constexpr int NW_PACKET_LEN = 16;
// Registers the LSL gives a receive handler, besides AX = the stack ID,
// CX = NW_PACKET_LEN, ES:SI = `packet`, DS = the LSL's segment.
constexpr uint16_t NW_RX_BX = 0xB0B0, NW_RX_DX = 0xD0D0, NW_RX_DI = 0xD1D1, NW_RX_BP = 0xB9B9;

struct NwLslState {
    char magic[8];             // "NWLSL 01"
    char signature[8];         // "LINKSUP$": ES:SI of the installation check
    uint8_t muxId;
    uint8_t deliverOnRegister;
    uint16_t refuseStatus;     // 0: accept registrations
    uint16_t nextStackId;
    uint16_t callCount;        // log records made (also those past the log's end)
    uint16_t regCount;         // accepted registrations
    uint16_t deliverCount;
    uint16_t initEntry, stackEntry, secondEntry;   // offsets in the LSL's segment
    // Far call with AX = a stack ID: hands `packet` to the handler of the latest
    // registration with that ID; returns the handler's AX (FFFFh: no such stack).
    uint16_t deliverEntry;
    NwFar prevMux;
    uint16_t residentCount;    // other test residents add their segment here
    uint16_t residents[NW_LSL_RESIDENT_CAP];
    NwRegs deliverResult;      // registers the handler returned with (ret unused)
    uint8_t reserved1[0x50 - 0x4C];
    NwLslRegistration regs[NW_LSL_REG_CAP];
    uint8_t packet[NW_PACKET_LEN];
    NwLslCall log[NW_LSL_LOG_CAP];
    NwLslCall scratch;         // where records past the log's end go
};
static_assert(offsetof(NwLslState, signature) == 0x08, "signature");
static_assert(offsetof(NwLslState, deliverEntry) == 0x22, "deliverEntry");
static_assert(offsetof(NwLslState, residents) == 0x2A, "residents");
static_assert(offsetof(NwLslState, deliverResult) == 0x34, "deliverResult");
static_assert(offsetof(NwLslState, regs) == 0x50, "regs");
static_assert(offsetof(NwLslState, packet) == 0xA0, "packet");
static_assert(offsetof(NwLslState, log) == 0xB0, "log");
static_assert(sizeof(NwLslState) == 0x5D0, "NwLslState");

// ----------------------------------------------------------- the protocol stack (NWSTACK)
//   NWSTACK name [send...]
// name: the protocol name, taken literally (its length byte is its length), or '#'
// and hexadecimal byte pairs ("#0806").  Each send is a hexadecimal verdict word put at
// ECB+10h (a client's send hook returns it); a '*' in front sends with stack ID FFFFh;
// '=' and a hexadecimal value calls function 0015h with AX = the stack's ID and CX = the
// value instead (its NwStackSend: verdict = the value, stackId = AX).
// Looks the LSL up (multiplex IDs C0h to FFh, text starting "LINK"), gets the entries
// by function 2, registers, makes the sends, and stays resident with exit code
// `status` (1: no LSL, and then it does not stay).
enum NwStackStatus : uint8_t { NW_STACK_REGISTERED = 0, NW_STACK_NO_LSL = 1, NW_STACK_REFUSED = 2 };

struct NwStackSend {
    uint16_t verdict, stackId, retAx, retFlags;
};

struct NwStackEcb {            // what the stack sends; 0Ah and 0Eh are the LSL's fields
    NwFar link;
    uint8_t reserved[6];
    NwFar esr;                 // 0Ah
    uint16_t stackId;          // 0Eh
    uint16_t verdict;          // 10h
    uint16_t tag;              // 12h: the send's index
    uint8_t pad[0x20 - 0x14];
};
static_assert(offsetof(NwStackEcb, esr) == 0x0A && offsetof(NwStackEcb, stackId) == 0x0E &&
              sizeof(NwStackEcb) == 0x20, "NwStackEcb");

constexpr int NW_STACK_SEND_CAP = 8;
constexpr int NW_STACK_RECV_CAP = 8;
// The stack's receive handler returns AX = NW_STACK_RX_AX and ES:SI = its own
// segment : NW_STATE_OFFSET; every other register as it came.
constexpr uint16_t NW_STACK_RX_AX = 0x5253;

struct NwStackState {
    char magic[8];             // "NWSTK 01"
    uint8_t muxId;             // where the LSL answered (0: none)
    uint8_t status;            // NwStackStatus
    NwFar signature;           // ES:SI of the answer
    NwFar initEntry;           // DX:BX of the answer
    NwFar stackEntry;          // function 2, bytes 0-3
    NwFar secondEntry;         // function 2, bytes 4-7
    uint16_t regAx, regBx, regFlags;   // after the registration call
    NwFar blockName, blockHandler;     // the registration block after the call
    uint16_t handler;          // offset of its receive handler (its segment: the stack's)
    uint16_t stackId;          // FFFFh when refused
    uint16_t sendCount, recvCount, esrCount;
    uint16_t esrFlags;         // the flags its ESR was last called with
    uint8_t name[12];          // length byte, then the name
    NwStackSend sends[NW_STACK_SEND_CAP];
    NwStackEcb ecbs[NW_STACK_SEND_CAP];
    NwRegs recv[NW_STACK_RECV_CAP];
    NwRegs scratch;
};
static_assert(offsetof(NwStackState, regAx) == 0x1A, "regAx");
static_assert(offsetof(NwStackState, handler) == 0x28, "handler");
static_assert(offsetof(NwStackState, name) == 0x34, "name");
static_assert(offsetof(NwStackState, sends) == 0x40, "sends");
static_assert(offsetof(NwStackState, ecbs) == 0x80, "ecbs");
static_assert(offsetof(NwStackState, recv) == 0x180, "recv");
static_assert(sizeof(NwStackState) == 0x258, "NwStackState");

// --------------------------------------------------------------------- the client (NWCLIENT)
//   NWCLIENT [S][R][I][C]
// Finds the resident block (installation check answered with "LINK" and "ZUB_LSL$" at
// ES:SI+8) and fills hooks into all three class records: S the send hooks (they return
// the ECB's verdict word at ES:SI+10h, and complete a send they consume through
// callEsr), R the receive hooks (they pass the packet on through callReceiver to the
// record's stackReceive), I fronts IPX (ipxEntry from INT 2Fh 7A00h, ipxPrevMux,
// ipxHook, then the INT 2Fh vector), C sets captureOff.  Stays resident; exit code 1
// when no block is found (and then it does not stay).
enum NwClientOption : uint8_t { NW_CLIENT_SEND = 1, NW_CLIENT_RECV = 2, NW_CLIENT_IPX = 4,
                                NW_CLIENT_CAPTURE_OFF = 8 };
constexpr int NW_CLIENT_LOG_CAP = 8;
constexpr uint16_t NW_CLIENT_IPX_AX = 0x4321;   // what its IPX hook returns

struct NwClientRecv {
    NwRegs regs;               // on entry, with the LSL's return address
    uint16_t handlerAx;        // AX from callReceiver
    NwFar out;                 // the ES:SI callReceiver stored
    uint16_t flagsAfter;       // flags when callReceiver returned
};
struct NwClientIpx {
    NwRegs regs;
    NwFar first, second;       // the hook's two arguments
};

struct NwClientState {
    char magic[8];             // "NWCLI 01"
    uint16_t blockSeg;         // 0: not found
    uint8_t muxId;
    uint8_t options;           // NwClientOption bits
    uint16_t sendCount, recvCount, ipxCount;
    NwFar ipxEntry;            // what INT 2Fh 7A00h gave
    uint16_t savedDs;
    NwFar outVar;              // callReceiver's out argument
    uint16_t curRecord;
    uint8_t reserved[2];
    NwRegs sends[NW_CLIENT_LOG_CAP];
    NwClientRecv recvs[NW_CLIENT_LOG_CAP];
    NwClientIpx ipx[NW_CLIENT_LOG_CAP];
    uint8_t scratch[32];
};
static_assert(offsetof(NwClientState, ipxEntry) == 0x12, "ipxEntry");
static_assert(offsetof(NwClientState, outVar) == 0x18, "outVar");
static_assert(offsetof(NwClientState, sends) == 0x20, "sends");
static_assert(offsetof(NwClientState, recvs) == 0xE0, "recvs");
static_assert(offsetof(NwClientState, ipx) == 0x1E0, "ipx");
static_assert(sizeof(NwClientState) == 0x300, "NwClientState");

// ------------------------------------------------------------------- the fake IPX (NWIPX)
//   NWIPX
// INT 2Fh 7A00h, and 7AFFh with CX = 4E65h and DX = 7457h: AL = FFh, ES:DI = its entry.
// The entry returns AX = NW_IPX_AX, every other register as it came.  Logs every entry
// call and every INT 2Fh with AH = 7Ah that reaches it (those it does not answer go on).
enum NwIpxKind : uint16_t { NW_IPX_ENTRY = 1, NW_IPX_MUX = 2 };
constexpr int NW_IPX_LOG_CAP = 16;
constexpr uint16_t NW_IPX_AX = 0x1EE1;

struct NwIpxCall {
    NwRegs regs;
    uint16_t kind;
    uint8_t reserved[6];
};
struct NwIpxState {
    char magic[8];             // "NWIPX 01"
    uint16_t callCount;        // log records made
    uint16_t checkCount;       // installation checks answered
    NwFar prevMux;
    uint16_t entry;            // offset of the entry
    uint8_t reserved[0x20 - 0x12];
    NwIpxCall log[NW_IPX_LOG_CAP];
    NwIpxCall scratch;
};
static_assert(sizeof(NwIpxCall) == 32 && offsetof(NwIpxState, log) == 0x20 &&
              sizeof(NwIpxState) == 0x240, "NwIpxState");

// ------------------------------------------------------------------- the decoys (NWDECOY)
//   NWDECOY id text
// Answers the installation check on id with AL = FFh, ES:SI = text (up to 8 bytes,
// zero-padded) and DX:BX = an initialization entry that fills function 2's buffer with
// its own stack entry twice.  Its stack entry counts and returns AX = FFFFh.
struct NwDecoyState {
    char magic[8];             // "NWDCY 01"
    uint8_t muxId;
    uint8_t reserved0;
    uint16_t checkCount, initCount, stackCount;
    char text[8];
    NwFar prevMux;
    uint8_t reserved1[4];
};
static_assert(sizeof(NwDecoyState) == 0x20, "NwDecoyState");

// ---------------------------------------------------------------- the reporter (NWCTL)
//   NWCTL D id        deliver a packet to stack ID id (exit 2: no such stack)
//   NWCTL W file      write the dump below (exit 1: no test LSL found)
// The dump: records of a 4-byte tag, the segment, a byte count and the bytes:
//   "LSL " the LSL's state; "TAVR" the 202 bytes at offset 0 of the resident block
//   (when the LSL's answer came from one); "RES " NW_DUMP_RESIDENT bytes of the state
//   of each resident in the LSL's list.
struct NwDumpHeader {
    char tag[4];
    uint16_t seg;
    uint16_t length;
};
constexpr uint16_t NW_DUMP_RESIDENT = 0x300;

#pragma pack(pop)

struct NwDumpRecord {
    std::string tag;
    uint16_t seg;
    std::string bytes;
};

// The records of a dump in file order; a cut-off record ends the list.
inline std::vector<NwDumpRecord> nwParseDump(const std::string &dump) {
    std::vector<NwDumpRecord> out;
    size_t at = 0;
    while (at + sizeof(NwDumpHeader) <= dump.size()) {
        NwDumpHeader h;
        memcpy(&h, dump.data() + at, sizeof h);
        at += sizeof h;
        if (at + h.length > dump.size()) break;
        out.push_back({std::string(h.tag, 4), h.seg, dump.substr(at, h.length)});
        at += h.length;
    }
    return out;
}

}  // namespace nwtest

#endif
