// dosrun command: run a DOS .COM program in the emulator and pass on its console
// output and exit status.
#include "dosrun/dosrun.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Statuses of the command itself (a program's own status is passed on as it is).
enum {
    ST_USAGE = 64,        // bad command line
    ST_LOAD = 65,         // the program file is missing or not a .COM
    ST_INPUT = 66,        // directory, key script or machine description unusable
    ST_LIMIT = 70,        // instruction limit reached
    ST_UNSUPPORTED = 71,  // the program asked for a service dosrun does not have
    ST_FAULT = 72,        // CPU fault
    ST_KEYS = 73,         // the program waited for a key after the key script ended
};

const char USAGE[] =
    "usage: dosrun [options] PROGRAM.COM [args...]\n"
    "Runs a DOS .COM program in an emulated PC with its own small DOS and BIOS.\n"
    "\n"
    "  -d DIR             host directory that is drive C: (default: the current one)\n"
    "  -k KEYFILE         bytes the program reads as keys (INT 21h 06h/07h/08h, handle 0)\n"
    "  -m, --machine FILE machine description (default: the built-in AT)\n"
    "  -n COUNT           instruction limit (default 200000000; 0 = none)\n"
    "  -v                 summary on stderr: instructions, simulated time, stack use\n"
    "  -h, --help         this text\n"
    "\n"
    "The program's console output goes to stdout as it is, byte for byte.\n"
    "Simulated time: 100 ns per instruction, 1000 ns per port access.\n"
    "\n"
    "Exit status: the program's own (INT 21h 4Ch, 31h, INT 20h), or\n"
    "  64  bad command line\n"
    "  65  program missing or not a .COM (directory, .EXE, larger than 65280 bytes)\n"
    "  66  directory, key file or machine description cannot be used\n"
    "  70  instruction limit reached\n"
    "  71  unsupported DOS or BIOS service\n"
    "  72  CPU fault (invalid instruction, unhandled exception, halt)\n"
    "  73  key script exhausted while the program waited for a key\n";

int usage(const char *why)
{
    fprintf(stderr, "dosrun: %s\n%s", why, USAGE);
    return ST_USAGE;
}

}  // namespace

int main(int argc, char **argv)
{
    dosrun::Options opt;
    bool verbose = false;
    int i = 1;
    auto value = [&](const char *name) -> const char * {
        if (i + 1 >= argc) return nullptr;
        (void)name;
        return argv[++i];
    };
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            fputs(USAGE, stdout);
            return 0;
        } else if (a == "-v") {
            verbose = true;
        } else if (a == "-d" || a == "-k" || a == "-m" || a == "--machine" || a == "-n") {
            const char *v = value(a.c_str());
            if (!v) return usage((a + " needs a value").c_str());
            if (a == "-d") {
                if (access(v, R_OK | X_OK) != 0) {
                    fprintf(stderr, "dosrun: directory %s: %s\n", v, strerror(errno));
                    return ST_INPUT;
                }
                opt.directory = v;
            } else if (a == "-k") {
                std::ifstream f(v, std::ios::binary);
                if (!f) {
                    fprintf(stderr, "dosrun: key file %s: %s\n", v, strerror(errno));
                    return ST_INPUT;
                }
                opt.keys.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            } else if (a == "-n") {
                char *end = nullptr;
                errno = 0;
                unsigned long long n = strtoull(v, &end, 10);
                if (!*v || *end || errno || v[0] == '-')
                    return usage((std::string("bad instruction count ") + v).c_str());
                opt.instructionLimit = n;
            } else {
                opt.machineFile = v;
            }
        } else if (a == "--") {
            i++;
            break;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (i >= argc) return usage("no program given");
    std::string program = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);

    opt.onOutput = [](const char *p, size_t n) { fwrite(p, 1, n, stdout); };
    dosrun::Session session(opt);
    if (!session.ok()) {
        fprintf(stderr, "dosrun: %s\n", session.error().c_str());
        return ST_INPUT;
    }
    dosrun::RunResult r = session.run(program, args);
    fflush(stdout);
    if (verbose && r.end != dosrun::End::LoadError) {
        fprintf(stderr,
                "dosrun: %s, %llu instructions, %.6f s simulated, stack %u bytes "
                "(lowest SP-touched offset %04Xh)\n",
                dosrun::endName(r.end), static_cast<unsigned long long>(r.instructions),
                r.simulatedNs / 1e9, r.stackBytesUsed, r.stackLowest);
    }
    switch (r.end) {
    case dosrun::End::Exit:
        return r.exitStatus;
    case dosrun::End::Resident:
        if (verbose) fprintf(stderr, "dosrun: %s\n", r.message.c_str());
        return r.exitStatus;
    case dosrun::End::LoadError:
        fprintf(stderr, "dosrun: %s\n", r.message.c_str());
        return ST_LOAD;
    case dosrun::End::InstructionLimit:
        fprintf(stderr, "dosrun: %s\n", r.message.c_str());
        return ST_LIMIT;
    case dosrun::End::Unsupported:
        fprintf(stderr, "dosrun: %s\n", r.message.c_str());
        return ST_UNSUPPORTED;
    case dosrun::End::KeysExhausted:
        fprintf(stderr, "dosrun: %s\n", r.message.c_str());
        return ST_KEYS;
    case dosrun::End::CpuFault:
    case dosrun::End::Returned:
        fprintf(stderr, "dosrun: %s\n", r.message.c_str());
        return ST_FAULT;
    }
    return ST_FAULT;
}
