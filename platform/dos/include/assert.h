// <assert.h> of the DOS runtime: the message names the expression, the file and the
// line, and the program ends with status 3.
#undef assert
#ifdef NDEBUG
#define assert(e) ((void)0)
#else
#ifdef __cplusplus
extern "C"
#endif
void __dosAssertFail(const char *expr, const char *file, int line) __attribute__((noreturn));
#define assert(e) ((e) ? (void)0 : __dosAssertFail(#e, __FILE__, __LINE__))
#endif
