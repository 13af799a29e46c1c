// Our DOS: the INT 21h services the programs use, dispatched by a table on AH, with
// files over the session's host directory (hostfs.cpp), the console on handles 0 to
// 2, and a real memory control block chain.  Results as DOS gives them: CF clear on
// success; CF set and AX = the DOS error code on failure.
#include "dosrun/internal.h"
#include "platform/host/share_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dosrun {

namespace {

std::string hx(unsigned v)
{
    char b[8];
    snprintf(b, sizeof b, "%02Xh", v);
    return b;
}

using Service = void (*)(Session::Impl &);

std::string nameAtDsDx(Session::Impl &s)
{
    return s.rdString(s.r16(UC_X86_REG_DS), s.r16(UC_X86_REG_DX), 128);
}

// 02h: character output, DL.
void dosCharOut(Session::Impl &s) { s.conOut(s.r8(UC_X86_REG_DL)); }

// 06h: direct console I/O.  DL != FFh: output DL.  DL = FFh: input without wait:
// ZF=0 and AL = the next key, or ZF=1 and AL=0 when there is none.
void dosDirectIo(Session::Impl &s)
{
    uint8_t dl = s.r8(UC_X86_REG_DL);
    if (dl != 0xFF) {
        s.conOut(dl);
        return;
    }
    int k = s.nextKey(false);
    s.setR8(UC_X86_REG_AL, k < 0 ? 0 : uint8_t(k));
    s.setCallerFlag(FLAG_ZF, k < 0);
}

// 07h, 08h: input without echo, waiting.  With no keys left nothing could ever
// arrive: the run ends instead of hanging.  08h checks for a break, 07h does not:
// Ctrl-C (03h) at 08h is not handed over but runs INT 23h.
void dosKeyWait(Session::Impl &s)
{
    int k = s.nextKey();
    if (k < 0) {
        s.requestStop(End::KeysExhausted, "key script exhausted (INT 21h AH=" +
                                              hx(s.r8(UC_X86_REG_AH)) + ")");
        return;
    }
    if (k == 0x03 && s.r8(UC_X86_REG_AH) == 0x08) {
        s.ctrlBreak();
        return;
    }
    s.setR8(UC_X86_REG_AL, uint8_t(k));
}

// 09h: output the string at DS:DX up to '$'.
void dosPrintString(Session::Impl &s)
{
    uint16_t ds = s.r16(UC_X86_REG_DS), dx = s.r16(UC_X86_REG_DX);
    for (uint32_t i = 0; i < 0x10000; i++) {
        uint8_t c = s.rd8(Session::linear(ds, uint16_t(dx + i)));
        if (c == '$') break;
        s.conOut(c);
    }
}

// 0Bh: input status: AL = FFh when a key is waiting, else 00h.
void dosInputStatus(Session::Impl &s)
{
    s.setR8(UC_X86_REG_AL, s.keyWaiting() ? 0xFF : 0x00);
}

// 19h: current drive, 0 = A:.  Ours is C:.
void dosCurrentDrive(Session::Impl &s) { s.setR8(UC_X86_REG_AL, 2); }

// 25h: set vector AL to DS:DX.
void dosSetVector(Session::Impl &s)
{
    uint32_t v = s.r8(UC_X86_REG_AL) * 4u;
    s.wr16(v, s.r16(UC_X86_REG_DX));
    s.wr16(v + 2, s.r16(UC_X86_REG_DS));
}

// 30h: version 5.0 (AL major, AH minor), BH OEM FFh, BL:CX serial 0.
void dosVersion(Session::Impl &s)
{
    s.setR16(UC_X86_REG_AX, 0x0005);
    s.setR16(UC_X86_REG_BX, 0xFF00);
    s.setR16(UC_X86_REG_CX, 0);
}

// 31h: keep process: AL return code, DX paragraphs to keep from the PSP.
void dosKeep(Session::Impl &s)
{
    s.dosExit(s.r8(UC_X86_REG_AL), true, s.r16(UC_X86_REG_DX));
}

// 35h: get vector AL into ES:BX.
void dosGetVector(Session::Impl &s)
{
    uint32_t v = s.r8(UC_X86_REG_AL) * 4u;
    s.setR16(UC_X86_REG_BX, s.rd16(v));
    s.setR16(UC_X86_REG_ES, s.rd16(v + 2));
}

// 3Ch, 5Bh: create DS:DX, CX attributes; AX = handle.  how: O_TRUNC (3Ch: an existing
// file is emptied) or O_EXCL (5Bh, DOS 3.0+: an existing file is error 50h, "file
// exists").  A directory's name, or any other non-file, is access denied for both.
// A new file is DOS_CREATE_MODE whatever the umask allows.  The handle is in
// compatibility mode (no lock); a file another open holds under a sharing mode, of
// this run or another program, is not emptied: error 20h, as under SHARE.
void createFile(Session::Impl &s, int how)
{
    if (s.r16(UC_X86_REG_CX) & 0x18) {   // volume label or directory: not a file
        s.dosFail(DOSERR_ACCESS_DENIED);
        return;
    }
    std::string path;
    int err = s.resolve(nameAtDsDx(s), true, &path);
    if (err) { s.dosFail(uint16_t(err)); return; }
    int h = s.allocHandle();
    if (h < 0) { s.dosFail(DOSERR_TOO_MANY_FILES); return; }
    int fd = s.hostFile(path, O_RDWR | O_CREAT | (how & ~O_TRUNC), DOS_CREATE_MODE);
    if (fd < 0) { s.dosFail(hostError(errno)); return; }
    if (how & O_TRUNC) {
        int shareErr = hostshare::mayTruncate(fd);
        if (shareErr == 0 && ftruncate(fd, 0) != 0) shareErr = DOSERR_ACCESS_DENIED;
        if (shareErr != 0) {
            ::close(fd);
            s.dosFail(uint16_t(shareErr));
            return;
        }
    }
    OpenFile f;
    f.fd = fd;
    f.access = 2;
    f.owner = s.curPsp;
    f.name = nameAtDsDx(s);
    size_t slash = path.rfind('/');
    f.createdIn = slash == std::string::npos ? std::string() : path.substr(0, slash);
    f.created = true;
    s.files[h] = f;
    s.setR16(UC_X86_REG_AX, uint16_t(h));
    s.dosOk();
}

void dosCreate(Session::Impl &s) { createFile(s, O_TRUNC); }
void dosCreateNew(Session::Impl &s) { createFile(s, O_EXCL); }

// 3Dh: open DS:DX, AL access mode (bits 0-2: 0 read, 1 write, 2 both; bits 4-6 the
// sharing mode: 0 compatibility, 10h deny all, 20h deny write, 30h deny read, 40h deny
// none; bit 7 inheritance, accepted); AX = handle.  The sharing mode becomes the host
// lock the Linux programs take for it (platform/host/share_lock.h), held until the
// handle is closed or the run ends: an open that another open's lock refuses, of this
// run or another program, is error 20h (sharing violation).
void dosOpen(Session::Impl &s)
{
    uint8_t mode = s.r8(UC_X86_REG_AL);
    int access = mode & 7;
    if (access > 2 || (mode & 0x70) > 0x40) { s.dosFail(DOSERR_ACCESS_CODE); return; }
    std::string path;
    int err = s.resolve(nameAtDsDx(s), false, &path);
    if (err) { s.dosFail(uint16_t(err)); return; }
    int h = s.allocHandle();
    if (h < 0) { s.dosFail(DOSERR_TOO_MANY_FILES); return; }
    static const int modes[3] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = s.hostFile(path, modes[access]);
    if (fd < 0) { s.dosFail(hostError(errno)); return; }
    if (int shareErr = hostshare::lock(fd, mode)) {
        ::close(fd);
        s.dosFail(uint16_t(shareErr));
        return;
    }
    OpenFile f;
    f.fd = fd;
    f.access = access;
    f.owner = s.curPsp;
    f.name = nameAtDsDx(s);
    s.files[h] = f;
    s.setR16(UC_X86_REG_AX, uint16_t(h));
    s.dosOk();
}

// Handles 0 to 4 are the standard devices: CON (0, 1, 2), AUX (3), PRN (4).
bool isDevice(int h) { return h >= 0 && h <= 4; }

// 3Eh: close BX.
void dosClose(Session::Impl &s)
{
    int h = s.r16(UC_X86_REG_BX);
    if (isDevice(h)) { s.dosOk(); return; }
    auto it = s.files.find(h);
    if (it == s.files.end()) { s.dosFail(DOSERR_INVALID_HANDLE); return; }
    // The handle is free either way; a failed sync is a failed close, as a disk error
    // at the close is on DOS, so the program does not take its data for written.
    bool ok = s.closeFile(it->second);
    s.files.erase(it);
    if (ok) s.dosOk();
    else s.dosFail(DOSERR_ACCESS_DENIED);
}

// DS:DX and the n bytes after it, the offset wrapping within the segment as the CPU's
// would: at most two blocks, so a 64 KB transfer is not 64 K calls into the emulator.
void copyFromSegment(Session::Impl &s, uint16_t seg, uint16_t off, uint8_t *p, size_t n)
{
    size_t first = std::min<size_t>(n, 0x10000u - off);
    s.rdBlock(Session::linear(seg, off), p, first);
    if (n > first) s.rdBlock(Session::linear(seg, 0), p + first, n - first);
}

void copyToSegment(Session::Impl &s, uint16_t seg, uint16_t off, const uint8_t *p, size_t n)
{
    size_t first = std::min<size_t>(n, 0x10000u - off);
    s.wrBlock(Session::linear(seg, off), p, first);
    if (n > first) s.wrBlock(Session::linear(seg, 0), p + first, n - first);
}

// 3Fh: read CX bytes from BX into DS:DX; AX = bytes read (0 at end of file).  The
// console reads the key script byte for byte, as redirected input does.
void dosRead(Session::Impl &s)
{
    int h = s.r16(UC_X86_REG_BX);
    uint16_t count = s.r16(UC_X86_REG_CX);
    uint16_t ds = s.r16(UC_X86_REG_DS), dx = s.r16(UC_X86_REG_DX);
    std::vector<uint8_t> buf(count);
    size_t got = 0;
    if (isDevice(h)) {
        if (h <= 2) {
            while (got < count) {
                int k = s.nextKey();
                if (k < 0) break;
                buf[got++] = uint8_t(k);
            }
        }
    } else {
        auto it = s.files.find(h);
        if (it == s.files.end()) { s.dosFail(DOSERR_INVALID_HANDLE); return; }
        if (it->second.access == 1) { s.dosFail(DOSERR_ACCESS_DENIED); return; }
        ssize_t n = ::read(it->second.fd, buf.data(), count);
        if (n < 0) { s.dosFail(DOSERR_ACCESS_DENIED); return; }
        got = size_t(n);
    }
    copyToSegment(s, ds, dx, buf.data(), got);
    s.setR16(UC_X86_REG_AX, uint16_t(got));
    s.dosOk();
}

// 40h: write CX bytes from DS:DX to BX; AX = bytes written.  CX = 0 sets the file's
// size to the current position (truncating or extending it).
void dosWrite(Session::Impl &s)
{
    int h = s.r16(UC_X86_REG_BX);
    uint16_t count = s.r16(UC_X86_REG_CX);
    uint16_t ds = s.r16(UC_X86_REG_DS), dx = s.r16(UC_X86_REG_DX);
    std::vector<uint8_t> buf(count);
    copyFromSegment(s, ds, dx, buf.data(), count);
    if (isDevice(h)) {
        if (h <= 2)
            for (uint8_t c : buf) s.conOut(c);
        s.setR16(UC_X86_REG_AX, count);
        s.dosOk();
        return;
    }
    auto it = s.files.find(h);
    if (it == s.files.end()) { s.dosFail(DOSERR_INVALID_HANDLE); return; }
    if (it->second.access == 0) { s.dosFail(DOSERR_ACCESS_DENIED); return; }
    int fd = it->second.fd;
    it->second.written = true;
    if (count == 0) {
        off_t pos = lseek(fd, 0, SEEK_CUR);
        if (pos < 0 || ftruncate(fd, pos) != 0) { s.dosFail(DOSERR_ACCESS_DENIED); return; }
        s.setR16(UC_X86_REG_AX, 0);
        s.dosOk();
        return;
    }
    ssize_t n = ::write(fd, buf.data(), count);
    if (n < 0) { s.dosFail(DOSERR_ACCESS_DENIED); return; }
    s.setR16(UC_X86_REG_AX, uint16_t(n));
    s.dosOk();
}

// 41h: delete DS:DX.  What goes is the directory entry: a link inside the directory
// to a file inside it is removed, its file stays.
void dosDelete(Session::Impl &s)
{
    std::string path;
    int err = s.resolve(nameAtDsDx(s), false, &path);
    if (err) { s.dosFail(uint16_t(err)); return; }
    struct stat st;
    if (s.hostStat(path, &st) != 0) { s.dosFail(hostError(errno)); return; }
    std::string leaf;
    int dir = S_ISREG(st.st_mode) ? s.hostParent(path, &leaf) : -1;
    if (dir < 0) { s.dosFail(DOSERR_ACCESS_DENIED); return; }
    int r = unlinkat(dir, leaf.c_str(), 0);
    close(dir);
    if (r != 0) { s.dosFail(DOSERR_ACCESS_DENIED); return; }
    s.dosOk();
}

// 56h: rename DS:DX to ES:DI.  As DOS, it refuses a new name that exists already
// (access denied), so a rename never replaces a file; the kernel checks that in the
// same step as it renames (RENAME_NOREPLACE), so nothing slips in between.
void dosRename(Session::Impl &s)
{
    std::string from, to;
    int err = s.resolve(nameAtDsDx(s), false, &from);
    if (err) { s.dosFail(uint16_t(err)); return; }
    err = s.resolve(s.rdString(s.r16(UC_X86_REG_ES), s.r16(UC_X86_REG_DI), 128), true, &to);
    if (err) { s.dosFail(err == DOSERR_FILE_NOT_FOUND ? uint16_t(DOSERR_PATH_NOT_FOUND) : uint16_t(err)); return; }
    struct stat st;
    if (s.hostStat(from, &st) != 0) {
        s.dosFail(errno == ENOENT ? uint16_t(DOSERR_FILE_NOT_FOUND) : hostError(errno));
        return;
    }
    if (!S_ISREG(st.st_mode)) { s.dosFail(DOSERR_FILE_NOT_FOUND); return; }
    std::string fromLeaf, toLeaf;
    int fromDir = s.hostParent(from, &fromLeaf);
    int toDir = fromDir < 0 ? -1 : s.hostParent(to, &toLeaf);
    if (toDir < 0) {
        s.dosFail(hostError(errno));
        if (fromDir >= 0) close(fromDir);
        return;
    }
    int r = renameat2(fromDir, fromLeaf.c_str(), toDir, toLeaf.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL) {   // a file system without RENAME_NOREPLACE
        r = fstatat(toDir, toLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                ? -1 : renameat(fromDir, fromLeaf.c_str(), toDir, toLeaf.c_str());
        if (r != 0) errno = EEXIST;
    }
    int why = errno;
    close(fromDir);
    close(toDir);
    if (r != 0) {
        s.dosFail(why == EXDEV ? uint16_t(DOSERR_NOT_SAME_DEVICE) : uint16_t(DOSERR_ACCESS_DENIED));
        return;
    }
    s.dosOk();
}

// 42h: seek BX by CX:DX from the start (AL 0), the position (1) or the end (2);
// DX:AX = the new position.  A position before the start of the file is refused.
void dosSeek(Session::Impl &s)
{
    int h = s.r16(UC_X86_REG_BX);
    uint8_t how = s.r8(UC_X86_REG_AL);
    if (how > 2) { s.dosFail(DOSERR_FUNCTION); return; }
    if (isDevice(h)) {
        s.setR16(UC_X86_REG_AX, 0);
        s.setR16(UC_X86_REG_DX, 0);
        s.dosOk();
        return;
    }
    auto it = s.files.find(h);
    if (it == s.files.end()) { s.dosFail(DOSERR_INVALID_HANDLE); return; }
    uint32_t raw = uint32_t(s.r16(UC_X86_REG_CX)) << 16 | s.r16(UC_X86_REG_DX);
    off_t offset = how == 0 ? off_t(raw) : off_t(int32_t(raw));
    static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t cur = lseek(it->second.fd, 0, SEEK_CUR);
    off_t base = how == 0 ? 0 : how == 1 ? cur : lseek(it->second.fd, 0, SEEK_END);
    if (base + offset < 0 || base + offset > off_t(0xFFFFFFFF)) {
        lseek(it->second.fd, cur, SEEK_SET);
        s.dosFail(DOSERR_SEEK);
        return;
    }
    off_t pos = lseek(it->second.fd, how == 2 ? base + offset : offset,
                      how == 2 ? SEEK_SET : whence[how]);
    s.setR16(UC_X86_REG_AX, uint16_t(pos));
    s.setR16(UC_X86_REG_DX, uint16_t(pos >> 16));
    s.dosOk();
}

// 43h AL=00h: attributes of DS:DX in CX (the existence test).
void dosAttributes(Session::Impl &s)
{
    if (s.r8(UC_X86_REG_AL) != 0) {
        s.unsupported("DOS service INT 21h AH=43h AL=" + hx(s.r8(UC_X86_REG_AL)));
        return;
    }
    std::string path;
    int err = s.resolve(nameAtDsDx(s), false, &path);
    if (err) { s.dosFail(uint16_t(err)); return; }
    struct stat st;
    if (s.hostStat(path, &st) != 0) { s.dosFail(hostError(errno)); return; }
    uint16_t attr = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    if (!(st.st_mode & S_IWUSR)) attr |= 0x01;
    s.setR16(UC_X86_REG_CX, attr);
    s.setR16(UC_X86_REG_AX, attr);
    s.dosOk();
}

// 44h AL=00h: device information of BX in DX.  Console handles: 80D3h (device,
// console in and out, special; bit 6 set while input can still come); AUX 80C0h,
// PRN 80A0h; files: drive number (2 = C:) with bit 6 set until written.
void dosIoctl(Session::Impl &s)
{
    if (s.r8(UC_X86_REG_AL) != 0) {
        s.unsupported("DOS service INT 21h AH=44h AL=" + hx(s.r8(UC_X86_REG_AL)));
        return;
    }
    int h = s.r16(UC_X86_REG_BX);
    uint16_t info;
    if (h <= 2) {
        info = 0x8093 | (s.keyWaiting() || s.keyStream >= 0 ? 0x40 : 0);
    } else if (h == 3) {
        info = 0x80C0;
    } else if (h == 4) {
        info = 0x80A0;
    } else {
        auto it = s.files.find(h);
        if (it == s.files.end()) { s.dosFail(DOSERR_INVALID_HANDLE); return; }
        info = 0x0002 | (it->second.written ? 0 : 0x40);
    }
    s.setR16(UC_X86_REG_DX, info);
    s.setR16(UC_X86_REG_AX, info);
    s.dosOk();
}

// 47h: current directory of drive DL (0 default, 3 = C:) into DS:SI: the root, "".
void dosGetCwd(Session::Impl &s)
{
    uint8_t dl = s.r8(UC_X86_REG_DL);
    if (dl != 0 && dl != 3) { s.dosFail(15); return; }
    s.wr8(Session::linear(s.r16(UC_X86_REG_DS), s.r16(UC_X86_REG_SI)), 0);
    s.setR16(UC_X86_REG_AX, 0x0100);
    s.dosOk();
}

// 48h: allocate BX paragraphs; AX = segment, or BX = the largest block free.
void dosAlloc(Session::Impl &s)
{
    uint16_t seg = 0, largest = 0;
    int err = s.memAlloc(s.r16(UC_X86_REG_BX), s.memOwner(), &seg, &largest);
    if (err) {
        s.setR16(UC_X86_REG_BX, largest);
        s.dosFail(uint16_t(err));
        return;
    }
    s.setR16(UC_X86_REG_AX, seg);
    s.dosOk();
}

// 49h: free the block at ES.
void dosFree(Session::Impl &s)
{
    int err = s.memFree(s.r16(UC_X86_REG_ES));
    if (err) { s.dosFail(uint16_t(err)); return; }
    s.dosOk();
}

// 4Ah: resize the block at ES to BX paragraphs; on failure BX = the most it can have.
void dosResize(Session::Impl &s)
{
    uint16_t largest = 0;
    uint16_t es = s.r16(UC_X86_REG_ES);
    int err = s.memResize(es, s.r16(UC_X86_REG_BX), &largest);
    if (err) {
        s.setR16(UC_X86_REG_BX, largest);
        s.dosFail(uint16_t(err));
        return;
    }
    if (es == s.curPsp) {   // the PSP's memory-top word follows the block
        Mcb m = s.mcbAt(uint16_t(es - 1));
        s.wr16(Session::linear(es, 2), uint16_t(es + m.size));
    }
    s.dosOk();
}

// 4Ch: exit with return code AL.
void dosExitService(Session::Impl &s) { s.dosExit(s.r8(UC_X86_REG_AL), false, 0); }

// 51h, 62h: BX = the current PSP.
void dosGetPsp(Session::Impl &s) { s.setR16(UC_X86_REG_BX, s.curPsp); }

struct ServiceEntry {
    uint8_t ah;
    Service fn;
};

const ServiceEntry serviceList[] = {
    {0x02, dosCharOut},     {0x06, dosDirectIo},    {0x07, dosKeyWait},
    {0x08, dosKeyWait},     {0x09, dosPrintString}, {0x0B, dosInputStatus},
    {0x19, dosCurrentDrive}, {0x25, dosSetVector},  {0x30, dosVersion},
    {0x31, dosKeep},        {0x35, dosGetVector},   {0x3C, dosCreate},
    {0x3D, dosOpen},        {0x3E, dosClose},       {0x3F, dosRead},
    {0x40, dosWrite},       {0x41, dosDelete},      {0x42, dosSeek},
    {0x43, dosAttributes},  {0x44, dosIoctl},       {0x47, dosGetCwd},
    {0x48, dosAlloc},       {0x49, dosFree},        {0x4A, dosResize},
    {0x4C, dosExitService}, {0x51, dosGetPsp},      {0x56, dosRename},
    {0x5B, dosCreateNew},   {0x62, dosGetPsp},
};

struct ServiceTable {
    Service fn[256] = {};
    ServiceTable()
    {
        for (const ServiceEntry &e : serviceList) fn[e.ah] = e.fn;
    }
};

const ServiceTable services;

}  // namespace

void Session::Impl::int21()
{
    uint8_t ah = r8(UC_X86_REG_AH);
    Service fn = services.fn[ah];
    if (!fn) {
        unsupported("DOS service INT 21h AH=" + hx(ah));
        return;
    }
    fn(*this);
}

void Session::Impl::int20() { dosExit(0, false, 0); }

// DOS's break check: "^C" and a line end on the console, then INT 23h with the
// registers of the call, delivered by the loop inside this INT 21h, returning to
// 0070:BREAK_RETURN_OFF above the caller's frame.
void Session::Impl::ctrlBreak()
{
    for (char c : std::string("^C\r\n")) conOut(uint8_t(c));
    pendingSoftInt = 0x23;
    softIntReturn = BREAK_RETURN_OFF;
    stopped = true;
    irqStop = true;
    uc_emu_stop(uc);
}

// Back from the program's INT 23h handler.  By IRET, or RETF with CF clear: DOS
// restarts the function that was interrupted.  By RETF with CF set (the handler's
// own CF, the FLAGS word it left on the stack is dropped): the program ends as INT
// 23h's default ends it.
void Session::Impl::breakReturn()
{
    uint16_t sp = r16(UC_X86_REG_SP);
    uint16_t at = sp;
    if (!breakSps.empty()) {
        at = breakSps.back();
        breakSps.pop_back();
    }
    if (sp == uint16_t(at - 2)) {
        pop16();
        if (reg(UC_X86_REG_EFLAGS) & FLAG_CF) {
            breakExit();
            return;
        }
    }
    int21();
}

// INT 23h's default: the program ends, return code 0, as DOS ends it after Ctrl-C.
void Session::Impl::breakExit() { dosExit(0, false, 0, End::Break); }

// Keys from the stream come in as they are written; the script's bytes first.
bool Session::Impl::fillKeys(bool wait)
{
    while (keyPos >= keys.size() && keyStream >= 0) {
        pollfd p = {keyStream, POLLIN, 0};
        int ready = poll(&p, 1, wait ? -1 : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        char buf[256];
        ssize_t n = ready < 0 ? -1 : ::read(keyStream, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            keyStream = -1;     // end of file (or a stream that failed): no more keys
            break;
        }
        keys.erase(0, keyPos);
        keyPos = 0;
        keys.append(buf, size_t(n));
    }
    return keyPos < keys.size();
}

int Session::Impl::nextKey(bool wait)
{
    if (!fillKeys(wait)) return -1;
    return static_cast<unsigned char>(keys[keyPos++]);
}

int Session::Impl::allocHandle()
{
    for (int h = 5; h < MAX_HANDLES; h++)
        if (!files.count(h)) return h;
    return -1;
}

// Ending a process: its files are closed and its memory freed, and the vectors
// 22h-24h come back from its PSP.  Keeping it resident leaves files, memory (cut to
// keepParas, at least the PSP) and every vector in place.
void Session::Impl::dosExit(uint8_t status, bool resident, uint16_t paras, End how)
{
    exitStatus = status;
    if (curPsp == 0) {   // a test's own call into the session: no process to end
        keepParas = 0;
        requestStop(resident ? End::Resident : how, "");
        return;
    }
    // DOS finds a chain the program broke when it frees or cuts the program's memory,
    // and halts the machine ("Memory allocation error"): the run ends there.
    if (!mcbWalkOk()) {
        requestStop(End::McbDestroyed, "memory control blocks destroyed (DOS error 7) when the program ended");
        return;
    }
    if (resident) {
        uint16_t keep = std::max<uint16_t>(paras, 6);
        uint16_t largest = 0;
        memResize(curPsp, keep, &largest);
        Mcb m = mcbAt(uint16_t(curPsp - 1));
        keepParas = m.size;
        requestStop(End::Resident, "kept resident: " + std::to_string(keepParas) + " paragraphs");
        return;
    }
    for (auto it = files.begin(); it != files.end();) {
        if (it->second.owner == curPsp) {
            closeFile(it->second);
            it = files.erase(it);
        } else {
            ++it;
        }
    }
    uint32_t p = Session::linear(curPsp, 0);
    for (int v = 0; v < 3; v++) {
        wr16((0x22 + v) * 4u, rd16(p + 0x0A + 4 * v));
        wr16((0x22 + v) * 4u + 2, rd16(p + 0x0C + 4 * v));
    }
    memFreeOwner(curPsp);
    requestStop(how, how == End::Break ? "ended by Ctrl-C (INT 23h)" : "");
}

// ------------------------------------------------------------------ memory blocks

Mcb Session::Impl::mcbAt(uint16_t seg)
{
    dosWork++;
    Mcb m;
    rdBlock(Session::linear(seg, 0), &m, sizeof m);
    return m;
}

void Session::Impl::putMcb(uint16_t seg, const Mcb &m) { wrBlock(Session::linear(seg, 0), &m, sizeof m); }

// The chain is sound when it runs from FIRST_MCB block by block, each MCB an 'M' or a
// 'Z', to a 'Z' whose block ends at MEM_TOP at the latest.  Every step moves up, so
// the walk ends after at most MEM_TOP - FIRST_MCB steps, whatever the program wrote
// into the MCBs; the other walks run only over a chain this has passed.
bool Session::Impl::mcbWalkOk()
{
    uint32_t seg = FIRST_MCB;
    for (;;) {
        Mcb m = mcbAt(uint16_t(seg));
        if (m.sig != 'M' && m.sig != 'Z') return false;
        uint32_t next = seg + 1 + m.size;
        if (next > MEM_TOP) return false;
        if (m.sig == 'Z') return true;
        if (next == MEM_TOP) return false;   // an 'M' with no block after it
        seg = next;
    }
}

// Adjacent free blocks become one, as DOS merges them when it next walks the chain.
// Only over a sound chain (mcbWalkOk); merging keeps it sound.
void Session::Impl::mcbCoalesce()
{
    uint16_t seg = FIRST_MCB;
    for (;;) {
        Mcb m = mcbAt(seg);
        if (m.sig == 'Z') return;
        uint16_t next = uint16_t(seg + 1 + m.size);
        Mcb n = mcbAt(next);
        if (m.owner == 0 && n.owner == 0) {
            m.size = uint16_t(m.size + 1 + n.size);
            m.sig = n.sig;
            putMcb(seg, m);
            continue;
        }
        seg = next;
    }
}

// First fit, as DOS allocates by default.
int Session::Impl::memAlloc(uint16_t paras, uint16_t owner, uint16_t *segOut, uint16_t *largest)
{
    *largest = 0;
    if (!mcbWalkOk()) return DOSERR_MCB_DESTROYED;
    mcbCoalesce();
    uint16_t seg = FIRST_MCB;
    for (;;) {
        Mcb m = mcbAt(seg);
        if (m.owner == 0) {
            if (m.size >= paras) {
                if (m.size > paras) {
                    Mcb rest{};
                    rest.sig = m.sig;
                    rest.owner = 0;
                    rest.size = uint16_t(m.size - paras - 1);
                    putMcb(uint16_t(seg + 1 + paras), rest);
                    m.sig = 'M';
                    m.size = paras;
                }
                m.owner = owner;
                memset(m.name, 0, sizeof m.name);
                putMcb(seg, m);
                *segOut = uint16_t(seg + 1);
                return 0;
            }
            *largest = std::max(*largest, m.size);
        }
        if (m.sig == 'Z') return DOSERR_NO_MEMORY;
        seg = uint16_t(seg + 1 + m.size);
    }
}

// The block must be one of the chain's (its MCB is checked by walking the chain,
// not just by its signature byte).
static bool inChain(Session::Impl &s, uint16_t blockSeg)
{
    uint16_t seg = FIRST_MCB;
    for (;;) {
        Mcb m = s.mcbAt(seg);
        if (uint16_t(seg + 1) == blockSeg) return m.owner != 0;
        if (m.sig == 'Z' || uint16_t(seg + 1) > blockSeg) return false;
        seg = uint16_t(seg + 1 + m.size);
    }
}

int Session::Impl::memFree(uint16_t seg)
{
    if (!mcbWalkOk()) return DOSERR_MCB_DESTROYED;
    if (!inChain(*this, seg)) return DOSERR_BAD_BLOCK;
    Mcb m = mcbAt(uint16_t(seg - 1));
    m.owner = 0;
    putMcb(uint16_t(seg - 1), m);
    return 0;
}

int Session::Impl::memResize(uint16_t seg, uint16_t paras, uint16_t *largest)
{
    *largest = 0;
    if (!mcbWalkOk()) return DOSERR_MCB_DESTROYED;
    if (!inChain(*this, seg)) return DOSERR_BAD_BLOCK;
    uint16_t mseg = uint16_t(seg - 1);
    Mcb m = mcbAt(mseg);
    // Growing takes the free blocks that follow.
    while (m.size < paras && m.sig == 'M') {
        uint16_t next = uint16_t(mseg + 1 + m.size);
        Mcb n = mcbAt(next);
        if (n.owner != 0) break;
        m.size = uint16_t(m.size + 1 + n.size);
        m.sig = n.sig;
    }
    if (m.size < paras) {
        putMcb(mseg, m);
        *largest = m.size;
        return DOSERR_NO_MEMORY;
    }
    if (m.size > paras) {
        Mcb rest{};
        rest.sig = m.sig;
        rest.owner = 0;
        rest.size = uint16_t(m.size - paras - 1);
        putMcb(uint16_t(mseg + 1 + paras), rest);
        m.sig = 'M';
        m.size = paras;
    }
    putMcb(mseg, m);
    return 0;
}

void Session::Impl::memFreeOwner(uint16_t psp)
{
    if (!mcbWalkOk()) return;
    uint16_t seg = FIRST_MCB;
    for (;;) {
        Mcb m = mcbAt(seg);
        if (m.owner == psp) {
            m.owner = 0;
            putMcb(seg, m);
        }
        if (m.sig == 'Z') break;
        seg = uint16_t(seg + 1 + m.size);
    }
    mcbCoalesce();
}

}  // namespace dosrun
