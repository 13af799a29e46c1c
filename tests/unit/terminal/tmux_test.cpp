// The terminal front end seen through a real terminal (tmux): a small program on it
// (term_demo.cpp) started, typed at, ended in every way a run can end, and the terminal
// checked to be as it was before (`stty -g`, the shell's screen back).
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host/terminal.h"
#include "tests/unit/terminal/tmux_session.h"

namespace {

using termtest::TmuxRun;
using termtest::TmuxSession;

const char *const KEYS_LINE = "Keys:";

std::string utf8(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

class TerminalDemo : public ::testing::Test {
protected:
    void SetUp() override {
        if (!termtest::haveTmux()) {
            GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
        }
    }
    TmuxRun demo(std::vector<std::string> args = {}) {
        TmuxRun run;
        run.program = TERM_DEMO;
        run.args = std::move(args);
        run.dir = dir_.path;
        return run;
    }
    // The program ended and the terminal is as it was: the same settings, the shell's
    // screen back in place of the program's.
    // (A terminal without a second screen, vt100, keeps the program's last screen.)
    void expectTerminalBack(TmuxSession &t, int status, bool secondScreen = true) {
        EXPECT_EQ(t.waitStatus(), status);
        EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
        EXPECT_FALSE(t.sttyBefore().empty());
        ASSERT_TRUE(t.waitText(TmuxSession::DONE)) << t.screen();
        if (secondScreen) {
            EXPECT_EQ(t.screen().find(KEYS_LINE), std::string::npos) << t.screen();
        }
    }
    testsupport::ScratchDir dir_{"termdemo"};
};

TEST_F(TerminalDemo, ShowsEveryCodeAndTurnsKeysIntoConsoleBytes) {
    TmuxSession t(demo());
    ASSERT_TRUE(t.waitText(KEYS_LINE)) << t.screen();
    for (int r = 0; r < 8; ++r) {
        std::string want;
        for (int c = 0; c < 32; ++c) want += utf8(termCp437[r * 32 + c]);
        while (!want.empty() && want.back() == ' ') want.pop_back();
        EXPECT_EQ(t.row(r), want) << "codes " << r * 32 << " to " << r * 32 + 31;
    }
    EXPECT_EQ(t.row(24), std::string(79, ' ') + "#");   // the last cell is drawn too

    // BSpace sends 127, C-h 8: both are Backspace.  Escape alone is a key of its own once
    // nothing follows it.
    t.keys("Tab BTab Enter BSpace C-h DC Left Right a Z '~' M-u M-S Up F1");
    t.type("\xC3\xA9");   // é, code 130
    std::string echo = "9 0+15 13 8 8 0+83 0+75 0+77 97 90 126 0+22 0+31 0+72 0+59 130";
    ASSERT_TRUE(t.waitText("Keys: " + echo)) << t.row(18);
    t.keys("Escape");
    ASSERT_TRUE(t.waitText(echo + " 27")) << t.row(18);
    t.keys("x");
    echo += " 27 120";
    ASSERT_TRUE(t.waitText(echo)) << t.row(18);
    // The cursor where the program put it: after the echoed bytes and their blank.
    EXPECT_EQ(t.cursor(), std::to_string(6 + echo.size() + 1) + " 18 1");

    t.keys("M-q");
    expectTerminalBack(t, 0);
    EXPECT_EQ(t.stderrText(), "");
}

// In a locale without UTF-8 every glyph still shows: the line-drawing set or an ASCII
// stand-in (tmux reports line-drawing pieces by their VT100 letters).
TEST_F(TerminalDemo, LocaleWithoutUtf8ShowsStandIns) {
    TmuxRun run = demo();
    run.lang = "C";
    run.term = "screen";
    TmuxSession t(run);
    ASSERT_TRUE(t.waitText(KEYS_LINE)) << t.screen();
    for (int r : {0, 4, 5, 6}) {
        std::string row = t.row(r);
        EXPECT_EQ(row.size(), 32u) << row;
        EXPECT_EQ(row.find(' ', 1), std::string::npos) << "row " << r << ": " << row;
    }
    t.keys("M-u a");
    EXPECT_TRUE(t.waitText("Keys: 0+22 97")) << t.row(18);
    t.keys("M-q");
    expectTerminalBack(t, 0);
}

TEST_F(TerminalDemo, HiddenCursorShapeHidesTheCursor) {
    TmuxSession t(demo({"hidden"}));
    ASSERT_TRUE(t.waitText(KEYS_LINE)) << t.screen();
    EXPECT_EQ(t.cursor().back(), '0') << t.cursor();
    t.keys("M-q");
    expectTerminalBack(t, 0);
}

// Whatever bytes a terminal sends, they end as a PC key or as nothing, and the next key
// works: in an ASCII locale a byte with its top bit set is Alt and the letter (a meta
// key) unless it starts a UTF-8 character that came whole; in a UTF-8 locale a byte that
// starts no valid character is nothing; a control sequence the terminal database does
// not know is dropped whole.
struct ByteCase {
    const char *name;
    const char *lang;
    const char *bytes;
    const char *echo;   // the PC bytes shown for them, "" for none
};

const ByteCase BYTE_CASES[] = {
    {"AsciiMetaLetter", "C", "\xEE", "0+49 "},
    {"AsciiMetaUpperLetter", "C", "\xC1", "0+30 "},
    {"AsciiMetaDigitIsNothing", "C", "\xB1", ""},
    {"AsciiUtf8AccentedLetter", "C", "\xC3\xA9", "130 "},
    {"AsciiUtf8NotInCodePage", "C", "\xE2\x82\xAC", ""},
    {"AsciiUtf8ThenMeta", "C", "\xC3\xA9\xEE", "130 0+49 "},
    {"Utf8Latin1Byte", "C.UTF-8", "\xE9", ""},
    {"Utf8LoneContinuation", "C.UTF-8", "\xA9", ""},
    {"Utf8CutShort", "C.UTF-8", "\xE2\x82", ""},
    {"Utf8CutShortThenLetter", "C.UTF-8", "\xE2\x82" "a", "97 "},
    {"Utf8Overlong", "C.UTF-8", "\xC0\xAF", ""},
    {"Utf8Surrogate", "C.UTF-8", "\xED\xA0\x80", ""},
    {"Utf8BeyondUnicode", "C.UTF-8", "\xF4\x90\x80\x80", ""},
    {"Utf8AccentedLetter", "C.UTF-8", "\xC3\xA9", "130 "},
    {"Utf8Euro", "C.UTF-8", "\xE2\x82\xAC", ""},
    {"AsciiUnknownCsi", "C", "\x1B[99~", ""},
    {"Utf8UnknownCsi", "C.UTF-8", "\x1B[1;9Z", ""},
    {"Utf8UnknownSs3", "C.UTF-8", "\x1BOz", ""},
};

void PrintTo(const ByteCase &c, std::ostream *os) { *os << c.name; }

class TerminalBytes : public TerminalDemo, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(TerminalBytes, EndAsAKeyOrNothingAndTheNextKeyWorks) {
    const ByteCase &c = GetParam();
    TmuxRun run = demo();
    run.lang = c.lang;
    TmuxSession t(run);
    ASSERT_TRUE(t.waitText(KEYS_LINE)) << t.screen();
    t.type(c.bytes);
    t.keys("x");
    std::string want = std::string("Keys: ") + c.echo + "120";
    ASSERT_TRUE(t.waitText(want)) << t.row(18);
    EXPECT_EQ(t.row(18), want);   // nothing else came of them
    t.keys("M-q");
    expectTerminalBack(t, 0);
}

INSTANTIATE_TEST_SUITE_P(Sequences, TerminalBytes, ::testing::ValuesIn(BYTE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Every way out of a run, once the program's screen is up.
struct WayOut {
    const char *name;
    const char *mode;   // term_demo's argument
    const char *key;    // typed, or nullptr
    int signal;         // sent to the program while it waits for a key, or 0
    int status;         // as the shell reports it
    const char *stderrHas;
};

const WayOut WAYS_OUT[] = {
    {"AltQ", "", "M-q", 0, 0, ""},
    {"ExitStatusOne", "fail", "x", 0, 1, ""},
    {"CtrlC", "", "C-c", 0, 128 + SIGINT, ""},
    {"Sigterm", "", nullptr, SIGTERM, 128 + SIGTERM, ""},
    {"Sighup", "", nullptr, SIGHUP, 128 + SIGHUP, ""},
    {"FailedAssertion", "assert", "x", 0, 128 + SIGABRT, "Assertion"},
    {"AbortOnASmallStack", "stackabort", "x", 0, 128 + SIGABRT, "aborted on the small stack"},
};

void PrintTo(const WayOut &w, std::ostream *os) { *os << w.name; }

class TerminalWayOut : public TerminalDemo, public ::testing::WithParamInterface<WayOut> {};

TEST_P(TerminalWayOut, PutsTheTerminalBack) {
    const WayOut &w = GetParam();
    TmuxSession t(demo({w.mode}));
    ASSERT_TRUE(t.waitText(KEYS_LINE)) << t.screen();
    if (w.key) t.keys(w.key);
    if (w.signal) {
        pid_t pid = t.programPid();
        ASSERT_GT(pid, 0);
        kill(pid, w.signal);
    }
    expectTerminalBack(t, w.status);
    // What the program wrote to standard error while its screen was up, after it.
    EXPECT_NE(t.stderrText().find(w.stderrHas), std::string::npos) << t.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalWayOut, ::testing::ValuesIn(WAYS_OUT),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TerminalDemo, OutputWrittenDuringTheScreenAppearsAfterIt) {
    TmuxSession t(demo({"print"}));
    ASSERT_TRUE(t.waitText(KEYS_LINE)) << t.screen();
    EXPECT_EQ(t.screen().find("a line on standard output"), std::string::npos);
    t.keys("M-q");
    expectTerminalBack(t, 0);
    EXPECT_NE(t.screen().find("a line on standard output"), std::string::npos) << t.screen();
    EXPECT_EQ(t.stderrText(), "a line on standard error\n");
}

struct Size {
    const char *name;
    int cols, rows;
};
// 24 rows are enough: row 25 holds only the frame's bottom line.
const Size TOO_SMALL[] = {{"OneColumnShort", 79, 25}, {"OneRowShort", 80, 23}, {"Tiny", 40, 10}};

void PrintTo(const Size &s, std::ostream *os) { *os << s.name; }

class TerminalTooSmall : public TerminalDemo, public ::testing::WithParamInterface<Size> {};

TEST_P(TerminalTooSmall, RefusedWithTheSizesNamed) {
    TmuxRun run = demo();
    run.cols = GetParam().cols;
    run.rows = GetParam().rows;
    TmuxSession t(run);
    EXPECT_EQ(t.waitStatus(), 1);
    EXPECT_EQ(t.stderrText(), "term_demo: the terminal is " + std::to_string(run.cols) +
                                  " columns by " + std::to_string(run.rows) +
                                  " rows; the program needs at least 80 columns by 24 rows\n");
    EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalTooSmall, ::testing::ValuesIn(TOO_SMALL),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- colours

// The look of one cell as the terminal holds it, from tmux's SGR sequences.
struct CellLook {
    int fg = -1, bg = -1;   // ANSI colour numbers, -1 the default
    bool bold = false, blink = false, reverse = false;
    bool operator==(const CellLook &o) const {
        return fg == o.fg && bg == o.bg && bold == o.bold && blink == o.blink && reverse == o.reverse;
    }
};

std::ostream &operator<<(std::ostream &os, const CellLook &l) {
    return os << "fg " << l.fg << " bg " << l.bg << (l.bold ? " bold" : "") << (l.blink ? " blink" : "")
              << (l.reverse ? " reverse" : "");
}

// The styled screen into the look of each cell, row by row (tmux carries the attributes
// over from one line to the next).  Cells are counted as characters of UTF-8.
std::vector<std::vector<CellLook>> parseStyled(const std::string &line) {
    std::vector<std::vector<CellLook>> rows(1);
    CellLook cur;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\n') {
            rows.emplace_back();
            continue;
        }
        if (line[i] != '\x1b' || i + 1 >= line.size() || line[i + 1] != '[') {
            if ((line[i] & 0xC0) != 0x80) rows.back().push_back(cur);
            continue;
        }
        size_t end = line.find('m', i);
        std::vector<int> ps;
        std::string body = line.substr(i + 2, end - i - 2);
        size_t at = 0;
        while (at <= body.size()) {
            size_t semi = body.find(';', at);
            if (semi == std::string::npos) semi = body.size();
            ps.push_back(semi > at ? std::stoi(body.substr(at, semi - at)) : 0);
            at = semi + 1;
        }
        for (size_t k = 0; k < ps.size(); ++k) {
            int p = ps[k];
            if (p == 0) cur = CellLook{};
            else if (p == 1) cur.bold = true;
            else if (p == 5) cur.blink = true;
            else if (p == 7) cur.reverse = true;
            else if (p == 22) cur.bold = false;
            else if (p >= 30 && p <= 37) cur.fg = p - 30;
            else if (p == 39) cur.fg = -1;
            else if (p >= 40 && p <= 47) cur.bg = p - 40;
            else if (p == 49) cur.bg = -1;
            else if (p >= 90 && p <= 97) cur.fg = p - 90 + 8;
            else if (p >= 100 && p <= 107) cur.bg = p - 100 + 8;
            else if ((p == 38 || p == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
                (p == 38 ? cur.fg : cur.bg) = ps[k + 2];
                k += 2;
            }
        }
        i = end;
    }
    return rows;
}

// ANSI colour of each PC colour.
const int ANSI[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

struct ColourCase {
    const char *name;
    const char *term;
    int colours;
};
const ColourCase COLOUR_CASES[] = {
    {"SixteenColours", "tmux-256color", 256}, {"EightColours", "screen", 8}, {"NoColours", "vt100", 0}};

void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.name; }

class TerminalColours : public TerminalDemo, public ::testing::WithParamInterface<ColourCase> {};

// The demo's attribute table: background 0-7 down rows 9-16, text colour 0-15 across
// (every other column), and a blinking white cell in column 40.
TEST_P(TerminalColours, EveryAttributeAsTheTerminalCanShowIt) {
    const ColourCase &c = GetParam();
    TmuxRun run = demo();
    run.term = c.term;
    TmuxSession t(run);
    ASSERT_TRUE(t.waitText(KEYS_LINE)) << t.screen();
    std::vector<std::vector<CellLook>> rows = parseStyled(t.styledScreen());
    ASSERT_GE(rows.size(), 17u);
    for (int bg = 0; bg < 8; ++bg) {
        const std::vector<CellLook> &cells = rows[9 + bg];
        ASSERT_GT(cells.size(), 40u) << "row " << 9 + bg;
        for (int fg = 0; fg < 17; ++fg) {
            uint8_t attr = static_cast<uint8_t>(fg == 16 ? 0x80 | bg << 4 | 15 : bg << 4 | fg);
            CellLook want;
            if (c.colours >= 16) {
                want.fg = ANSI[attr & 15];
                want.bg = ANSI[bg];
            } else {
                TermStyle s = termStyle(attr, c.colours);   // the reduced forms are tabled apart
                want.fg = s.fg;
                want.bg = s.bg;
                want.bold = s.bold;
                want.reverse = s.reverse;
            }
            want.blink = fg == 16;
            int col = fg == 16 ? 40 : 2 * fg;
            // Text in its background's colour shows as the background alone.
            if ((attr & 15) == bg) {
                EXPECT_EQ(cells[col].bg, want.bg) << "attribute " << int(attr);
                EXPECT_EQ(t.row(9 + bg)[col], ' ') << "attribute " << int(attr);
                continue;
            }
            EXPECT_EQ(cells[col], want) << "attribute " << int(attr);
        }
    }
    t.keys("M-q");
    expectTerminalBack(t, 0, c.colours > 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalColours, ::testing::ValuesIn(COLOUR_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
