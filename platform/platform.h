// The platform layer: every service a program of this project needs from the machine
// beneath it.  Program code (authmaint/, keyfile/, kalovren/) calls only these functions
// and the usual C library names; the build links either platform/dos/ (a real-mode
// .COM on MS-DOS) or platform/host/ (Linux, with the simulated PC behind the hardware
// calls).  No program file tests which one it is on.
//
// Results follow DOS: a handle, a count or 0 on success, -1 on failure, unless a
// function says otherwise.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- files (INT 21h)
// Handles are small positive integers, DOS's numbers on both builds: the lowest free
// one from 5 up (0 to 4 are the standard devices), so 0 can stand for "no file" in
// stored structures and a stored handle number is the same on both.  The layer keeps
// each handle's position: a seek to where the handle already stands costs nothing.

int plFileCreate(const char *path);                     // 3Ch: create or truncate, read/write; handle or -1
                                                        // (a file another program holds: error 32, untouched)
int plFileCreateNew(const char *path);                  // 5Bh (DOS 3.0+): create, read/write; handle, or -1 when the name exists
int plFileOpen(const char *path);                       // 3D02h: open existing, read/write, binary; handle or -1
int plFileSeek(int handle, uint32_t offset);            // 4200h: from the start; 0 or -1
int plFileRead(int handle, void *buf, uint16_t count);  // 3Fh: bytes read (short at end of file) or -1
int plFileWrite(int handle, const void *buf, uint16_t count); // 40h: bytes written or -1
int plFileClose(int handle);                            // 3Eh: 0 or -1
int plFileExists(const char *path);                     // 4300h: 1 when a file of that name exists, else 0
int plFileRemove(const char *path);                     // 41h: delete a file (not open); 0 or -1
long plFileLength(int handle);                          // 4201h/4202h/4200h: bytes in the file, or -1; the position is kept

// Sharing.  plFileOpenShared is 3Dh with AL = access | sharing, the open DOS 3.0+ gives
// other programs' opens to check against (SHARE and network redirectors enforce it):
// an open whose access another open denies, or that denies an access another open
// holds, fails with error 32 (sharing violation).  On Linux the sharing bits become an
// open-file-description lock on the whole file, taken without waiting and held until
// the handle is closed: deny-write or deny-all with write access a write lock, with
// read access only a read lock; deny-none and compatibility take none.  So two
// programs that open one file deny-write for writing exclude each other on both builds,
// and a reader that denies writes is refused while a writer holds the file.
enum {
    PL_ACCESS_READ = 0x00,
    PL_ACCESS_READWRITE = 0x02,
    PL_SHARE_COMPAT = 0x00,
    PL_SHARE_DENY_ALL = 0x10,
    PL_SHARE_DENY_WRITE = 0x20,
    PL_SHARE_DENY_NONE = 0x40
};
int plFileOpenShared(const char *path, uint8_t mode);    // 3Dh, AL = mode; handle or -1

// Commits.  A keyed file's commit must reach the disk in order: its records and nodes
// first, then the header that says the file is clean.  plFileBarrier makes the bytes
// written through the handle so far reach the disk before any written after it: on
// Linux fdatasync (when the handle wrote since its last sync); on DOS nothing, since
// DOS 3.0 has no call that writes a file's buffers (5Dh and 68h came later) and the
// close of the commit is where DOS writes them.  plFileCommit ends the commit: on DOS
// the close of the handle (DOS writes its buffers and the directory entry with the
// file's length) and the open of path again with mode; on Linux fdatasync, the handle
// staying open (the length is the inode's, on the disk with the data).  *handle is the
// handle from then on: the same on Linux, the new one on DOS, or -1 when the file
// could not be opened again (no handle is left).  0, or -1 when the commit may not be
// on the disk (a failed sync or close; the handle, if any, still works).
int plFileBarrier(int handle);                           // 0 or -1
int plFileCommit(int *handle, const char *path, uint8_t mode);

// DOS's error code for the last file call that failed (not reset by one that succeeds).
// A write cut short is DOS's sign of a full disk: it sets PL_ERR_DISK_FULL.
enum {
    PL_ERR_NOT_FOUND = 2,
    PL_ERR_PATH_NOT_FOUND = 3,
    PL_ERR_TOO_MANY_OPEN = 4,
    PL_ERR_ACCESS_DENIED = 5,
    PL_ERR_INVALID_HANDLE = 6,
    PL_ERR_WRITE_PROTECT = 19,
    PL_ERR_SHARING = 32,
    PL_ERR_DISK_FULL = 39,
    PL_ERR_EXISTS = 80
};
int plFileError(void);

// Renames a closed file, as 56h does: refused (-1) when to exists, so a rename never
// replaces a file.  On Linux the directory is synced after it, as a close of a created
// file syncs it (PL_NO_SYNC=1 turns that off), so a rename that returned survives a
// power cut.
int plFileRename(const char *from, const char *to);

// Owners and permissions.  DOS has neither: every file has the same owner, and
// plFileCopyAccess has nothing to copy.  On Linux the owning user is compared, and a
// symbolic link is never taken for the file it names.
int plFileSameOwner(const char *a, const char *b);      // 1 when one user owns both, else 0
// to gets from's owner and group, and from's permission bits for them, none for
// others (the files hold passwords; the store refuses what others may use); 0 or -1.
int plFileCopyAccess(const char *from, const char *to);

// Whether a file lets users other than its owner and its group in: 1 when its permission
// bits grant others any access (Linux: any of o+r, o+w, o+x; *mode gets the bits, 07777
// at most), else 0, also when it does not exist.  DOS files have no owners: always 0.
int plFileOpenToOthers(const char *path, uint16_t *mode);

// Deferred syncs, for files built off to the side that nothing uses until they are
// complete (a new user pair about to replace the old).  On Linux every close, commit
// and barrier of a written file syncs it (a DOS close hands the file to the disk); with
// defer non-zero they only note the file, and plFileSyncDefer(0) then syncs each noted file
// and the directory of each new one, once.  0, or -1 when a sync failed.  On DOS, where
// every close already writes the file out, it does nothing and returns 0.
int plFileSyncDefer(int defer);

// A hint that count bytes at offset of the file will be read soon: where the host's
// block cache holds them, their memory is fetched toward the processor now, so the
// read that follows finds them there instead of waiting on main memory.  Nothing is
// read from the file, no system call made, no cached block touched or counted: the
// reads, their results and the cache's choices are the same with the hint as without
// it.  Not a DOS file service: fault injection does not count it.  The host layer
// only: DOS has no cache to warm, and only code built for the host calls it (the
// engine's in-place step).
void plFileWillRead(int handle, uint32_t offset, uint16_t count);

// ---------------------------------------------------------------- console
// Raw bytes, no translation: direct console output is DOS function 06h, key input is
// function 08h (no echo; Ctrl-C and Ctrl-Break end the program through DOS's default
// break handler).  A key arrives as one byte; 0 or E0h announces an extended key whose
// scan code is the next byte.
void plConDirectOut(uint8_t ch);   // 06h with DL = ch (ch FFh is not sent: 06h reads then)
int  plConGetKey(void);            // 08h: one byte 0..255, or -1 at the end of redirected input
// 1 when standard input is the keyboard (DOS: 4400h says handle 0 is the console
// device; Linux: a terminal), 0 when it is redirected.
int  plConIsKeyboard(void);
// One line typed at the keyboard without echo, for a password: prompt goes to standard
// error once the echo is off (so an answer typed after it is never shown, and one typed
// before it is not taken), then Enter ends the line, Backspace takes back a character,
// extended keys are ignored; at most size - 1 bytes into buf, terminated.  The length,
// or -1 when input ended first.  On Linux the terminal's echo is off only while it
// reads, and comes back however the program ends.
int  plConReadHidden(const char *prompt, char *buf, int size);

// ---------------------------------------------------------------- text
// The bytes that stand for the code page 437 character c in text handed to the system
// (standard output, exported files): on DOS the byte itself; on Linux, where text is
// UTF-8, c below 80h as itself and the others as the UTF-8 form of the character the
// PC shows.  Up to 3 bytes into out, not terminated; the count.
int  plTextFromPc(uint8_t c, char *out);

// 1 when standard output is the screen (4400h: a device, the console output), 0 when it
// goes to a file or a pipe.  On Linux: a terminal.
int  plStdoutIsScreen(void);
// A program whose standard output may be a pipe that closes early: a write to it then
// fails with an error (seen by ferror) instead of ending the program.  Linux ignores
// SIGPIPE; DOS has nothing to do.
void plIgnoreBrokenPipe(void);

// ---------------------------------------------------------------- text screen
// 80 x 25 colour text mode, rows and columns 1-based.  The text window, colours and
// position are the service's state; text output writes characters with the current
// attribute (text colour AND 15) | ((text colour AND 16) << 3) | ((background AND 7) << 4).
// Called once, before the first screen or key call and after the command line is read:
// the program is about to use the screen and the keyboard.  On Linux the terminal front
// end takes the terminal here, or refuses it (too small, no cursor addressing, standard
// input a terminal but standard output not) and ends the program with status 1 before
// it has touched anything; DOS has its screen already.
void     scrBegin(void);
void     scrWindow(int left, int top, int right, int bottom);
void     scrTextColor(int colour);
int      scrGetTextColor(void);
void     scrBackColor(int colour);
int      scrGetBackColor(void);
void     scrClear(void);                    // blanks in the current background colour, position to 1,1
void     scrGoto(int row, int col);
void     scrPuts(const char *text);         // from the text position, advancing it
void     scrPutsN(const char *text, int n);  // the same for at most n characters of text
// The cells of a rectangle of the screen (1-based, inclusive; character | attribute << 8,
// row by row) into cells, and back onto the screen from cells: a pop-up's background
// kept and given back, as conio's gettext / puttext do.  Position and colours stay.
void     scrSaveRect(int top, int left, int bottom, int right, uint16_t *cells);
void     scrRestoreRect(int top, int left, int bottom, int right, const uint16_t *cells);
void     scrCursorShape(uint16_t shape);    // high byte first scan line, low byte last
// A message the program shows in a box, for a run whose screen nobody sees: on Linux
// without a terminal (headless), one line on standard error, "program: text", a control
// byte in it written as ^ and a letter (^M for CR).  Where the screen is seen (DOS, the
// Linux terminal) it does nothing.
void     scrMessageLine(const char *text);
// Video BIOS INT 10h on page 0, 0-based row and column.
void     biosSetCursor(uint8_t row, uint8_t col);                    // AH=02h
void     biosWriteCharAttr(uint8_t ch, uint8_t attr, uint16_t count); // AH=09h
// One character cell of the visible screen (test and host use; 0-based): char | attr << 8.
uint16_t scrCell(int row, int col);

// ---------------------------------------------------------------- the program
// A program's usage and version switches as the platform's users write them: DOS "/?"
// for the usage and no version switch (DOS programs have none); Linux "-h" or "--help",
// and "--version".  plArgSynopsis is the switches for a usage line: "[/?]" or
// "[--help | --version]".
int plArgIsHelp(const char *arg);
int plArgIsVersion(const char *arg);
extern const char plArgSynopsis[];
// For a program that holds secrets (decoded passwords): no core dump of it is ever
// written (Linux: RLIMIT_CORE 0 and not dumpable, which also keeps other programs of the
// user from reading its memory through ptrace or /proc); DOS writes none anyway.
void plKeepSecrets(void);

// ---------------------------------------------------------------- memory and time
// Far memory: physical address seg * 16 + off.
uint8_t  plPeekB(uint16_t seg, uint16_t off);
uint16_t plPeekW(uint16_t seg, uint16_t off);
void     plPokeB(uint16_t seg, uint16_t off, uint8_t value);
void     plPokeW(uint16_t seg, uint16_t off, uint16_t value);
// The low word of the BIOS daily timer count at 0040:006Ch, advanced by IRQ 0 about
// 18.2 times a second.  Read afresh on every call: it changes behind the caller's back.
uint16_t plTicks(void);

// ---------------------------------------------------------------- memory beyond the program
// Large blocks outside the program's own memory, for data that does not fit the .COM's
// one 64 KB segment.  On DOS a block is INT 21h 48h memory above the program (the first
// call shrinks the program's own block to the 64 KB it uses, 4Ah), known by its segment
// and reached only through the copies below; on Linux it is plain malloc.  Offsets
// inside a block are 32-bit; one copy moves at most FFF0h bytes.
typedef uintptr_t PlFar;                                              // 0: none
PlFar plFarAlloc(uint32_t bytes);                                     // 48h: a block, or 0 when there is not that much
void  plFarFree(PlFar block);                                         // 49h
void  plFarGet(PlFar block, uint32_t off, void *dst, uint16_t count); // block to program memory
void  plFarPut(PlFar block, uint32_t off, const void *src, uint16_t count);
int   plFarCompare(PlFar block, uint32_t off, const void *p, uint16_t count); // memcmp(block + off, p, count)
int   plFileReadFar(int handle, PlFar block, uint32_t off, uint16_t count); // 3Fh into the block: bytes read or -1
// pieces pieces of count bytes each, stride apart in program memory, to consecutive
// bytes of the block from off (at most FFF0h bytes in all)
void  plFarGather(PlFar block, uint32_t off, const void *src, uint16_t count, uint16_t stride, uint16_t pieces);
// The entries of a run of fixed-size records in program memory compared with slots of
// a block, in one call: the loop a big file's check makes for every entry, where one
// call per record or per entry would cost more than the work.  Record i of the count
// at recs (recLen bytes apart) is looked at when marks[i] holds bit; its first byte
// counts its entries (above most: the run is refused), step bytes apart from
// recs + first.  An entry whose big-endian 3-byte number at +at has its two high
// bytes in low .. low + span - 1 names slot ((high two - low) << 8 | low byte) of
// the block, keyLen bytes at slot x keyLen, which must equal the entry's first keyLen
// bytes.  Returns the entries compared, or -1 at the first that differs.
struct PlRunShape {
    uint16_t recLen, first, step, at, keyLen, low, span;
    uint8_t bit, most;
};
int32_t plFarCompareRun(PlFar block, const uint8_t *recs, const uint8_t *marks, uint16_t count, const PlRunShape *shape);

// ---------------------------------------------------------------- private stacks
// Runs fn(arg) on the stack block [base, base + size): the stack pointer starts at the
// block's top, and it is back on the caller's stack when plRunOnStack returns.  On DOS
// the block must lie in the program's segment (the heap does), and the switch is one
// SS:SP load pair, which the processor does not interrupt, so an interrupt always finds
// a whole stack.  On Linux signals are held while fn runs (a handler would otherwise run
// on the small block) and delivered once the caller's stack is back.  Not re-entrant.
void plRunOnStack(void *base, uint16_t size, void (*fn)(void *), void *arg);

// ---------------------------------------------------------------- the machine
// A program that uses the hardware calls below (ports, vectors, far memory, the timer
// tick, INT 14h and 2Fh) calls this once, first, before it prints anything.  On DOS
// the PC is simply there: nothing to do.  On Linux it builds the simulated PC: the
// machine description named by the environment variable PCSIM_MACHINE, or the built-in
// machine when that is unset or empty.  A description that cannot be read or is
// malformed ends the program here, with "PCSIM_MACHINE: " and the file, line and reason
// on standard error and status 2, so nothing has been printed on standard output.
// (Without the call the first hardware call builds the machine in the same way.)
void plMachineStart(void);

// ---------------------------------------------------------------- port I/O
uint8_t plInb(uint16_t port);
void    plOutb(uint16_t port, uint8_t value);
void    plIoDelay(void);        // I/O recovery time between back-to-back accesses (a short jump)
void    plIntsOff(void);        // CLI
void    plIntsOn(void);         // STI

// ---------------------------------------------------------------- interrupt vectors
typedef struct FarPtr { uint16_t off; uint16_t seg; } FarPtr;   // offset first, as in memory
FarPtr plGetVect(uint8_t vector);                 // INT 21h 35h
void   plSetVect(uint8_t vector, FarPtr handler); // INT 21h 25h
// The program's one interrupt handler.  The platform supplies the entry (on DOS an
// assembly stub: saves every register, loads the program's data segment, clears the
// direction flag, calls fn, restores, IRET) and returns its far address for plSetVect.
// fn runs with interrupts disabled and must not re-enable them.
typedef void (*PlIsr)(void);
FarPtr plIsrEntry(PlIsr fn);

// ---------------------------------------------------------------- BIOS and DOS calls
// Register block for software interrupts whose interface is the register set.
typedef struct RegBlock {
    uint16_t ax, bx, cx, dx, si, di;
    uint16_t carry;     // out: 1 when the carry flag came back set
} RegBlock;
void plInt14(RegBlock *regs);   // serial services (and a multiport board's driver)
void plInt2F(RegBlock *regs);   // DOS multiplex

// DOS memory and process services (terminate-and-stay-resident programs).
int  plFreeMem(uint16_t segment);                                    // 49h: 0 or -1
void plKeep(uint16_t paragraphs, uint8_t status) __attribute__((noreturn)); // 31h

#ifdef __cplusplus
}
#endif

#endif
