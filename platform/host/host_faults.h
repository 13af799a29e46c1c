// Fault injection for the host file backend (tests only).  Every plFile* call counts;
// the n-th call from the moment plHostFailAfter(n) is made fails as the DOS service
// would (result -1, nothing done).  Only that one call fails, so a test can walk n over
// a whole operation sequence and see every failure point once.
#ifndef PLATFORM_HOST_HOST_FAULTS_H
#define PLATFORM_HOST_HOST_FAULTS_H

void plHostFailAfter(long n);   // n >= 1: the n-th call from now fails; n <= 0: none
long plHostFileCalls();         // plFile* calls made since the process started

#endif
