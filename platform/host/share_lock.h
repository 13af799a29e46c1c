// DOS file sharing on Linux, for every host program that opens files for DOS: the
// platform layer (files.cpp) and dosrun's INT 21h.  Both map a sharing mode onto the
// same lock, so a Linux program and a DOS program under dosrun on one directory
// exclude each other as two PCs on one file server do.
//
// The sharing bits (bits 4-6 of an open's mode) become an open-file-description lock
// (F_OFD_SETLK) on the whole file, taken without waiting, held as long as the open
// file description (closed with the handle, or the process ending in any way, a
// SIGKILL included):
//   deny-write (20h) or deny-all (10h), write access  -> write lock
//   deny-write or deny-all, read access only          -> read lock
//   compatibility (00h), deny-read (30h), deny-none (40h) -> no lock
// So two writers that deny writes exclude each other, a reader that denies writes
// keeps writers out and they it, and a reader that denies nothing is never refused.
// Being open-file-description locks, they conflict between two opens of one process
// too, as SHARE checks a program's second open against its first.
#ifndef PLATFORM_HOST_SHARE_LOCK_H
#define PLATFORM_HOST_SHARE_LOCK_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>

namespace hostshare {

enum {
    ERR_ACCESS_DENIED = 5,
    ERR_SHARING = 32        // sharing violation
};

inline bool takesLock(uint8_t mode) {
    uint8_t share = mode & 0x70;
    return share == 0x10 || share == 0x20;
}

// Takes the lock that mode asks for on fd (opened with the mode's access).  0, or the
// DOS error: ERR_SHARING when another open holds a conflicting lock.
inline int lock(int fd, uint8_t mode) {
    if (!takesLock(mode)) return 0;
    struct flock l;
    memset(&l, 0, sizeof l);
    l.l_type = (mode & 0x07) != 0 ? F_WRLCK : F_RDLCK;
    l.l_whence = SEEK_SET;      // l_start 0, l_len 0: the whole file, however long
    if (fcntl(fd, F_OFD_SETLK, &l) == 0) return 0;
    return errno == EAGAIN || errno == EACCES ? ERR_SHARING : ERR_ACCESS_DENIED;
}

// A create that empties an existing file (DOS 3Ch) on fd, opened without truncation:
// refused with ERR_SHARING, the file untouched, while any other open holds a lock on
// it, since under SHARE a file another program has open is not recreated.  0 when
// nobody does.
inline int mayTruncate(int fd) {
    struct flock l;
    memset(&l, 0, sizeof l);
    l.l_type = F_WRLCK;         // conflicts with every lock of another open
    l.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &l) != 0) return ERR_ACCESS_DENIED;
    return l.l_type == F_UNLCK ? 0 : ERR_SHARING;
}

}  // namespace hostshare

#endif
