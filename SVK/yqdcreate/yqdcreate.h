// Object class compiler: state shared by the parser, the generator and the
// driver for one run.
#pragma once

#include "yqdi.h"

#include <string>
#include <vector>

namespace yqdc {

constexpr int kMaxClasses = 1024;
constexpr int kMaxElems = 128;
constexpr int kLineSize = 1024;
constexpr int kWordSize = 128;
constexpr int kFileNameSize = 255;

struct Run {
    Class classes[kMaxClasses];
    int count = 0;
    ClassElem elems[kMaxElems];
    int nelem = 0;
    int nameLimit = YQD_NAME_SIZE;  // L: name buffer size, NUL included

    // Reading state.
    int line = 0;
    std::string file;
    int braces = 0;
    bool lastLine = false;
    std::string headerClass;

    // Options and the current base name.
    bool optC = false, optH = false, optP = false;
    std::string base, desc, header, source, include;
    bool filesBegun = false;
    std::vector<std::string> created = std::vector<std::string>(kMaxClasses);
};

Run& run();

// Messages of catalogue set 1; the default text is used when the catalogue
// or the message is missing or when its conversions differ from the default's.
void openCatalog();
const char* text(int num, const char* deflt);
void say(int num, const char* deflt, ...);   // to standard error
void sayOut(int num, const char* deflt, ...); // to standard output
[[noreturn]] void fail(int num, const char* deflt, ...);  // say, clean up, exit -1
[[noreturn]] void failWhere(int num, const char* deflt);  // line and file filled in
[[noreturn]] void failWhere(int num, const char* deflt, const char* item);
[[noreturn]] void failWhere(int num, const char* deflt, const char* item, const char* item2);

void readClassDefs(FILE* in);
void createHeader(const Class& cls);
void writeClass();
void fclean();

// Offsets and structure size of the generated C layout of a class.
struct Layout {
    std::vector<int> offsets;
    int structsize = 0;
};
Layout layoutOf(const Class& cls);

int compilerMain(int argc, char** argv);

}  // namespace yqdc
