// dosrun command: run a DOS .COM program in the emulator and pass on its console
// output and exit status.
#include "dosrun/dosrun.h"

#include <getopt.h>
#include <sys/stat.h>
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
    // A program's own status is passed on unchanged, so one that exits with 70 gives the shell the
    // same number as ST_LIMIT. The message on stderr tells them apart: each status here comes with
    // one, while a program's plain exit prints none unless -v asks for the summary.
    ST_USAGE = 64,        // bad command line
    ST_LOAD = 65,         // the program file is missing or not a .COM
    ST_INPUT = 66,        // directory, key script, machine description or screen file unusable
    ST_LIMIT = 70,        // instruction limit reached
    ST_UNSUPPORTED = 71,  // the program asked for a service dosrun does not have
    ST_FAULT = 72,        // CPU fault
    ST_KEYS = 73,         // the program waited for a key after the key script ended
    ST_MCB = 74,          // the program broke DOS's memory control blocks and ended
    ST_BREAK = 75,        // Ctrl-C in the key script ended the program (INT 23h's default)
};

// The numbers in this text are written out by hand, the exit statuses of the enum above among
// them, so a change to a status or a limit has to be made here too.
const char USAGE[] =
    "usage: dosrun [options] PROGRAM.COM [args...]\n"
    "Runs a DOS .COM program in an emulated PC with its own small DOS and BIOS.\n"
    "\n"
    "  -d, --directory DIR  host directory that is drive C: (default: the current one)\n"
    "  -k, --keys FILE      bytes the program reads as keys (INT 21h 06h/07h/08h, reads\n"
    "                       of handle 0); without it the program gets no keys at all;\n"
    "                       -k - reads them from standard input as the program asks\n"
    "                       for them (a pipe: each key waits until it is written).\n"
    "                       A 03h byte at INT 21h 08h is Ctrl-C: INT 23h runs (the\n"
    "                       program's handler, or DOS's default, which ends it)\n"
    "  -m, --machine FILE   machine description (default: the built-in AT)\n"
    "  -n, --limit COUNT    instruction limit (default 200000000; 0 = none): the\n"
    "                       instructions the program executes, its interrupt handlers\n"
    "                       included; a HLT is one, however long it waits; what DOS\n"
    "                       and the BIOS do in their own code on a PC counts too: a\n"
    "                       memory block looked at, a character of console output,\n"
    "                       each cell a scroll of the console moves\n"
    "  -s, --screen FILE    when the run ends, however it ends, write the text page to\n"
    "                       FILE: 4000 bytes from B800:0000, character then attribute\n"
    "                       for each of the 80 x 25 cells, row by row\n"
    "  -v, --verbose        summary on stderr: instructions, simulated time, stack use\n"
    "  -h, --help           this text\n"
    "      --version        the version of the program\n"
    "An option's value may also be joined to it: -n1000, --limit=1000.  Options end at\n"
    "the program's name (or at --); what follows is the program's command tail, one\n"
    "blank before each argument; an argument holding a blank, a tab or a quote, or an\n"
    "empty one, in double quotes (a quote in it as \\\"), as a DOS user types it.\n"
    "\n"
    "The program's console output goes to stdout as it is, byte for byte.\n"
    "Simulated time: 100 ns per instruction, 1000 ns per port access; a HLT waits\n"
    "in simulated time for the next interrupt (at most 60 s of it).\n"
    "\n"
    "Limits.  The program, the key file and the machine description must be regular\n"
    "files of at most 65280 bytes, 16 MB (16777216 bytes) and 1 MB (1048576 bytes).\n"
    "The program reaches files in DIR only: every name is resolved beneath DIR, a\n"
    "symbolic link is followed while it stays inside and is \"path not found\" (DOS\n"
    "error 3) when it leads out; pipes and devices are \"access denied\"; files it\n"
    "creates are readable and writable by their owner only (mode 0600).\n"
    "\n"
    "Exit status: the program's own (INT 21h 4Ch, 31h, INT 20h), or\n"
    "  64  bad command line, also a command tail longer than 126 characters\n"
    "  65  program missing or not a .COM (directory, pipe, device, .EXE, larger than\n"
    "      65280 bytes)\n"
    "  66  directory, key file, machine description or screen file cannot be used\n"
    "      (missing, not a regular file, larger than its limit, malformed)\n"
    "  70  instruction limit reached\n"
    "  71  unsupported DOS or BIOS service\n"
    "  72  CPU fault (invalid instruction, unhandled exception, halt)\n"
    "  73  key script exhausted (or no -k given) while the program waited for a key\n"
    "  74  the program ended with its memory control blocks destroyed (DOS error 7)\n"
    "  75  Ctrl-C ended the program (INT 23h's default, or a RETF with CF set)\n";

// A usage error is one line and a pointer to the help, so the reason stays in view.
int usage(const std::string &why)
{
    fprintf(stderr, "dosrun: %s\nTry 'dosrun --help' for more information.\n", why.c_str());
    return ST_USAGE;
}

// Returns the status so that a caller can report and leave main in one statement. Callers pass
// strerror(errno) as an argument, which reads errno before fprintf can change it.
int inputError(const char *what, const char *path, const char *why)
{
    fprintf(stderr, "dosrun: %s %s: %s\n", what, path, why);
    return ST_INPUT;
}

// Why path cannot be read as a file, or nullptr when it can be opened.
const char *fileProblem(const char *path)
{
    // stat follows symbolic links, so a link to a directory is refused like the directory itself.
    struct stat st;
    if (stat(path, &st) != 0) return strerror(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    return nullptr;
}

// The screen file is opened before the run, so that a path that cannot be written is
// reported before the program runs and no run's result is lost over it.
FILE *openScreenFile(const char *path, const char **why)
{
    // A failing stat is no error here: the file may not exist yet, and fopen then creates it. If
    // the path is unusable for another reason, fopen fails too and supplies the message.
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        *why = "is a directory";
        return nullptr;
    }
    // "wb" empties an existing file at once, before the program has run. *why is set only on
    // failure, so the caller must test the returned pointer first. The caller owns the stream and
    // closes it after the run.
    FILE *f = fopen(path, "wb");
    if (!f) *why = strerror(errno);
    return f;
}

}  // namespace

// The order matters: options and command tail are checked first, then the session is set up, then
// the screen file is opened, and only then does the program run. Each step that fails returns
// before the later ones have any effect.
int main(int argc, char **argv)
{
    dosrun::Options opt;
    bool verbose = false;
    // Points into argv, which outlives every use in main, so no copy is needed.
    const char *screenPath = nullptr;
    // With a null third field getopt_long returns the fourth, so a long option lands in the same
    // case as its letter. 'V' is missing from the short option string, so --version works while -V
    // is reported as unknown.
    static const option LONG_OPTIONS[] = {
        {"directory", required_argument, nullptr, 'd'},
        {"keys", required_argument, nullptr, 'k'},
        {"machine", required_argument, nullptr, 'm'},
        {"limit", required_argument, nullptr, 'n'},
        {"screen", required_argument, nullptr, 's'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // "+": options stop at the program's name; its own arguments (/M, -x) are its own.
    // ":": a missing value is reported as ':' rather than by getopt itself.
    opterr = 0;
    int c;
    // Options take effect in the order given: "-h -n x" prints the help and returns 0, "-n x -h"
    // stops at the bad count with 64. c is an int because the end of the options is -1.
    while ((c = getopt_long(argc, argv, "+:d:k:m:n:s:vh", LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
        case 'h':
            fputs(USAGE, stdout);
            return 0;
        case 'V':
            printf("dosrun (Velmo DOS tools) %s\n", VELMO_VERSION);
            return 0;
        case 'v':
            verbose = true;
            break;
        case 'd': {
            struct stat st;
            if (stat(optarg, &st) != 0) return inputError("directory", optarg, strerror(errno));
            if (!S_ISDIR(st.st_mode)) return inputError("directory", optarg, "not a directory");
            // Read permission is needed to list the directory when names are matched ignoring
            // case, search permission to open anything beneath it.
            if (access(optarg, R_OK | X_OK) != 0) return inputError("directory", optarg, strerror(errno));
            opt.directory = optarg;
            break;
        }
        case 'k': {
            if (strcmp(optarg, "-") == 0) {
                // 0 is the descriptor of standard input. Nothing is read from it here, whereas a
                // key file is loaded whole before the session exists.
                opt.keyStream = 0;
                break;
            }
            std::string why;
            if (!dosrun::readInputFile(optarg, dosrun::DOSRUN_MAX_KEYS, &opt.keys, &why))
                return inputError("key file", optarg, why.c_str());
            break;
        }
        case 'm':
            if (const char *why = fileProblem(optarg)) return inputError("machine description", optarg, why);
            opt.machineFile = optarg;
            break;
        case 'n': {
            char *end = nullptr;
            errno = 0;
            unsigned long long n = strtoull(optarg, &end, 10);
            // strtoull alone would skip leading blanks and accept a sign, turning "-1" into
            // 18446744073709551615, so the first character must be a digit; this refuses an empty
            // value too. *end catches "10x", and errno a number too large for the type, which is
            // why it is cleared before the call.
            if (optarg[0] < '0' || optarg[0] > '9' || *end || errno)
                return usage(std::string("bad instruction count '") + optarg + "' (a number from 0 up)");
            opt.instructionLimit = n;
            break;
        }
        case 's':
            screenPath = optarg;
            break;
        case ':':
            // A value can be missing only after the last word of the line, and getopt has already
            // stepped past that word, so argv[optind - 1] is the option as typed.
            return usage(std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            // optopt holds the letter of an unknown short option and is 0 for an unknown long
            // name. The letter is needed because in "-xv" getopt is still inside the word when it
            // rejects x, and argv[optind - 1] would be the word before it.
            if (optopt) return usage(std::string("unknown option -") + char(optopt));
            return usage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind >= argc) return usage("no program given");
    std::string program = argv[optind];
    // The shell has split the line already: each argument goes back to the program whole.
    std::vector<std::string> args;
    for (int i = optind + 1; i < argc; ++i) args.push_back(dosrun::dosArgument(argv[i]));
    // Built here only to measure it; run() gets args. The count includes the blank before each
    // argument and any added quotes: /M and "a b" give 3 + 6 = 9 characters.
    std::string tail = dosrun::commandTail(args);
    if (tail.size() > dosrun::DOSRUN_MAX_TAIL)
        return usage("command tail too long (" + std::to_string(tail.size()) + " characters, DOS passes at most " +
                     std::to_string(dosrun::DOSRUN_MAX_TAIL) + ")");

    // Must be set before the session is constructed from opt. fwrite takes the length, so zero
    // bytes in the output pass through.
    opt.onOutput = [](const char *p, size_t n) { fwrite(p, 1, n, stdout); };
    dosrun::Session session(opt);
    if (!session.ok()) {
        fprintf(stderr, "dosrun: %s\n", session.error().c_str());
        return ST_INPUT;
    }
    // Opened only once the session is ok, so a bad machine description leaves an earlier screen
    // file as it was.
    FILE *screen = nullptr;
    if (screenPath) {
        const char *why = nullptr;
        screen = openScreenFile(screenPath, &why);
        if (!screen) return inputError("screen file", screenPath, why);
    }
    dosrun::RunResult r = session.run(program, args);
    // Output goes through stdio's buffer; flushing it now puts it ahead of the stderr messages
    // below when both go to the same place.
    fflush(stdout);
    if (screen) {
        std::vector<uint8_t> page = session.textPage();
        bool written = fwrite(page.data(), 1, page.size(), screen) == page.size();
        // fclose writes out what is still buffered, so a full disk may show only here. It runs
        // after a short fwrite as well. A page that cannot be saved makes the command return 66,
        // whatever the program's own status was.
        if (fclose(screen) != 0) written = false;
        if (!written) return inputError("screen file", screenPath, strerror(errno));
    }
    // After a load error no program has run, so there is nothing to sum up. Time is converted from
    // nanoseconds: 1000 instructions at 100 ns print as 0.000100 s.
    if (verbose && r.end != dosrun::End::LoadError) {
        fprintf(stderr,
                "dosrun: %s, %llu instructions, %.6f s simulated, stack %u bytes "
                "(lowest SP-touched offset %04Xh)\n",
                dosrun::endName(r.end), static_cast<unsigned long long>(r.instructions),
                r.simulatedNs / 1e9, r.stackBytesUsed, r.stackLowest);
    }
    // There is no default label, so a compiler that checks enum switches can point out an End
    // value without a case.
    switch (r.end) {
    case dosrun::End::Exit:
        return r.exitStatus;
    case dosrun::End::Resident:
        // Staying resident is a normal end, so its message appears only with -v and the program's
        // status is passed on.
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
    case dosrun::End::McbDestroyed:
        fprintf(stderr, "dosrun: %s\n", r.message.c_str());
        return ST_MCB;
    case dosrun::End::Break:
        fprintf(stderr, "dosrun: %s\n", r.message.c_str());
        return ST_BREAK;
    case dosrun::End::CpuFault:
    case dosrun::End::Returned:
        fprintf(stderr, "dosrun: %s\n", r.message.c_str());
        return ST_FAULT;
    }
    // Reached only when r.end matches no case; a nonzero status keeps such an end from looking
    // like success.
    return ST_FAULT;
}
