// The class description parser: class headers, members, links and line
// markers, into the run's class table.
#include "yqdcreate.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace yqdc {
namespace {

// Errors in class headers and braces use this text with the comma; member lines and a missing
// closing brace use the next one.
const char kSyntaxComma[] = "yqdcreate: class description syntax error, line %d in file %s\n";
const char kSyntax[] = "yqdcreate: class description syntax error line %d in file %s\n";
const char kNameLength[] = "yqdcreate: name length error line %d in file %s\n";
const char kUnknownType[] = "yqdcreate: unknown element type, line %d in file %s\n";
const char kMalloc[] = "yqdcreate: malloc failure\n";

std::vector<std::string> words(const char* s) {
    std::vector<std::string> out;
    const char* p = s;
    for (;;) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) return out;
        const char* b = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        out.emplace_back(b, p);
    }
}

// The memory is zeroed, which classHeader relies on: it copies a name without its terminator.
char* allocName(size_t n) {
    char* p = static_cast<char*>(std::calloc(n, 1));
    if (p == nullptr) fail(19, kMalloc);
    return p;
}

// Keeps one byte for the terminator: with a limit of 64, a name of 63 characters passes and one of
// 64 does not.
bool tooLong(const std::string& s) {
    return s.size() > static_cast<size_t>(run().nameLimit - 1);
}

// Takes markers such as # 7 "orig.desc" 1, so that messages name the original file. Lines starting
// with # that do not fit this form are passed over without an error.
void lineMarker(const char* line) {
    const char* p = line + 1;
    while (*p == ' ' || *p == '\t') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (errno != 0 || n > INT_MAX) return;
    std::vector<std::string> w = words(end);
    if (w.empty() || w[0][0] != '"' || w[0].size() < 2 || w[0].size() >= kWordSize) return;
    run().file = w[0].substr(1, w[0].size() - 2);
    // One less than the marker says, because readClassDefs adds one on reading the next line.
    // After # 7 the next line is 7.
    run().line = static_cast<int>(n) - 1;
}

// The words before the brace must be exactly the keyword and the name, so the name has to stand on
// the brace's line. Text after the brace is dropped.
void classHeader(char* line) {
    Run& r = run();
    // Descriptions do not nest.
    if (r.braces > 0) failWhere(9, kSyntaxComma);
    ++r.braces;
    *std::strchr(line, '{') = '\0';
    std::vector<std::string> w = words(line);
    if (w.size() != 2 || (w[0] != "struct" && w[0] != "class"))
        failWhere(9, kSyntaxComma);
    if (tooLong(w[1])) failWhere(11, "yqdcreate: classname error, line %d in file %s\n");
    std::memset(r.elems, 0, sizeof r.elems);
    r.nelem = 0;
    // The slot at count holds the class being built. Searches stop below count, so they do not
    // find it yet.
    Class& c = r.classes[r.count];
    c = Class{};
    c.classname = allocName(w[1].size() + 1);
    std::memcpy(c.classname, w[1].c_str(), w[1].size());
    c.begin_magic = YQDI_MAGIC;
    c.end_magic = -YQDI_MAGIC;
    r.headerClass = w[1];
}

void classEnd() {
    Run& r = run();
    // A closing brace with no open class brings the count to -1 and is refused.
    if (--r.braces < 0) failWhere(9, kSyntaxComma);
    writeClass();
}

// Expects the type and the name alone; memberLine has removed the semicolon and the dimension. In
// "long a, b;" the comma became a blank, which leaves three words and an error.
void parseSimple(const char* line, ClassElem& e) {
    std::vector<std::string> w = words(line);
    if (w.size() != 2) failWhere(9, kSyntax);
    if (tooLong(w[1])) failWhere(11, kNameLength);
    std::memcpy(e.elemname, w[1].c_str(), w[1].size() + 1);
}

int findClassDesc(const std::string& name) {
    Run& r = run();
    for (int i = 0; i < r.count; ++i)
        if (r.classes[i].classname && name == r.classes[i].classname) return i;
    return -1;
}

const ClassElem* getDescripInfo(const Class& c, const std::string& col) {
    for (int i = 0; i < c.nelem; ++i)
        if (col == c.elem[i].elemname) return &c.elem[i];
    return nullptr;
}

// The five words are the keyword, a structure name, the linked class, its column and the member's
// own name. The structure name is checked for length only; the class is looked up by the third
// word.
void parseLink(const char* line, ClassElem& e) {
    Run& r = run();
    e.col = allocName(r.nameLimit);
    std::vector<std::string> w = words(line);
    if (w.size() != 5) failWhere(9, kSyntax);
    const std::string &structName = w[1], &linked = w[2], &col = w[3], &name = w[4];
    if (tooLong(linked) || tooLong(structName) || tooLong(name) || tooLong(col))
        failWhere(11, kNameLength);
    // The linked class must be complete already, so a class cannot link to itself or to one
    // described further down.
    int idx = findClassDesc(linked);
    if (idx < 0)
        failWhere(15, "yqdcreate: class '%s' is not described in the class descriptions, line %d in file %s\n",
                  linked.c_str());
    Class& target = r.classes[idx];
    const ClassElem* c = getDescripInfo(target, col);
    if (c == nullptr)
        failWhere(5, "yqdcreate: couldn't find col '%s' in linked to class '%s', line %d in file %s\n",
                  col.c_str(), linked.c_str());
    std::memcpy(e.elemname, name.c_str(), name.size() + 1);
    std::memcpy(e.col, col.c_str(), col.size() + 1);
    e.link = &target;
    // The link keeps the type of its target column, while its own type stays YQD_LINK.
    e.linktype = c->type;
    // The size becomes the length of the _Lvalue array in the header: 11 for a long column, and 20
    // for a char[20] column.
    switch (c->type) {
    case YQD_CHAR:
    case YQD_LONGCHAR:
    case YQD_VCHAR: e.size = c->size; break;
    case YQD_SHORT: e.size = 6; break;
    case YQD_LONG:
    case YQD_ULONG: e.size = 11; break;
    case YQD_LONG_LONG:
    case YQD_ULONG_LONG: e.size = 21; break;
    case YQD_DOUBLE: e.size = 24; break;
    case YQD_BINARY:
    case YQD_LINK:
    case YQD_METHOD:
        // The class completed last stays in the store.
        --r.count;
        failWhere(4, "yqdcreate: invalid link type, line %d in file %s\n");
    default: failWhere(4, kUnknownType);
    }
}

// How a type word treats a dimension in brackets.
enum class Dim { Required, Forbidden, Optional, Ignored };

struct TypeWord {
    const char* word;
    int type;
    int size;  // -1: the dimension
    Dim dim;
};

// Words are matched with their case, so LONG is unknown. Several words share a type: int is stored
// as YQD_LONG, and nchar as YQD_CHAR.
const TypeWord kTypes[] = {
    {"char", YQD_CHAR, -1, Dim::Required},          {"YQD_CHAR", YQD_CHAR, -1, Dim::Required},
    {"nchar", YQD_CHAR, -1, Dim::Required},         {"YQD_NCHAR", YQD_CHAR, -1, Dim::Required},
    {"longchar", YQD_LONGCHAR, -1, Dim::Required},  {"YQD_LONGCHAR", YQD_LONGCHAR, -1, Dim::Required},
    {"binary", YQD_BINARY, -1, Dim::Required},      {"YQD_BINARY", YQD_BINARY, -1, Dim::Required},
    {"vchar", YQD_VCHAR, -1, Dim::Required},        {"YQD_VCHAR", YQD_VCHAR, -1, Dim::Required},
    {"short", YQD_SHORT, 2, Dim::Forbidden},        {"YQD_SHORT", YQD_SHORT, 2, Dim::Forbidden},
    {"long", YQD_LONG, 4, Dim::Forbidden},          {"YQD_LONG", YQD_LONG, 4, Dim::Forbidden},
    {"int", YQD_LONG, 4, Dim::Forbidden},           {"ulong", YQD_ULONG, 4, Dim::Forbidden},
    {"YQD_ULONG", YQD_ULONG, 4, Dim::Forbidden},    {"double", YQD_DOUBLE, 8, Dim::Forbidden},
    {"YQD_DOUBLE", YQD_DOUBLE, 8, Dim::Forbidden},  {"int64", YQD_LONG_LONG, 8, Dim::Forbidden},
    {"long64", YQD_LONG_LONG, 8, Dim::Forbidden},   {"YQD_LONG_LONG", YQD_LONG_LONG, 8, Dim::Forbidden},
    {"uint64", YQD_ULONG_LONG, 8, Dim::Forbidden},  {"ulong64", YQD_ULONG_LONG, 8, Dim::Forbidden},
    {"YQD_ULONG_LONG", YQD_ULONG_LONG, 8, Dim::Forbidden},
    {"method", YQD_METHOD, -1, Dim::Optional},      {"YQD_METHOD", YQD_METHOD, -1, Dim::Optional},
    {"link", YQD_LINK, 0, Dim::Ignored},            {"YQD_LINK", YQD_LINK, 0, Dim::Ignored},
};

// Removes the semicolon, then the dimension, and only then splits the rest into words. parseSimple
// and parseLink depend on that order, since they count the words.
void memberLine(char* line) {
    Run& r = run();
    // Outside a class a member line has nothing to belong to.
    if (r.braces == 0) return;
    *std::strchr(line, ';') = ' ';
    // Has to precede the reference below, which would otherwise lie past the last element.
    if (r.nelem == kMaxElems)
        failWhere(6, "yqdcreate: too many elems in class '%s', line %d in file %s\n",
                  r.headerClass.c_str());
    ClassElem& e = r.elems[r.nelem];
    e = ClassElem{};
    bool dim = false;
    int dimension = 0;
    if (char* rb = std::strchr(line, ']')) {
        *rb = ' ';
        char* lb = std::strchr(line, '[');
        const char kBadDim[] = "yqdcreate: bad dimension, line %d in file %s\n";
        if (lb == nullptr) failWhere(10, kBadDim);
        const char* p = lb + 1;
        while (*p == ' ' || *p == '\t') ++p;
        // strtol gives 0 for text without digits, so [y] would pass as [0] without this test.
        if (!std::isdigit(static_cast<unsigned char>(*p)) &&
            !((*p == '-' || *p == '+') && std::isdigit(static_cast<unsigned char>(p[1]))))
            failWhere(10, kBadDim);
        errno = 0;
        long v = std::strtol(p, nullptr, 10);
        if (errno != 0 || v > INT_MAX / 2 || v < INT_MIN / 2) failWhere(10, kBadDim);
        // A negative size would make a header that cannot compile.
        if (v < 0 && !r.optC) failWhere(10, kBadDim);
        dimension = static_cast<int>(v);
        *lb = ' ';
        // Cuts the line after the bracket, which drops the number and all that follows. "char
        // a[4], b[8];" therefore yields only a, with size 4.
        lb[1] = '\0';
        dim = true;
    }
    std::vector<std::string> w = words(line);
    if (w.empty()) failWhere(1, "yqdcreate: no type, line %d in file %s\n");
    // Allocated at the full name limit, so that the copies in parseSimple and parseLink fit once
    // the length check has passed.
    e.elemname = allocName(r.nameLimit);
    const TypeWord* t = nullptr;
    for (const TypeWord& k : kTypes)
        if (w[0] == k.word) t = &k;
    if (t == nullptr) failWhere(4, kUnknownType);
    e.type = t->type;
    if (t->type == YQD_LINK) {
        parseLink(line, e);
    } else {
        parseSimple(line, e);
        // The dimension checks follow parseSimple because their messages print the member's name.
        if (t->dim == Dim::Required && !dim)
            failWhere(2, "yqdcreate: descriptor '%s' must be an array, line %d in file %s\n",
                      e.elemname);
        if (t->dim == Dim::Forbidden && dim)
            failWhere(3, "yqdcreate: descriptor '%s' must not be an array, line %d in file %s\n",
                      e.elemname);
        // A fixed size from the table wins; -1 there means the number in brackets. A method
        // without a dimension, or with 0, gets 256.
        e.size = t->size >= 0 ? t->size : dimension;
        if (t->type == YQD_METHOD && dimension == 0) e.size = 256;
    }
    // nchar shares its type with char, so this mark is what tells them apart below.
    if (w[0] == "nchar" || w[0] == "YQD_NCHAR") e.reserved = 1;
    if (t->type == YQD_VCHAR || e.reserved == 1) {
        Class& c = r.classes[r.count];
        // The first vchar or nchar member creates the class's collection and later ones find it
        // there.
        if (c.clxnp == nullptr) {
            auto* sc = static_cast<StringClxn*>(std::calloc(1, sizeof(StringClxn)));
            if (sc == nullptr) fail(19, kMalloc);
            // Room for ".vc" and the terminator: Owner needs 5 + 4 = 9 bytes.
            size_t n = std::strlen(c.classname) + 4;
            sc->clxnname = allocName(n);
            std::snprintf(sc->clxnname, n, "%s.vc", c.classname);
            c.clxnp = sc;
        }
    }
    // Counted only now, so a member whose line fails is never part of the class.
    ++r.nelem;
}

}  // namespace

// Reads line by line and expects one header, member or closing brace on each. A line longer than
// the buffer arrives in pieces, and each piece counts as a line.
void readClassDefs(FILE* in) {
    Run& r = run();
    r.lastLine = false;
    r.line = 0;
    r.braces = 0;
    char buf[kLineSize];
    for (;;) {
        std::memset(buf, 0, sizeof buf);
        if (std::fgets(buf, sizeof buf, in) == nullptr) buf[0] = '\0';
        ++r.line;
        // A last line without a newline sets end of file although it holds text, so it is still
        // handled before the loop ends.
        if (std::feof(in) || std::ferror(in)) r.lastLine = true;
        if (buf[0] == '\0') break;
        if (buf[0] == '#') {
            lineMarker(buf);
            continue;
        }
        // Everything from the first slash on is dropped, so a brace or semicolon behind it has no
        // effect.
        if (char* slash = std::strchr(buf, '/')) *slash = '\0';
        if (char* comma = std::strchr(buf, ',')) *comma = ' ';
        // Braces are looked for before the semicolon, so that "};" closes a class and is not taken
        // for a member.
        if (std::strchr(buf, '{')) classHeader(buf);
        else if (std::strchr(buf, '}')) classEnd();
        else if (std::strchr(buf, ';')) memberLine(buf);
        if (r.lastLine) break;
    }
    if (r.braces != 0) failWhere(9, kSyntax);
}

}  // namespace yqdc
