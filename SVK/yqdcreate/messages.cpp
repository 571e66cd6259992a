/*
 * Prints the program's messages, taking each text from a message catalogue when it fits and from
 * the built-in default otherwise. say and sayOut print and return; fail and the failWhere forms
 * print, clean up and end the process. The failWhere forms add the current line and file from the
 * state that run() shares.
 */
#include "yqdcreate.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nl_types.h>

namespace yqdc {
namespace {

// The value catopen returns on failure, so text() gives defaults before openCatalog is called as
// well.
nl_catd g_cat = reinterpret_cast<nl_catd>(-1);

// The conversion letters of a format, in order ("%%" counts as one).
bool conversions(const char* f, std::string& out) {
    for (const char* p = f; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        while (*p && std::strchr("-+ #0123456789.hlLqjzt", *p)) ++p;
        // The test for the end comes first because strchr would also find the terminating zero. A
        // width given as * or a letter such as u makes the format unusable.
        if (!*p || !std::strchr("sd%", *p)) return false;
        out += *p;
    }
    return true;
}

void vsay(FILE* to, int num, const char* deflt, va_list ap) {
    std::vfprintf(to, text(num, deflt), ap);
    std::fflush(to);
}

}  // namespace

Run& run() {
    static Run r;
    return r;
}

void openCatalog() {
    g_cat = catopen("yqdcmd.cat", NL_CAT_LOCALE);
}

const char* text(int num, const char* deflt) {
    if (g_cat == reinterpret_cast<nl_catd>(-1)) return deflt;
    const char* t = catgets(g_cat, 1, num, deflt);
    // catgets hands back the default pointer itself when it has no such message.
    if (t == nullptr || t == deflt) return deflt;
    std::string a, b;
    // The arguments were chosen for the default, so a text with other conversions would make
    // vfprintf read them wrongly. "%s %d" against "%d %s" fails here.
    if (!conversions(t, a) || !conversions(deflt, b) || a != b) return deflt;
    return t;
}

void say(int num, const char* deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    vsay(stderr, num, deflt, ap);
    va_end(ap);
}

void sayOut(int num, const char* deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    vsay(stdout, num, deflt, ap);
    va_end(ap);
}

void fail(int num, const char* deflt, ...) {
    va_list ap;
    va_start(ap, deflt);
    vsay(stderr, num, deflt, ap);
    va_end(ap);
    // Cleanup runs before the exit. A status of -1 reaches the shell as 255.
    fclean();
    std::exit(-1);
}

// The format must end its conversions with the line as %d and the file as %s; items come before
// them.
void failWhere(int num, const char* deflt) {
    fail(num, deflt, run().line, run().file.c_str());
}

void failWhere(int num, const char* deflt, const char* item) {
    fail(num, deflt, item, run().line, run().file.c_str());
}

void failWhere(int num, const char* deflt, const char* item, const char* item2) {
    fail(num, deflt, item, item2, run().line, run().file.c_str());
}

}  // namespace yqdc
