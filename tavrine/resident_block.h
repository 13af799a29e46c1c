// The ResidentBlock of TAVRINE: the first 202 (CAh) bytes of its resident segment,
// the data it shares with clients.  A client finds the segment with the LSL
// installation check (INT 2Fh, AH = the LSL's multiplex ID, AL = 00h): ES:0000h then
// addresses this block, "LINKSUP$" followed directly by "ZUB_LSL$1.10".
//
// This is the one definition of the layout on the C++ side; tavrine.S holds its own
// labels to the same offsets, and the image tests compare the two field by field.
//
// Far pointers are the offset word followed by the segment word.  A hook counts as
// absent when its segment word is 0; that word alone is tested, so a client removes a
// hook by writing 0 to it.  Pointers to TAVRINE's own routines hold the resident
// segment once the installer has run.
//
//  Off  Size Field           Initial            Written by  Meaning
//  00h    8  lslSignature    "LINKSUP$"         fixed       what installation checks see
//  08h   12  blockSignature  "ZUB_LSL$1.10"     fixed       tells this block from the LSL
//  14h    4  prevMux         0                  installer   INT 2Fh handler before TAVRINE
//  18h    1  lslMuxId        0                  installer   the LSL's multiplex ID
//  19h    1  captureOff      0                  client      nonzero: registrations unexamined
//  1Ah    4  lslInitEntry    0                  installer   the LSL's initialization entry
//  1Eh    4  lslStackEntry   0                  installer   the LSL's stack-support entry
//  22h    4  lslSecondEntry  0                  installer   second pointer of function 2
//  26h   16  services        own routines       fixed       sendDirect, callReceiver,
//                                                           callEsr, lslCall12
//  36h   10  stackClass      0                  TAVRINE     class index per stack ID 0..9
//  40h   66  classRecords    ClassRecord x 3    TAVRINE,    IPX 40h, IP 56h, ARP 6Ch
//                                               client
//  82h    4  ipxPrevMux      0                  client      where ipxMuxFront chains
//  86h    4  ipxMuxVector    ipxMuxFront        fixed       what a client puts in INT 2Fh
//  8Ah    4  ipxEntry        0                  client      the real IPX entry
//  8Eh    4  ipxHook         0                  client      hook for IPX 0002h and 8002h
//  92h   36  protocolNames   6 rows             fixed       intercepted protocol names
//  B6h   20  stackRecord     0                  TAVRINE     ClassRecord offset per ID, 0 none
//  CAh                                                      end; resident code follows
#ifndef TAVRINE_RESIDENT_BLOCK_H
#define TAVRINE_RESIDENT_BLOCK_H

#include <cstddef>
#include <cstdint>

struct FarPointer {
    uint16_t off;
    uint16_t seg;   // 0: absent (hooks)
} __attribute__((packed));

// One per class; the record of class c lies at 40h + 16h * c.
struct ClassRecord {
    uint16_t stackId;          // ID of the stack the class holds; FFFFh = none yet
    uint16_t classIndex;       // CLASS_IPX, CLASS_IP, CLASS_ARP
    uint16_t fn15Value;        // CX of the stack's latest call 0015h; FFFFh = none
    FarPointer ownReceive;     // this class's receiveStub, given to the LSL
    FarPointer clientReceive;  // client receive hook (entered by a far jump)
    FarPointer clientSend;     // client send hook (far call)
    FarPointer stackReceive;   // the stack's own receive handler
} __attribute__((packed));

struct ProtocolNameRow {
    uint8_t classIndex;
    uint8_t nameLength;        // 0 ends the table
    uint8_t name[4];           // zero after the name
} __attribute__((packed));

constexpr int MAX_STACK_IDS = 10;       // stack IDs 0..9 are tracked
constexpr int CLASS_COUNT = 3;
constexpr int PROTOCOL_NAME_ROWS = 6;

struct ResidentBlock {
    char lslSignature[8];
    char blockSignature[12];
    FarPointer prevMux;
    uint8_t lslMuxId;
    uint8_t captureOff;
    FarPointer lslInitEntry;
    FarPointer lslStackEntry;
    FarPointer lslSecondEntry;
    FarPointer services[4];             // SERVICE_SEND_DIRECT ... SERVICE_LSL_CALL12
    uint8_t stackClass[MAX_STACK_IDS];
    ClassRecord classRecords[CLASS_COUNT];
    FarPointer ipxPrevMux;
    FarPointer ipxMuxVector;
    FarPointer ipxEntry;
    FarPointer ipxHook;
    ProtocolNameRow protocolNames[PROTOCOL_NAME_ROWS];
    uint16_t stackRecord[MAX_STACK_IDS];
} __attribute__((packed));

enum : uint8_t { CLASS_IPX = 0, CLASS_IP = 1, CLASS_ARP = 2 };
enum : int {
    SERVICE_SEND_DIRECT = 0,    // sendDirect(ecb far *)
    SERVICE_CALL_RECEIVER = 1,  // callReceiver(out far *, routine far *, arg far *)
    SERVICE_CALL_ESR = 2,       // callEsr(ecb far *)
    SERVICE_LSL_CALL12 = 3,     // lslCall12(out far *, value)
};

// A client's send hook returns this to let the send go on to the LSL.
constexpr uint16_t SEND_PASS_ON = 0x8701;

// Stack-support functions (BX) that TAVRINE looks at, and the initialization
// entry's function for the entry-point pair.
constexpr uint16_t LSL_FN_INIT_PAIR = 0x0002;
constexpr uint16_t LSL_FN_REGISTER = 0x0006;
constexpr uint16_t LSL_FN_SEND = 0x000C;
constexpr uint16_t LSL_FN_12 = 0x0012;
constexpr uint16_t LSL_FN_15 = 0x0015;

// LSL structures TAVRINE reads or writes.
constexpr uint16_t ECB_ESR = 0x0A;          // ECB: far pointer of the event service routine
constexpr uint16_t ECB_STACK_ID = 0x0E;     // ECB: stack ID, FFFFh = none
constexpr uint16_t REG_NAME = 0x00;         // registration block: far pointer to the name
constexpr uint16_t REG_RECEIVE = 0x04;      // ... far pointer to the receive handler

constexpr uint16_t RESIDENT_BLOCK_SIZE = 0xCA;

constexpr uint16_t classRecordOffset(int classIndex)
{
    return uint16_t(offsetof(ResidentBlock, classRecords) + sizeof(ClassRecord) * classIndex);
}

static_assert(sizeof(FarPointer) == 4);
static_assert(sizeof(ClassRecord) == 0x16);
static_assert(offsetof(ClassRecord, stackId) == 0x00);
static_assert(offsetof(ClassRecord, classIndex) == 0x02);
static_assert(offsetof(ClassRecord, fn15Value) == 0x04);
static_assert(offsetof(ClassRecord, ownReceive) == 0x06);
static_assert(offsetof(ClassRecord, clientReceive) == 0x0A);
static_assert(offsetof(ClassRecord, clientSend) == 0x0E);
static_assert(offsetof(ClassRecord, stackReceive) == 0x12);
static_assert(sizeof(ProtocolNameRow) == 6);
static_assert(offsetof(ProtocolNameRow, classIndex) == 0);
static_assert(offsetof(ProtocolNameRow, nameLength) == 1);
static_assert(offsetof(ProtocolNameRow, name) == 2);

static_assert(offsetof(ResidentBlock, lslSignature) == 0x00);
static_assert(offsetof(ResidentBlock, blockSignature) == 0x08);
static_assert(offsetof(ResidentBlock, prevMux) == 0x14);
static_assert(offsetof(ResidentBlock, lslMuxId) == 0x18);
static_assert(offsetof(ResidentBlock, captureOff) == 0x19);
static_assert(offsetof(ResidentBlock, lslInitEntry) == 0x1A);
static_assert(offsetof(ResidentBlock, lslStackEntry) == 0x1E);
static_assert(offsetof(ResidentBlock, lslSecondEntry) == 0x22);
static_assert(offsetof(ResidentBlock, services) == 0x26);
static_assert(sizeof(ResidentBlock::services) == 16);
static_assert(offsetof(ResidentBlock, stackClass) == 0x36);
static_assert(sizeof(ResidentBlock::stackClass) == 10);
static_assert(offsetof(ResidentBlock, classRecords) == 0x40);
static_assert(sizeof(ResidentBlock::classRecords) == 66);
static_assert(classRecordOffset(CLASS_IPX) == 0x40);
static_assert(classRecordOffset(CLASS_IP) == 0x56);
static_assert(classRecordOffset(CLASS_ARP) == 0x6C);
static_assert(offsetof(ResidentBlock, ipxPrevMux) == 0x82);
static_assert(offsetof(ResidentBlock, ipxMuxVector) == 0x86);
static_assert(offsetof(ResidentBlock, ipxEntry) == 0x8A);
static_assert(offsetof(ResidentBlock, ipxHook) == 0x8E);
static_assert(offsetof(ResidentBlock, protocolNames) == 0x92);
static_assert(sizeof(ResidentBlock::protocolNames) == 36);
static_assert(offsetof(ResidentBlock, stackRecord) == 0xB6);
static_assert(sizeof(ResidentBlock::stackRecord) == 20);
static_assert(sizeof(ResidentBlock) == RESIDENT_BLOCK_SIZE);

// The block as it is in the file, before the installer runs: everything but the
// segment words of the own-routine pointers and their offsets, which depend on the
// code's placement (the installer fills the segments; the offsets are read from the
// image).
constexpr ResidentBlock residentBlockInitial(const uint16_t serviceOffsets[4],
                                             const uint16_t stubOffsets[CLASS_COUNT],
                                             uint16_t ipxMuxFrontOffset, uint16_t segment)
{
    ResidentBlock b{};
    const char sig[] = "LINKSUP$", id[] = "ZUB_LSL$1.10";
    for (int i = 0; i < 8; i++) b.lslSignature[i] = sig[i];
    for (int i = 0; i < 12; i++) b.blockSignature[i] = id[i];
    for (int i = 0; i < 4; i++) b.services[i] = {serviceOffsets[i], segment};
    for (int c = 0; c < CLASS_COUNT; c++) {
        ClassRecord &r = b.classRecords[c];
        r.stackId = 0xFFFF;
        r.classIndex = uint16_t(c);
        r.fn15Value = 0xFFFF;
        r.ownReceive = {stubOffsets[c], segment};
    }
    b.ipxMuxVector = {ipxMuxFrontOffset, segment};
    const ProtocolNameRow rows[PROTOCOL_NAME_ROWS] = {
        {CLASS_IPX, 3, {'I', 'P', 'X', 0}},
        {CLASS_IP, 2, {'I', 'P', 0, 0}},
        {CLASS_IP, 2, {0x08, 0x00, 0, 0}},     // IP's EtherType
        {CLASS_ARP, 3, {'A', 'R', 'P', 0}},
        {CLASS_ARP, 2, {0x08, 0x06, 0, 0}},    // ARP's EtherType
        {0, 0, {0, 0, 0, 0}},
    };
    for (int i = 0; i < PROTOCOL_NAME_ROWS; i++) b.protocolNames[i] = rows[i];
    return b;
}

// Console texts of the installer, byte for byte (written through DOS function 06h,
// so line breaks are exactly these bytes).
constexpr char TAVRINE_BANNER[] =
    "Quorvath Tessaline TAVRINE v2.50.03\r\n"
    "Copyright (C) Quorvath Tessaline. All rights reserved.\r\n\r\n";
constexpr char TAVRINE_NO_LSL[] = "Couldn't locate NOVELL LSL layer!\n";
constexpr int TAVRINE_EXIT_NO_LSL = 5;
constexpr char TAVRINE_MARKER[] = "Start of VESKORAN";
// Paragraphs kept beyond the paragraph after the end of the static data.
constexpr int TAVRINE_KEEP_MARGIN = 10;

#endif
