// KALOVREN's cost on two machines: the built-in one (four UARTs, a modem on COM1, no
// board) and one with 32 UARTs and an eight-channel board.  For a scan, /M and /D, in
// report mode so the console stays out of the figures: simulated BIOS ticks and port
// accesses of the host build, and of KALOVREN.COM under dosrun with its instruction
// count.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "dosrun/dosrun.h"
#include "kalovren/kalovren.h"
#include "pcsim/pc.h"
#include "platform/host/host_pc.h"

namespace fs = std::filesystem;

namespace {

// Figures of one run on one machine. A host run leaves instructions at 0, since only the emulator
// counts them.
struct Figures {
    double ticks = 0;
    size_t accesses = 0;
    uint64_t instructions = 0;
    int status = -1;
};

// Text of the large machine: one board line, then 32 UART lines. Kinds repeat every 5 UARTs and
// IRQs every 9, so a pairing would recur only after 45 and all 32 differ. Every fourth UART, from
// the first, has a modem, 8 in all.
std::string bigMachine() {
    std::string m = "board channels=8 first=0 port=0140 irq=5 address=D000 modems=0,5\n";
    static const char *const kinds[] = {"8250", "16450", "16550", "16550A", "16650"};
    static const int irqs[] = {3, 4, 5, 7, 9, 10, 11, 12, 15};
    int n = 0;
    // n counts the UARTs written and base steps by the 8 ports each takes: the first is at 100,
    // the last at 1F8 (hex).
    for (unsigned base = 0x100; n < 32; base += 8) {
        if (base >= 0x3B0 && base < 0x3E0) continue;
        char line[96];
        snprintf(line, sizeof line, "uart %X %s irq=%d%s\n", base, kinds[n % 5], irqs[n % 9],
                 n % 4 == 0 ? " device=modem(echo,ok,delay=10ms)" : "");
        m += line;
        ++n;
    }
    return m;
}

// An empty text selects the default machine. The caller owns the result and must pass it to
// pcDestroy; a failure ends the whole bench with status 2.
pcsim::Pc *build(const std::string &machine) {
    std::string error;
    pcsim::Pc *pc = machine.empty() ? pcsim::pcCreateDefault() : pcsim::pcCreateFromText(machine, &error);
    if (!pc) {
        fprintf(stderr, "machine: %s\n", error.c_str());
        exit(2);
    }
    return pc;
}

// Calls kalMain in this process, so the installed machine and the current directory are
// process-wide state, put back before returning. args is a copy because the program name goes in
// front.
Figures runHost(const std::string &machine, std::vector<std::string> args, const fs::path &dir) {
    pcsim::Pc *pc = build(machine);
    hostPcInstall(pc);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    args.insert(args.begin(), "kalovren");
    std::vector<char *> argv;
    // argv points into the strings of args, which must not change from here until kalMain returns.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Cleared after the installation, so that only accesses from here on count; the clock is read
    // as a start value for the same reason.
    pcsim::pcClearAccessLog(pc);
    uint64_t start = pcsim::pcNow(pc);
    Figures f;
    f.status = kalMain(static_cast<int>(args.size()), argv.data());
    f.ticks = double(pcsim::pcNow(pc) - start) / double(pcsim::PC_TICK_NS);
    f.accesses = pcsim::pcAccessLog(pc).size();
    fs::current_path(old);
    // The host layer lets go of the machine before it is destroyed.
    hostPcReset();
    pcsim::pcDestroy(pc);
    return f;
}

Figures runCom(const std::string &machine, const std::vector<std::string> &args, const fs::path &dir) {
    pcsim::Pc *pc = build(machine);
    Figures f;
    {
        // The session uses pc through opt.machine, so this inner block ends it before pcDestroy.
        dosrun::Options opt;
        opt.directory = dir.string();
        opt.machine = pc;
        dosrun::Session s(opt);
        pcsim::pcClearAccessLog(pc);
        dosrun::RunResult r = s.run(KALOVREN_COM, args);
        // A run that ended some other way is reported on standard error, but its figures still go
        // into the table.
        if (r.end != dosrun::End::Exit) fprintf(stderr, "dosrun: %s %s\n", dosrun::endName(r.end), r.message.c_str());
        f.status = r.exitStatus;
        f.ticks = double(r.simulatedNs) / double(pcsim::PC_TICK_NS);
        f.accesses = pcsim::pcAccessLog(pc).size();
        f.instructions = r.instructions;
    }
    pcsim::pcDestroy(pc);
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        std::string a = argv[1];
        if (a == "-h" || a == "--help") {
            printf("usage: kalovren_bench\n"
                   "Simulated ticks, port accesses and emulated instructions of KALOVREN's scan, /M\n"
                   "and /D on the default machine and on a 32-UART one.  Takes no arguments.\n");
            return 0;
        }
        fprintf(stderr, "kalovren_bench: unexpected argument %s\nTry 'kalovren_bench --help' for more information.\n",
                a.c_str());
        return 2;
    }
    benchsupport::ScratchDir scratch("kalbench");
    const fs::path &dir = scratch.path();
    struct Machine { const char *name; std::string text; } machines[] = {
        {"default (4 UARTs)", ""},
        {"32 UARTs, 8-channel board", bigMachine()},
    };
    struct Run { const char *name; std::vector<std::string> args; } runs[] = {
        {"scan", {"/F"}},
        {"/M", {"/M", "/F"}},
        {"/D", {"/D", "/F"}},
    };
    printf("%-27s %-5s | %-8s  %-9s   | %-8s  %-9s  %12s\n", "machine", "run", "host", "", ".COM", "", "");
    printf("%-27s %-5s | %8s  %9s   | %8s  %9s  %12s\n", "", "", "ticks", "accesses", "ticks", "accesses",
           "instructions");
    for (const Machine &m : machines) {
        for (const Run &r : runs) {
            // Both builds get a new machine, so no clock or device state carries over between
            // runs; the scratch directory is shared by all of them.
            Figures h = runHost(m.text, r.args, dir);
            Figures d = runCom(m.text, r.args, dir);
            printf("%-27s %-5s | %8.2f  %9zu   | %8.2f  %9zu  %12llu%s\n", m.name, r.name, h.ticks, h.accesses, d.ticks,
                   d.accesses, static_cast<unsigned long long>(d.instructions),
                   h.status == d.status ? "" : "  (statuses differ)");
        }
    }
    return 0;
}
