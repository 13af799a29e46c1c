// <ctype.h> subset of the DOS runtime: the "C" locale, 7-bit ASCII classes.
#ifndef DOS_CTYPE_H
#define DOS_CTYPE_H
#ifdef __cplusplus
extern "C" {
#endif
int isdigit(int c);
int isxdigit(int c);
int isalpha(int c);
int isalnum(int c);
int isupper(int c);
int islower(int c);
int isspace(int c);
int isprint(int c);
int toupper(int c);
int tolower(int c);
#ifdef __cplusplus
}
#endif
#endif
