// What the authuser tests share: the Linux build run as a process with its standard
// input from a file, AUTHUSER.COM run under dosrun with the same words (and the
// passwords typed as keys), and the files a run leaves.
#ifndef TESTS_EMULATED_AUTHUSER_AUTHUSER_RUN_H
#define TESTS_EMULATED_AUTHUSER_AUTHUSER_RUN_H

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dosrun/dosrun.h"
#include "tests/support/scratch.h"

namespace autest {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;       // Linux: separate; DOS: everything in out
};

inline std::string crlf(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '\n') o += '\r';
        o += c;
    }
    return o;
}

// The Linux build in dir; input is its standard input (a file, not a terminal).
inline Outcome runHost(const fs::path &dir, const std::vector<std::string> &args, const std::string &input = "",
                       const std::string &prefix = "") {
    fs::path in = dir / ".in", out = dir / ".out", err = dir / ".err";
    std::ofstream(in, std::ios::binary) << input;
    std::string line = "cd " + testsupport::shellQuote(dir.string()) + " && " + prefix + " " +
                       testsupport::shellQuote(AUTHUSER_HOST);
    for (const auto &a : args) line += " " + testsupport::shellQuote(a);
    line += " < .in > .out 2> .err";
    Outcome o;
    std::string ignored;
    o.status = testsupport::runCommand(line, &ignored);
    o.out = testsupport::readFile(out);
    o.err = testsupport::readFile(err);
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return o;
}

// AUTHUSER.COM in dir under dosrun; keys are what is typed (its standard input is the
// keyboard there).  An argument with blanks is quoted and a quote in one escaped
// (\"), as a DOS user types them.
inline Outcome runDos(const fs::path &dir, const std::vector<std::string> &args, const std::string &keys = "",
                      uint64_t *instructions = nullptr) {
    dosrun::Options opt;
    opt.directory = dir.string();
    opt.keys = keys;
    opt.instructionLimit = 0;
    dosrun::Session s(opt);
    std::vector<std::string> tail;
    for (const auto &a : args) {
        std::string w;
        for (char c : a) w += c == '"' ? std::string("\\\"") : std::string(1, c);
        tail.push_back(a.find(' ') != std::string::npos ? "\"" + w + "\"" : w);
    }
    dosrun::RunResult r = s.run(AUTHUSER_COM, tail);
    Outcome o;
    o.status = r.end == dosrun::End::Exit ? r.exitStatus : -1;
    o.out = r.output;
    if (r.end != dosrun::End::Exit) o.out += "[" + r.message + "]";
    if (instructions) *instructions = r.instructions;
    return o;
}

// Every file of dir (the hidden ones the runners use aside), name to bytes.
inline std::map<std::string, std::string> filesOf(const fs::path &dir) {
    std::map<std::string, std::string> m;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name[0] != '.') m[name] = testsupport::readFile(e.path());
    }
    return m;
}

// The names of the files that differ between two directories' contents, or "".
inline std::string differences(const std::map<std::string, std::string> &a,
                               const std::map<std::string, std::string> &b) {
    std::string d;
    for (const auto &f : a)
        if (!b.count(f.first) || b.at(f.first) != f.second) d += f.first + " ";
    for (const auto &f : b)
        if (!a.count(f.first)) d += f.first + " ";
    return d;
}

// The files with what a keyed-file header keeps of the last session zeroed: the cursor
// (offsets 28 to 100: depth, path, current key), where the session's last lookup left
// it, and the open counter (204, 2 bytes), which counts every open.  Two runs that
// wrote the same users differ there alone when they opened the pair a different
// number of times or looked up a different user last.
inline std::map<std::string, std::string> withoutSessionState(std::map<std::string, std::string> files) {
    for (const char *n : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        if (!files.count(n) || files[n].size() < 208) continue;
        std::fill(files[n].begin() + 28, files[n].begin() + 101, '\0');
        files[n][204] = files[n][205] = 0;
    }
    return files;
}

// The files with the two keyed-file headers cut off: what a run that only reads may
// change is there (the open counter, the cursor of the last lookup).
inline std::map<std::string, std::string> withoutHeaders(std::map<std::string, std::string> files) {
    for (const char *n : {"PASSWORD.KEY", "PASSWORD.DTA"})
        if (files.count(n) && files[n].size() >= 208) files[n].erase(0, 208);
    return files;
}

// Written for their owner only, as the programs make theirs (a pair others may read is
// refused).
inline void copyFiles(const std::map<std::string, std::string> &files, const fs::path &dir) {
    for (const auto &f : files) {
        std::ofstream(dir / f.first, std::ios::binary) << f.second;
        fs::permissions(dir / f.first, fs::perms::owner_read | fs::perms::owner_write);
    }
}

}  // namespace autest

#endif
