// The generated C header and source of a class.
#include "yqdcreate.h"

#include <cstdio>

namespace yqdc {
namespace {

const char kUnknownType[] = "yqdcreate: unknown element type, line %d in file %s\n";

// The alignment a member needs and the bytes it takes up, without any padding before it.
struct Place {
    int align;
    int advance;
};

// Pointer members take the native pointer size, so that the written offsets
// are those of the header's structure on this platform.
Place placeOf(const ClassElem& e) {
    constexpr int ptr = static_cast<int>(sizeof(void*));
    switch (e.type) {
    case YQD_SHORT: return {2, 2};
    case YQD_LONG:
    case YQD_ULONG: return {4, 4};
    case YQD_DOUBLE: return {static_cast<int>(alignof(double)), 8};
    case YQD_LONG_LONG:
    case YQD_ULONG_LONG: return {8, 8};
    case YQD_CHAR:
    case YQD_LONGCHAR:
    case YQD_BINARY:
    case YQD_METHOD: return {1, e.size};
    case YQD_VCHAR: return {static_cast<int>(alignof(char*)), ptr};
    // Covers the three members headerMember writes for a link: two pointers, then the char array.
    // With 8-byte pointers and a size of 11, the advance is 11 + 16 = 27.
    case YQD_LINK: return {static_cast<int>(alignof(void*)), e.size + 2 * ptr};
    default: failWhere(4, kUnknownType);
    }
}

FILE* openAppend(const std::string& name) {
    // Append mode lets each class add to what earlier classes left in the same file.
    FILE* f = std::fopen(name.c_str(), "a");
    if (f == nullptr) fail(14, "yqdcreate: Cant append to file '%s'\n", name.c_str());
    return f;
}

void headerMember(FILE* h, const ClassElem& e) {
    switch (e.type) {
    case YQD_CHAR:
    case YQD_LONGCHAR:
    case YQD_BINARY: std::fprintf(h, "\tchar %s[%d];\n", e.elemname, e.size); break;
    case YQD_SHORT: std::fprintf(h, "\tshort %s;\n", e.elemname); break;
    case YQD_LONG: std::fprintf(h, "\t__long32_t %s;\n", e.elemname); break;
    case YQD_ULONG: std::fprintf(h, "\t__ulong32_t %s;\n", e.elemname); break;
    case YQD_DOUBLE: std::fprintf(h, "\tdouble %s;\n", e.elemname); break;
    case YQD_LONG_LONG: std::fprintf(h, "\tint64_t %s;\n", e.elemname); break;
    case YQD_ULONG_LONG: std::fprintf(h, "\tuint64_t %s;\n", e.elemname); break;
    case YQD_VCHAR: std::fprintf(h, "\tchar *%s;\n", e.elemname); break;
    case YQD_METHOD: std::fprintf(h, "\tchar %s[%d];\t/* method */\n", e.elemname, e.size); break;
    case YQD_LINK:
        // These three lines must keep this order, because placeOf counts them as one block that
        // starts at the first pointer.
        std::fprintf(h, "\tstruct %s *%s;\t/* link */\n", e.link->classname, e.elemname);
        std::fprintf(h, "\tstruct listinfo *%s_info;\t/* link */\n", e.elemname);
        std::fprintf(h, "\tchar %s_Lvalue[%d];\t/* link */\n", e.elemname, e.size);
        break;
    // The file is closed first because failWhere does not return.
    default: std::fclose(h); failWhere(4, kUnknownType);
    }
}

// Each format takes the name, the offset and the size, in that order. Links get nullptr because
// their row has more fields and createHeader writes it itself; other unknown types have ended the
// run in placeOf by then.
const char* descriptorFormat(int type) {
    switch (type) {
    case YQD_SHORT: return " { \"%s\",YQD_SHORT, %d, %d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_LONG: return " { \"%s\",YQD_LONG, %d, %d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_ULONG: return " { \"%s\",YQD_ULONG, %d, %d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_DOUBLE: return " { \"%s\",YQD_DOUBLE, %d, %d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_LONG_LONG: return " { \"%s\",YQD_LONG_LONG, %d, %d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_ULONG_LONG: return " { \"%s\",YQD_ULONG_LONG, %d, %d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_CHAR: return " { \"%s\",YQD_CHAR, %d,%d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_VCHAR: return " { \"%s\",YQD_VCHAR, %d,%d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_LONGCHAR: return " { \"%s\",YQD_LONGCHAR, %d,%d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_BINARY: return " { \"%s\",YQD_BINARY,%d,%d, NULL,NULL,0,NULL ,-1,0},\n";
    case YQD_METHOD: return " { \"%s\",YQD_METHOD, %d,%d, NULL,NULL,0,NULL ,-1,0},\n";
    default: return nullptr;
    }
}

// Finishes a record whose magic, name and size the caller has already written, so both
// preprocessor branches end alike.
void classRecord(FILE* s, const char* name, const char* clxn) {
    std::fprintf(s, " %s_Descs, %s_ClassElem, %s,FALSE,NULL,", name, name, clxn);
    std::fprintf(s, "NULL,0,0,NULL,0,\"\", 0,-YQDI_MAGIC\n");
    std::fprintf(s, " };\n");
}

}  // namespace

Layout layoutOf(const Class& cls) {
    Layout l;
    // The three __long32_t members that open every structure take the first 12 bytes.
    int offset = 12;
    int maxAlign = 4;
    for (int i = 0; i < cls.nelem; ++i) {
        Place p = placeOf(cls.elem[i]);
        // Rounds up to the member's alignment: a 4-byte member after a char[30] finds 42, and 42 %
        // 4 = 2, so it moves to 44.
        if (offset % p.align) offset += p.align - offset % p.align;
        l.offsets.push_back(offset);
        offset += p.advance;
        if (p.align > maxAlign) maxAlign = p.align;
    }
    // Pads the end as a C compiler does, so that elements of an array stay aligned. A lone short
    // ends at 14 and gives a size of 16.
    if (offset % maxAlign) offset += maxAlign - offset % maxAlign;
    l.structsize = offset;
    return l;
}

void createHeader(const Class& cls) {
    Run& r = run();
    const char* name = cls.classname;
    FILE* h = openAppend(r.header);
    std::fprintf(h, "\nstruct %s {\n", name);
    std::fprintf(h, "\t__long32_t _id;\n");
    std::fprintf(h, "\t__long32_t _reserved;\n");
    std::fprintf(h, "\t__long32_t _scratch;\n");
    for (int i = 0; i < cls.nelem; ++i) headerMember(h, cls.elem[i]);
    std::fprintf(h, "\t};\n");
    // The element count becomes a macro that the class record in the source refers to by name.
    std::fprintf(h, "#define %s_Descs %d\n\n", name, cls.nelem);
    std::fprintf(h, "extern struct Class %s_CLASS[];\n", name);
    std::fprintf(h, "#define get_%s_list(a,b,c,d,e) (struct %s * )yqd_get_list(a,b,c,d,e)\n", name,
                 name);
    std::fclose(h);

    // Has to come before the rows are written, as each row needs its member's final offset.
    Layout l = layoutOf(cls);
    FILE* s = openAppend(r.source);
    std::fprintf(s, "static struct ClassElem %s_ClassElem[] =  {\n", name);
    for (int i = 0; i < cls.nelem; ++i) {
        const ClassElem& e = cls.elem[i];
        // A link row names the linked class's own record, the column and the column's type in
        // place of the NULL and 0 fields of other rows.
        if (e.type == YQD_LINK)
            std::fprintf(s, " { \"%s\",YQD_LINK, %d ,%d, %s_CLASS,\"%s\",%d,NULL ,-1,0},\n",
                         e.elemname, l.offsets[i], e.size, e.link->classname, e.col, e.linktype);
        else
            std::fprintf(s, descriptorFormat(e.type), e.elemname, l.offsets[i], e.size);
    }
    std::fprintf(s, " };\n");
    std::string clxn = "NULL";
    // Only a class with a vchar or nchar member has a string collection; for others the record
    // says NULL.
    if (cls.clxnp != nullptr) {
        clxn = std::string(name) + "_STRINGS";
        std::fprintf(s, "struct StringClxn %s[] = {\n", clxn.c_str());
        std::fprintf(s, " \"%s\", 0,NULL,NULL,0,0,0\n", cls.clxnp->clxnname);
        std::fprintf(s, " };\n");
    }
    std::fprintf(s, "\n#ifdef   __64BIT__\n");
    std::fprintf(s, "struct Class %s_CLASS[] = {\n", name);
    // This branch states the size from layoutOf as a number, while the other leaves it to sizeof
    // in the compiler that builds the source.
    std::fprintf(s, " YQDI_MAGIC, \"%s\", %d,", name, l.structsize);
    classRecord(s, name, clxn.c_str());
    std::fprintf(s, "#else\n");
    std::fprintf(s, "struct Class %s_CLASS[] = {\n", name);
    std::fprintf(s, " YQDI_MAGIC, \"%s\", sizeof(struct %s),", name, name);
    classRecord(s, name, clxn.c_str());
    std::fprintf(s, "#endif\n\n");
    std::fclose(s);
}

}  // namespace yqdc
