// From DOS's entry to main and back: the command tail becomes argc/argv, the heap is
// laid between .bss and the stack, static constructors run, and main's result becomes
// the exit status.
#include <stdint.h>
#include <stdlib.h>

#include "platform/dos/dos.h"

extern "C" int main(int argc, char **argv);
extern "C" void __dosStart() __attribute__((noreturn));

extern "C" char __bss_end[];
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

namespace {
// The tail holds at most 126 characters, so at most 63 arguments: all of them fit.
constexpr int MAX_ARGS = 64;
// Stack kept below SP's start for the program; crt0 refuses to run in a memory block
// without this much room above .bss (DOS_STACK_SIZE there).
constexpr uint16_t STACK_SIZE = 0x0C00;
char *argvTable[MAX_ARGS + 1];
char tailCopy[128];
char programName[] = "";

// The PSP sits at offset 0 of the program's own segment.
uint8_t pspByte(uint16_t off) {
    uint8_t v;
    asm volatile("movb (%%bx), %0" : "=q"(v) : "b"(off) : "memory");
    return v;
}

int splitTail() {
    // PSP 80h: length of the command tail; 81h: the tail, ended by CR.
    uint16_t len = pspByte(0x80);
    if (len > 126) len = 126;
    uint16_t n = 0;
    for (uint16_t i = 0; i < len; ++i) {
        uint8_t c = pspByte(0x81 + i);
        if (c == '\r') break;
        tailCopy[n++] = static_cast<char>(c);
    }
    tailCopy[n] = 0;
    int argc = 0;
    argvTable[argc++] = programName;
    // Blanks separate arguments, except inside double quotes, which group and are
    // dropped, and \" is a quote itself (as in the C runtimes of DOS compilers):
    // --comment "two \"words\"".  Any other backslash is itself (paths).  The argument
    // is compacted in place, so it ends where its last byte was copied.
    char *p = tailCopy;
    while (*p && argc < MAX_ARGS) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p) break;
        argvTable[argc++] = p;
        char *out = p;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\' && p[1] == '"') *out++ = *++p;
            else if (*p == '"') quoted = !quoted;
            else *out++ = *p;
            ++p;
        }
        bool more = *p != 0;
        if (more) ++p;
        *out = 0;
        if (!more) break;
    }
    argvTable[argc] = nullptr;
    return argc;
}
}  // namespace

extern "C" void __dosStart() {
    uint16_t sp;
    asm volatile("movw %%sp, %0" : "=r"(sp));
    uint16_t heapStart = static_cast<uint16_t>((reinterpret_cast<uintptr_t>(__bss_end) + 3) & ~3u);
    uint16_t heapEnd = sp > heapStart + STACK_SIZE ? static_cast<uint16_t>(sp - STACK_SIZE) : heapStart;
    // The tail shares PSP 80h with the default disk transfer area: split it before any
    // code (a constructor included) can make a DOS call that writes there.
    int argc = splitTail();
    dosHeapInit(heapStart, heapEnd);
    for (void (**f)() = __init_array_start; f < __init_array_end; ++f) (*f)();
    exit(main(argc, argvTable));
}
