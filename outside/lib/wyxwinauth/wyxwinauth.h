// Stand-in for the outside logon library wyxwinauth: wyxLogonUserW records
// its three arguments and answers what the test asked for. Its process-level
// hooks: the environment variable WYXWINAUTH_RESULT (the answer, 0 when
// unset) and WYXWINAUTH_RECORD (a file to which each call appends one line of
// its arguments, "(null)" for a null one, tab-separated, in UTF-8).
#pragma once

#include <wchar.h>

#ifdef _WIN32
#ifdef WYXWINAUTH_BUILD
#define WYXWINAUTH_API __declspec(dllexport)
#else
#define WYXWINAUTH_API __declspec(dllimport)
#endif
#else
#define WYXWINAUTH_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

WYXWINAUTH_API int wyxLogonUserW(const wchar_t* user, const wchar_t* domain, const wchar_t* password);

#ifdef __cplusplus
}
#endif
