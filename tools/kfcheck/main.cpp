// kfcheck FILE [DATAFILE]: checks a keyed file without changing it.
// Exit status 0 clean, 1 damaged, 2 unreadable or wrong usage.
#include "tools/kfcheck/kfcheck.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: kfcheck FILE [DATAFILE]\n");
        return 2;
    }
    KfCheckReport rep = kfCheck(argv[1], argc == 3 ? argv[2] : "");
    std::fputs(kfCheckText(rep, argv[1]).c_str(), stdout);
    return rep.status;
}
