// What the authmaint tests share: user fixtures written through the store, the store
// read back, the Linux build run headless on a key script, the 80 x 25 text page
// (4,000 bytes, character then attribute per cell) and its golden form, and the keys as
// the program reads them (raw PC bytes, 0 announcing an extended key).
#ifndef TESTS_UNIT_AUTHMAINT_SCREEN_RUN_H
#define TESTS_UNIT_AUTHMAINT_SCREEN_RUN_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "authmaint/database.h"
#include "tests/support/scratch.h"

namespace amtest {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- keys

inline std::string ext(uint8_t scan) { return std::string(1, '\0') + char(scan); }
inline std::string alt(char letter) {
    static const uint8_t scan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    return ext(scan[(letter | 0x20) - 'a']);
}
const std::string TAB = "\t", ENTER = "\r", BS = "\b";
const std::string STAB = ext(15), LEFT = ext(75), RIGHT = ext(77), DEL = ext(83);
const std::string QUIT = alt('q') + "y";

// ---------------------------------------------------------------- users

struct User {
    std::string name, password, comment, phone;
    int mode = CB_NONE;
    bool operator==(const User &) const = default;
};

inline std::ostream &operator<<(std::ostream &o, const User &u) {
    return o << "{" << u.name << ", " << u.password << ", mode " << u.mode << ", " << u.phone << ", "
             << u.comment << "}";
}

inline std::string field(const char *p, size_t n) {
    size_t len = 0;
    while (len < n && p[len]) ++len;
    return std::string(p, len);
}

// The store works in the current directory: run f there.
template <class F> void inDirectory(const fs::path &dir, F f) {
    fs::path back = fs::current_path();
    fs::current_path(dir);
    f();
    fs::current_path(back);
}

// PASSWORD.KEY / PASSWORD.DTA in dir holding users, written through the store.
inline void makeStore(const fs::path &dir, const std::vector<User> &users) {
    inDirectory(dir, [&] {
        char base[] = "password";
        if (dbOpen(base, 1) < 0) throw std::runtime_error("fixture store cannot be created");
        for (const User &u : users) {
            UserRecord r{};
            memcpy(r.UserName, u.name.data(), std::min<size_t>(u.name.size(), NAME_LEN));
            memcpy(r.Password, u.password.data(), std::min<size_t>(u.password.size(), PASS_LEN));
            memcpy(r.Comment, u.comment.data(), std::min<size_t>(u.comment.size(), COMMENT_LEN));
            memcpy(r.CallbackPhone, u.phone.data(), std::min<size_t>(u.phone.size(), PHONE_LEN));
            r.CallbackMode = uint16_t(u.mode);
            if (dbPut(&r) != 1) throw std::runtime_error("fixture user cannot be stored");
        }
        dbClose();
    });
}

// The users in name order, read from copies (opening a file rewrites its header).
inline std::vector<User> readStore(const fs::path &dir) {
    testsupport::ScratchDir copy("authmaint-read");
    // Owner only, whatever made them (DOSBox keeps the umask's mode): the store refuses
    // a pair others may read.
    for (const char *n : {"PASSWORD.KEY", "PASSWORD.DTA"}) {
        fs::copy_file(dir / n, copy.path / n);
        fs::permissions(copy.path / n, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::vector<User> users;
    inDirectory(copy.path, [&] {
        char base[] = "password";
        if (dbOpen(base, 0) != 2) throw std::runtime_error("store cannot be opened");
        for (UserRecord *r = dbFind(nullptr, 0); r; r = dbNext()) {
            User u{field(r->UserName, NAME_LEN), field(r->Password, PASS_LEN), field(r->Comment, COMMENT_LEN),
                   field(r->CallbackPhone, PHONE_LEN), r->CallbackMode};
            if (!users.empty() && users.back().name == u.name) break;   // Next on the last user
            users.push_back(u);
        }
        dbClose();
    });
    return users;
}

// ---------------------------------------------------------------- the text page

constexpr int ROWS = 25, COLS = 80;
constexpr size_t PAGE_SIZE = ROWS * COLS * 2;

inline uint8_t charAt(const std::string &page, int row, int col) { return uint8_t(page[(row * COLS + col) * 2]); }
inline uint8_t attrAt(const std::string &page, int row, int col) {
    return uint8_t(page[(row * COLS + col) * 2 + 1]);
}
// Row row (1-based, as the screen counts) from column col (1-based), n characters.
inline std::string textAt(const std::string &page, int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n && c <= COLS; ++c) s += char(charAt(page, row - 1, c - 1));
    return s;
}

// Golden form: the 25 rows of characters (code page 437 as UTF-8), a blank line, the 25
// rows of attributes as two hex digits per cell.
inline std::string pageText(const std::string &page) {
    static const char16_t high[128] = {
        0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
        0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x20A7, 0x192,
        0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x2310, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x3B1, 0xDF, 0x393, 0x3C0, 0x3A3, 0x3C3, 0xB5, 0x3C4, 0x3A6, 0x398, 0x3A9, 0x3B4, 0x221E, 0x3C6, 0x3B5, 0x2229,
        0x2261, 0xB1, 0x2265, 0x2264, 0x2320, 0x2321, 0xF7, 0x2248, 0xB0, 0x2219, 0xB7, 0x221A, 0x207F, 0xB2, 0x25A0, 0xA0};
    auto utf8 = [](std::string &o, unsigned u) {
        if (u < 0x80) o += char(u);
        else if (u < 0x800) o += char(0xC0 | (u >> 6)), o += char(0x80 | (u & 63));
        else o += char(0xE0 | (u >> 12)), o += char(0x80 | ((u >> 6) & 63)), o += char(0x80 | (u & 63));
    };
    std::string out;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) {
            uint8_t ch = charAt(page, r, c);
            utf8(out, ch < 32 || ch == 127 ? '.' : ch < 128 ? ch : high[ch - 128]);
        }
        out += '\n';
    }
    out += '\n';
    char hex[3];
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) {
            snprintf(hex, sizeof hex, "%02x", attrAt(page, r, c));
            out += hex;
        }
        out += '\n';
    }
    return out;
}

// ---------------------------------------------------------------- the Linux build

// The hardware cursor: 1-based row and column (row 26 is the row below the screen),
// and its shape, high byte the first scan line.
struct Cursor {
    int row = 0, col = 0;
    uint16_t shape = 0;
    bool operator==(const Cursor &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Cursor &c) {
    char shape[8];
    snprintf(shape, sizeof shape, "%04Xh", c.shape);
    return os << "row " << c.row << " column " << c.col << " shape " << shape;
}

struct Outcome {
    int status = -1;        // exit status, -1 when it did not exit
    std::string page;       // the text page at the end
    Cursor cursor;          // the cursor at the end
    std::string output;     // standard output and error
};

// Runs the headless Linux build in dir with keys on standard input.
inline Outcome runHost(const std::string &exe, const fs::path &dir, const std::string &keys,
                       const std::string &environment = "") {
    fs::path keyFile = dir / ".keys", pageFile = dir / ".page";
    {
        std::ofstream k(keyFile, std::ios::binary);
        k << keys;
    }
    Outcome o;
    o.status = testsupport::runCommand("cd '" + dir.string() + "' && " + environment + " AUTHMAINT_SCREEN='" +
                                           pageFile.string() + "' '" + exe + "' < '" + keyFile.string() + "' 2>&1",
                                       &o.output);
    o.page = testsupport::readFile(pageFile);
    if (o.page.size() == PAGE_SIZE + 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(o.page.data() + PAGE_SIZE);
        o.cursor = Cursor{b[0] + 1, b[1] + 1, uint16_t(b[2] | b[3] << 8)};
        o.page.resize(PAGE_SIZE);
    }
    fs::remove(keyFile);
    fs::remove(pageFile);
    return o;
}

// Headless, each message box's text is a line of its own on standard error, "NAME: text"
// (NAME the program's file name): the texts of those lines in order, and in *rest what
// the program wrote besides (an assertion, an engine's fatal message).
inline std::vector<std::string> messageLines(const std::string &output, const std::string &exe, std::string *rest) {
    const std::string prefix = fs::path(exe).filename().string() + ": ";
    std::vector<std::string> lines;
    rest->clear();
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line.substr(prefix.size()));
        else *rest += line + "\n";
    }
    return lines;
}

}  // namespace amtest

#endif
