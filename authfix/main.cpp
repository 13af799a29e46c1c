#include "authfix/authfix.h"

int main(int argc, char **argv) { return afMain(argc, argv); }
