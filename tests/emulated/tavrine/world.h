// A dosrun session with TAVRINE's outside world in it: the fakes of fakes.h at
// FAKE_SEG, an LSL answering on a chosen multiplex ID, and calls into TAVRINE's
// resident entries on a test stack whose use and whose caller's part are checked.
// Shared by the entry-contract tests and the benchmark.
#ifndef TESTS_EMULATED_TAVRINE_WORLD_H
#define TESTS_EMULATED_TAVRINE_WORLD_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dosrun/dosrun.h"
#include "tavrine/resident_block.h"
#include "tests/emulated/tavrine/fakes.h"
#include "tests/support/scratch.h"

namespace tavtest {

using dosrun::Regs;

// The test stack: SS = TEST_SS, the caller's SP just below TEST_TOP (arguments and
// filler above it are the caller's and must stay as they are).
constexpr uint16_t TEST_SS = 0x6000, TEST_TOP = 0x1000, TEST_SP = 0x0F00;
// Segments for the random DS and ES: their 64 KB windows lie in free memory below
// the test stack, so any access through them lands where the tests can see it.
constexpr uint16_t SCRATCH_SEG_LOW = 0x2000, SCRATCH_SEG_HIGH = 0x4FFF;
// The signature an LSL answers with, and the pair its function 2 hands out.
constexpr uint16_t FAKE_TEXT_LSL = FAKE_TEXTS;

inline std::vector<uint8_t> readBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct FakeLog {
    uint16_t reg[FAKE_REGS];
    uint16_t sp, ss, count;
    uint8_t bytes[16];
};

struct CallOutcome {
    dosrun::CallResult r;
    int stackUsed = 0;          // bytes below the routine's entry SP that it changed
    bool callerStackIntact = true;
};

class World {
public:
    testsupport::ScratchDir dir{"tavrine"};
    std::unique_ptr<dosrun::Session> s;
    uint16_t res = 0;           // resident segment of the (latest) TAVRINE
    dosrun::RunResult install;  // the latest run of TAVRINE.COM

    World()
    {
        dosrun::Options opt;
        opt.directory = dir.path.string();
        // Every run and call here is a few thousand instructions; one that runs away
        // ends soon.
        opt.instructionLimit = 1000000;
        s = std::make_unique<dosrun::Session>(opt);
        std::vector<uint8_t> fakes = readBytes(FAKES_BIN);
        s->write(dosrun::Session::linear(FAKE_SEG, 0), fakes.data(), fakes.size());
        // No timer tick may land in a measured call.
        Regs r;
        r.ss = TEST_SS;
        r.esp = TEST_SP;
        s->call(FAKE_SEG, FAKE_MASK_IRQS, r);
        uint16_t seg, off;
        s->vector(0x2F, &seg, &off);
        poke16(FAKE_SEG, FAKE_MUX_PREV, off);
        poke16(FAKE_SEG, FAKE_MUX_PREV + 2, seg);
        s->poke16(0x2F * 4, FAKE_MUX);
        s->poke16(0x2F * 4 + 2, FAKE_SEG);
        // The LSL's function 2 pair: the stack entry and a second entry.
        fakeAction(FAKE_INIT, FAKE_ACTION_PAIR);
        uint16_t pair[4] = {fakeEntry(FAKE_STACK), FAKE_SEG, fakeEntry(FAKE_SECOND), FAKE_SEG};
        s->write(dosrun::Session::linear(FAKE_SEG, fakeLog(FAKE_INIT) + FAKE_CFG_PAIR), pair, 8);
    }

    // ---- the fake LSL's multiplex answers: rows {id, text}
    void muxRows(const std::vector<std::pair<uint8_t, std::string>> &rows)
    {
        uint16_t text = FAKE_TEXTS;
        for (size_t i = 0; i <= FAKE_MUX_ROWS; i++) {
            uint16_t row = uint16_t(FAKE_MUX_TABLE + 4 * i);
            if (i < rows.size()) {
                poke8(FAKE_SEG, row, rows[i].first);
                poke16(FAKE_SEG, row + 2, text);
                s->write(dosrun::Session::linear(FAKE_SEG, text), rows[i].second.data(),
                         rows[i].second.size());
                text = uint16_t(text + 0x20);
            } else {
                poke8(FAKE_SEG, row, 0);
            }
        }
    }

    dosrun::RunResult run(const std::vector<std::string> &args = {})
    {
        install = s->run(TAVRINE_COM, args);
        if (install.end == dosrun::End::Resident) {
            uint16_t off;
            s->vector(0x2F, &res, &off);
        }
        return install;
    }

    // ---- memory
    static uint32_t lin(uint16_t seg, uint16_t off) { return dosrun::Session::linear(seg, off); }
    // Offsets wrap inside the segment, as the 8086 addresses them.
    uint8_t peek8(uint16_t seg, uint16_t off) { return s->peek8(lin(seg, off)); }
    uint16_t peek16(uint16_t seg, uint16_t off)
    {
        return uint16_t(peek8(seg, off) | peek8(seg, uint16_t(off + 1)) << 8);
    }
    void poke8(uint16_t seg, uint16_t off, uint8_t v) { s->poke8(lin(seg, off), v); }
    void poke16(uint16_t seg, uint16_t off, uint16_t v)
    {
        poke8(seg, off, uint8_t(v));
        poke8(seg, uint16_t(off + 1), uint8_t(v >> 8));
    }
    void pokeBytes(uint16_t seg, uint16_t off, const std::vector<uint8_t> &b)
    {
        for (size_t i = 0; i < b.size(); i++) poke8(seg, uint16_t(off + i), b[i]);
    }
    ResidentBlock block(uint16_t seg = 0)
    {
        ResidentBlock b;
        std::vector<uint8_t> v = s->read(lin(seg ? seg : res, 0), sizeof b);
        std::memcpy(&b, v.data(), sizeof b);
        return b;
    }
    void setBlock(const ResidentBlock &b)
    {
        s->write(lin(res, 0), &b, sizeof b);
    }
    std::vector<uint8_t> segment() { return s->read(lin(res, 0), 0x10000); }

    // ---- the fakes
    FakeLog log(int n)
    {
        FakeLog l;
        std::vector<uint8_t> v = s->read(lin(FAKE_SEG, fakeLog(n)), sizeof l);
        std::memcpy(&l, v.data(), sizeof l);
        return l;
    }
    void clearLogs()
    {
        for (int n = 0; n < FAKE_ENTRIES; n++) {
            std::vector<uint8_t> z(FAKE_CFG_MASK, 0);
            s->write(lin(FAKE_SEG, fakeLog(n)), z.data(), z.size());
        }
    }
    uint16_t count(int n) { return log(n).count; }
    // The fake returns these registers where mask has bit FR_x set.
    void fakeReturns(int n, const Regs &r, uint16_t mask)
    {
        uint16_t v[FAKE_REGS] = {r.ax(), r.bx(), r.cx(), r.dx(), r.si(), r.di(), r.bp(),
                                 r.ds, r.es, r.flags()};
        s->write(lin(FAKE_SEG, fakeLog(n) + FAKE_CFG_REGS), v, sizeof v);
        poke16(FAKE_SEG, fakeLog(n) + FAKE_CFG_MASK, mask);
    }
    void fakeAction(int n, uint16_t action) { poke16(FAKE_SEG, fakeLog(n) + FAKE_CFG_ACTION, action); }
    static FarPointer fake(int n) { return {fakeEntry(n), FAKE_SEG}; }

    // ---- calls on the test stack.  args: the bytes above the return address.
    CallOutcome callAt(uint16_t seg, uint16_t off, Regs in, bool interrupt,
                       const std::vector<uint8_t> &args = {}, uint8_t fill = 0xA5,
                       uint32_t fillerSeed = 1)
    {
        uint16_t sp = uint16_t(TEST_SP - args.size());
        in.ss = TEST_SS;
        in.esp = sp;
        // Below: the fill pattern, to find the deepest byte used.  Above: the caller's.
        std::vector<uint8_t> below(sp, fill);
        s->write(lin(TEST_SS, 0), below.data(), below.size());
        std::vector<uint8_t> above(args);
        std::mt19937 filler(fillerSeed);
        while (above.size() < size_t(TEST_TOP - sp)) above.push_back(uint8_t(filler()));
        s->write(lin(TEST_SS, sp), above.data(), above.size());

        CallOutcome o;
        if (interrupt) {
            // The vector is pointed at the routine for this one call.
            uint16_t vseg, voff;
            s->vector(0x2F, &vseg, &voff);
            s->poke16(0x2F * 4, off);
            s->poke16(0x2F * 4 + 2, seg);
            o.r = s->interrupt(0x2F, in);
            s->poke16(0x2F * 4, voff);
            s->poke16(0x2F * 4 + 2, vseg);
        } else {
            o.r = s->call(seg, off, in);
        }
        uint16_t entrySp = uint16_t(sp - (interrupt ? 6 : 4));
        std::vector<uint8_t> after = s->read(lin(TEST_SS, 0), TEST_TOP);
        for (uint16_t a = 0; a < entrySp; a++)
            if (after[a] != fill) {
                o.stackUsed = entrySp - a;
                break;
            }
        o.callerStackIntact = std::memcmp(after.data() + sp, above.data(), above.size()) == 0;
        return o;
    }
    CallOutcome call(uint16_t off, const Regs &in, const std::vector<uint8_t> &args = {},
                     uint8_t fill = 0xA5)
    {
        return callAt(res, off, in, false, args, fill);
    }
    CallOutcome interrupt(uint16_t off, const Regs &in, uint8_t fill = 0xA5)
    {
        return callAt(res, off, in, true, {}, fill);
    }
};

}  // namespace tavtest

#endif
