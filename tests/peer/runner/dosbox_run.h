// Runs DOS programs in DOSBox, a PC emulator nobody on this project wrote, and brings
// back what they left: the files on drive C: and the exit status of every command.
//
// DOSBox runs headless (SDL's dummy video and audio drivers), with a fixed cycle count
// so its timing does not follow the host's load, without network reach (a new network
// namespace when unshare can make one; its soft modem's listening port is turned off in
// any case), and under a time bound.
#ifndef PEER_DOSBOX_RUN_H
#define PEER_DOSBOX_RUN_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace peer {

struct DosboxJob {
    // Host files copied onto C: before the run, as (DOS name, host path).
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    // Files written onto C: before the run, as (DOS name, bytes).
    std::vector<std::pair<std::string, std::string>> texts;
    // Batch lines run in order on C:; each one's exit status is brought back.  A line
    // may redirect, e.g. "KALOVREN /M > OUT.TXT".
    std::vector<std::string> commands;
    // DOSBox's [serial] settings for COM1 to COM4: "disabled", "dummy" or "modem".
    std::string serial[4] = {"disabled", "disabled", "disabled", "disabled"};
    int timeoutSeconds = 60;
    int cycles = 10000;
};

class DosboxResult {
public:
    DosboxResult() = default;
    DosboxResult(const DosboxResult &) = delete;
    DosboxResult &operator=(const DosboxResult &) = delete;
    DosboxResult(DosboxResult &&other) noexcept;
    DosboxResult &operator=(DosboxResult &&other) noexcept;
    ~DosboxResult();

    bool ran = false;             // DOSBox started, ran the batch to its end and quit
    std::string message;          // why not, with DOSBox's own log
    std::vector<int> statuses;    // exit status of each command, -1 when unknown

    // A file on C: after the run ("" when there is none); names are matched without
    // regard to case, as DOS does.
    std::string file(const std::string &dosName) const;
    bool hasFile(const std::string &dosName) const;
    const std::filesystem::path &drive() const { return drive_; }

private:
    friend DosboxResult dosboxRun(const DosboxJob &job);
    std::filesystem::path root_, drive_;
};

bool dosboxAvailable();
DosboxResult dosboxRun(const DosboxJob &job);

}  // namespace peer

#endif
