// Another program holding a file: a child process opens it through the platform layer
// with a DOS open mode and keeps the handle until it is let go.  Its open is a file
// description of its own, so its sharing conflicts with the test process's as a second
// program's does; nothing is waited for but the child's own report.
#ifndef TESTS_SUPPORT_FILE_HOLDER_H
#define TESTS_SUPPORT_FILE_HOLDER_H

#include "platform/platform.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class FileHolder {
public:
    // Returns once the child has opened path with mode, or failed to.
    FileHolder(const std::string &path, uint8_t mode) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            int h = plFileOpenShared(path.c_str(), mode);
            unsigned char report = h >= 0 ? 0 : (unsigned char)plFileError();
            if (write(ready[1], &report, 1) != 1) _exit(2);
            unsigned char byte;
            while (read(go[0], &byte, 1) < 0) {     // a byte, or the test process gone
            }
            _exit(0);   // the handle, and its lock, go with the process
        }
        close(ready[1]);
        close(go[0]);
        release_ = go[1];
        unsigned char report = 0xFF;
        if (pid_ < 0 || read(ready[0], &report, 1) != 1) report = 0xFF;
        close(ready[0]);
        error_ = report;
    }
    ~FileHolder() { release(); }
    FileHolder(const FileHolder &) = delete;
    FileHolder &operator=(const FileHolder &) = delete;

    bool holds() const { return pid_ > 0 && error_ == 0; }
    int error() const { return error_; }     // the child's DOS error when it could not open

    // Closes the child's handle by ending the child, and waits for that.  A byte, not
    // the pipe's end: another holder's child may have inherited this end.
    void release() {
        if (release_ >= 0) {
            unsigned char go = 1;
            if (write(release_, &go, 1) != 1) {
            }
            close(release_);
        }
        release_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    int error_ = 0xFF;
};

}  // namespace testsupport

#endif
