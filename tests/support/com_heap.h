// The near heap a .COM program has in a whole 64 KB segment: the DOS runtime lays it
// from the end of .bss (the image's link map says where) to the stack it keeps below
// SP, which DOS starts at FFFEh.
#ifndef TESTS_SUPPORT_COM_HEAP_H
#define TESTS_SUPPORT_COM_HEAP_H

#include <cstdint>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

namespace testsupport {

// Stack the DOS runtime keeps below SP (STACK_SIZE in platform/dos/start.cpp).
constexpr uint32_t COM_STACK_KEPT = 0x0C00;

// From the program's link map; throws when the map names no end of .bss.
inline uint32_t comHeapBytes(const std::string &map) {
    std::ifstream f(map);
    std::string line;
    std::regex end(R"(^\s+0x([0-9a-fA-F]+)\s+__bss_end = \.)");
    std::smatch m;
    while (std::getline(f, line))
        if (std::regex_search(line, m, end)) {
            uint32_t start = (std::stoul(m[1], nullptr, 16) + 3) & ~3ul;
            return ((0xFFFE - COM_STACK_KEPT) & ~3u) - start;
        }
    throw std::runtime_error("no __bss_end in " + map);
}

}  // namespace testsupport

#endif
