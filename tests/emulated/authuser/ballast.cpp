// .bss that AUTHUSER.COM's own code never uses, linked into the images the tests build
// beside it: each byte of it is a byte less of near heap, as a later version with more
// .bss would have, so a run of such an image shows how much heap the real one has to
// spare (AUTHUSER_BALLAST bytes, set by the build).
extern "C" {
char auBallast[AUTHUSER_BALLAST];
}
