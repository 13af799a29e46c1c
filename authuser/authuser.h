// authuser as a function: the program's whole run in the current directory, with the
// command line it would get.  Returns the exit status: 0 done, 1 the store refused or
// failed (the reason on standard error), 2 a usage error, 3 the name exists (add) or
// is not there (show, set, delete).
#ifndef AUTHUSER_AUTHUSER_H
#define AUTHUSER_AUTHUSER_H

enum {
    AU_DONE = 0,
    AU_FAILED = 1,
    AU_USAGE = 2,
    AU_NAME = 3
};

int auMain(int argc, char **argv);

#endif
