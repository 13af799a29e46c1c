#include "tests/peer/runner/dosbox_run.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace peer {
namespace {

std::string readAll(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeAll(const fs::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Lines that leave the exit status of the command before them in FILE, in decimal.
// "IF ERRORLEVEL n" is true for every status of n and above, so a descending ladder
// of jumps finds it.  Only the positive test is used: DOSBox 0.74's shell takes
// "IF NOT ERRORLEVEL 1" as true after a status of 7.
std::string statusLines(const std::string &file, size_t run) {
    std::string tag = "S" + std::to_string(run) + "_";
    std::string s;
    for (int v = 255; v >= 1; --v) s += "IF ERRORLEVEL " + std::to_string(v) + " GOTO " + tag + std::to_string(v) + "\r\n";
    s += "ECHO 0 > " + file + "\r\nGOTO " + tag + "END\r\n";
    for (int v = 255; v >= 1; --v)
        s += ":" + tag + std::to_string(v) + "\r\nECHO " + std::to_string(v) + " > " + file + "\r\nGOTO " + tag +
             "END\r\n";
    s += ":" + tag + "END\r\n";
    return s;
}

std::string shellQuote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool canUnshareNetwork() { return system("unshare -rn true >/dev/null 2>&1") == 0; }

}  // namespace

DosboxResult::DosboxResult(DosboxResult &&other) noexcept { *this = std::move(other); }

DosboxResult &DosboxResult::operator=(DosboxResult &&other) noexcept {
    if (this != &other) {
        if (!root_.empty()) fs::remove_all(root_);
        ran = other.ran;
        message = std::move(other.message);
        statuses = std::move(other.statuses);
        root_ = std::move(other.root_);
        drive_ = std::move(other.drive_);
        other.root_.clear();
        other.drive_.clear();
    }
    return *this;
}

DosboxResult::~DosboxResult() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
}

bool DosboxResult::hasFile(const std::string &dosName) const {
    std::error_code ec;
    if (drive_.empty()) return false;
    for (const auto &e : fs::directory_iterator(drive_, ec))
        if (upper(e.path().filename().string()) == upper(dosName)) return true;
    return false;
}

std::string DosboxResult::file(const std::string &dosName) const {
    std::error_code ec;
    if (drive_.empty()) return "";
    for (const auto &e : fs::directory_iterator(drive_, ec))
        if (upper(e.path().filename().string()) == upper(dosName)) return readAll(e.path());
    return "";
}

bool dosboxAvailable() { return system("command -v dosbox >/dev/null 2>&1") == 0; }

DosboxResult dosboxRun(const DosboxJob &job) {
    DosboxResult r;
    std::string tmpl = (fs::temp_directory_path() / "dosboxrun.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        r.message = "cannot make a work directory";
        return r;
    }
    r.root_ = tmpl;
    r.drive_ = r.root_ / "c";
    fs::create_directory(r.drive_);

    std::error_code ec;
    for (const auto &[name, host] : job.files) {
        fs::copy_file(host, r.drive_ / upper(name), fs::copy_options::overwrite_existing, ec);
        if (ec) {
            r.message = "cannot copy " + host.string() + ": " + ec.message();
            return r;
        }
    }
    for (const auto &[name, bytes] : job.texts) writeAll(r.drive_ / upper(name), bytes);

    // The batch's own status files are named so that no program's file clashes.
    std::string bat = "@ECHO OFF\r\n";
    for (size_t i = 0; i < job.commands.size(); ++i)
        bat += job.commands[i] + "\r\n" + statusLines("ZZST" + std::to_string(i) + ".TXT", i);
    bat += "ECHO DONE > ZZDONE.TXT\r\nEXIT\r\n";
    writeAll(r.drive_ / "ZZRUN.BAT", bat);

    std::string serial;
    for (int i = 0; i < 4; ++i) {
        std::string kind = job.serial[i];
        // The soft modem listens for calls on a TCP port unless told not to.
        if (kind == "modem") kind += " listenport:0";
        serial += "serial" + std::to_string(i + 1) + "=" + kind + "\n";
    }
    writeAll(r.root_ / "dosbox.conf",
             "[sdl]\nfullscreen=false\n[dosbox]\nmemsize=16\n"
             "[cpu]\ncore=normal\ncycles=fixed " + std::to_string(job.cycles) + "\n"
             "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
             "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
             "[ipx]\nipx=false\n[serial]\n" + serial + "[autoexec]\n");

    std::string cmd = "cd " + shellQuote(r.root_.string()) + " && HOME=" + shellQuote(r.root_.string()) +
                      " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout " + std::to_string(job.timeoutSeconds) +
                      (canUnshareNetwork() ? " unshare -rn" : "") +
                      " dosbox -conf dosbox.conf -c " + shellQuote("mount c " + r.drive_.string()) +
                      " -c c: -c ZZRUN.BAT > dosbox.log 2>&1";
    int rc = system(cmd.c_str());
    bool done = fs::exists(r.drive_ / "ZZDONE.TXT");
    for (size_t i = 0; i < job.commands.size(); ++i) {
        fs::path st = r.drive_ / ("ZZST" + std::to_string(i) + ".TXT");
        r.statuses.push_back(fs::exists(st) ? atoi(readAll(st).c_str()) : -1);
        fs::remove(st, ec);
    }
    fs::remove(r.drive_ / "ZZRUN.BAT", ec);
    fs::remove(r.drive_ / "ZZDONE.TXT", ec);
    r.ran = rc == 0 && done;
    if (!r.ran)
        r.message = std::string(done ? "dosbox failed" : "the batch did not finish (time bound or crash)") +
                    "; dosbox said:\n" + readAll(r.root_ / "dosbox.log");
    return r;
}

}  // namespace peer
