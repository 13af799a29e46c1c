// A program run in a real terminal, as a person would run it: a tmux server of its own
// (socket in a scratch directory) with one pane of a given size, keys typed into it, the
// screen read back as text or with its colours, the process found and signalled.
//
// The pane runs a small shell script in the scratch directory: it records `stty -g`,
// runs the program with standard error into a file, records the program's status and
// `stty -g` again, then prints a last line and stays, so the screen the program left
// behind can be read.
#ifndef TESTS_UNIT_TERMINAL_TMUX_SESSION_H
#define TESTS_UNIT_TERMINAL_TMUX_SESSION_H

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"

namespace termtest {

namespace fs = std::filesystem;

// Single-quoted for the shell.
inline std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline bool haveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

struct TmuxRun {
    std::string program;               // path of the program
    std::vector<std::string> args;
    fs::path dir;                      // its current directory
    int cols = 80, rows = 25;
    std::string term = "tmux-256color";
    std::string lang = "C.UTF-8";
};

class TmuxSession {
public:
    static constexpr const char *DONE = "=== program ended ===";

    explicit TmuxSession(const TmuxRun &run) : scratch_("tmuxterm") {
        socket_ = (scratch_.path / "socket").string();
        std::ofstream(scratch_.path / "tmux.conf") << "set -g status off\nset -g escape-time 0\n";
        std::string line = run.program;
        for (const std::string &a : run.args) line += " " + quote(a);
        // A trap (not an ignore, which the program would inherit) keeps the script going
        // when Ctrl-C ends the program.
        std::ofstream(scratch_.path / "pane.sh")
            << "trap : INT\n"
            << "export TERM=" << quote(run.term) << " LANG=" << quote(run.lang) << "\n"
            << "unset LC_ALL LC_CTYPE LINES COLUMNS\n"
            << "cd " << quote(run.dir.string()) << "\n"
            << "stty -g > " << quote(path("stty.before")) << "\n"
            << line << " 2> " << quote(path("stderr")) << "\n"
            << "echo $? > " << quote(path("status.tmp")) << "\n"
            << "stty -g > " << quote(path("stty.after")) << "\n"
            << "mv " << quote(path("status.tmp")) << " " << quote(path("status")) << "\n"
            << "echo '" << DONE << "'\n"
            << "exec sleep 600\n";
        tmux("-f " + quote(path("tmux.conf")) + " new-session -d -x " + std::to_string(run.cols) +
             " -y " + std::to_string(run.rows) + " " + quote("sh " + quote(path("pane.sh"))));
    }
    ~TmuxSession() { tmux("kill-server"); }
    TmuxSession(const TmuxSession &) = delete;
    TmuxSession &operator=(const TmuxSession &) = delete;

    std::string path(const char *name) const { return (scratch_.path / name).string(); }

    // tmux key names ("Tab", "BTab", "M-u", "C-c") or, with literal, text as typed.
    void keys(const std::string &names) { tmux("send-keys " + names); }
    void type(const std::string &text) { tmux("send-keys -l " + quote(text)); }

    // The window made cols x rows, as a person drags the terminal's corner.
    void resize(int cols, int rows) {
        tmux("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
    }

    std::string screen() { return output("capture-pane -p"); }
    // With SGR sequences for the colours and attributes.
    std::string styledScreen() { return output("capture-pane -p -e"); }
    std::string row(int r) {   // 0-based
        std::string s = screen();
        size_t at = 0;
        for (int i = 0; i < r && at != std::string::npos; ++i) {
            at = s.find('\n', at);
            if (at != std::string::npos) ++at;
        }
        if (at == std::string::npos || at >= s.size()) return "";
        return s.substr(at, s.find('\n', at) - at);
    }
    // "x y visible" of the pane's cursor.
    std::string cursor() { return trim(output("display -p '#{cursor_x} #{cursor_y} #{cursor_flag}'")); }

    // Polls until pred holds for the screen (true) or a generous while has passed.
    bool waitScreen(const std::function<bool(const std::string &)> &pred) {
        for (int i = 0; i < 200; ++i) {
            if (pred(screen())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    bool waitText(const std::string &text) {
        return waitScreen([&](const std::string &s) { return s.find(text) != std::string::npos; });
    }

    // The program's exit status as the shell saw it (128 + n for signal n), or -1 when it
    // has not ended.
    int waitStatus() {
        for (int i = 0; i < 200; ++i) {
            std::ifstream f(path("status"));
            int st;
            if (f >> st) return st;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return -1;
    }
    std::string sttyBefore() const { return testsupport::readFile(path("stty.before")); }
    std::string sttyAfter() const { return testsupport::readFile(path("stty.after")); }
    std::string stderrText() const { return testsupport::readFile(path("stderr")); }

    // The program's process: the child of the pane's shell.
    pid_t programPid() {
        pid_t shell = static_cast<pid_t>(std::atoi(output("display -p '#{pane_pid}'").c_str()));
        for (const auto &e : fs::directory_iterator("/proc")) {
            std::ifstream stat(e.path() / "stat");
            std::string pid, comm, state;
            long ppid;
            if (!(stat >> pid >> comm >> state >> ppid)) continue;
            if (ppid == shell) return static_cast<pid_t>(std::atoi(pid.c_str()));
        }
        return -1;
    }

private:
    int tmux(const std::string &args) {
        std::string out;
        return testsupport::runCommand("tmux -S " + quote(socket_) + " " + args + " 2>/dev/null", &out);
    }
    std::string output(const std::string &args) {
        std::string out;
        testsupport::runCommand("tmux -S " + quote(socket_) + " " + args + " 2>/dev/null", &out);
        return out;
    }
    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }

    testsupport::ScratchDir scratch_;
    std::string socket_;
};

}  // namespace termtest

#endif
