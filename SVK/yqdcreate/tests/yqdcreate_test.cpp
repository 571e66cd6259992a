/*
 * Runs the built program through the shell, each test in its own temporary directory, and compares
 * its exit status, output, messages, generated files and stored classes with the expected ones.
 * One test also compiles the generated source and opens the store through the library, to compare
 * both layouts with the compiler's. SVKDB_DIR points each run at a store inside the temporary
 * directory, and other SVKDB_ variables make chosen store operations fail.
 */
#include "files.h"
#include "yqdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What one run left behind; status is -1 when the program did not exit normally.
struct Result {
    int status;
    std::string out, err;
};

using qel::testsupport::readFile;

class Yqdcreate : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char tmpl[] = "/tmp/yqdcXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The store has to exist before a run, and storedClasses iterates over it even when it is
        // empty.
        fs::create_directory(store());
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path store() const { return dir_ / "store"; }
    // Creates missing parent directories, so a name such as d.x/plain.cre works. Binary mode keeps
    // the bytes as given.
    void write(const std::string& name, const std::string& text) {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) { return readFile(dir_ / name); }
    bool has(const std::string& name) { return fs::exists(dir_ / name); }

    // Runs in the test's directory so that file arguments can be relative. The env argument takes
    // further assignments, placed after SVKDB_DIR.
    Result yqdcreate(const std::string& args, const std::string& env = "") {
        std::string cmd = "cd '" + dir_.string() + "' && env SVKDB_DIR='" + store().string() +
                          "' " + env + " " YQDCREATE_PATH " " + args + " >out.txt 2>err.txt";
        // system returns a wait status, so the exit code has to be extracted from it; a program
        // that ends with -1 shows up as 255.
        int st = std::system(cmd.c_str());
        Result r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, read("out.txt"), read("err.txt")};
        // The capture files are removed so that later checks of the directory see only what the
        // program wrote.
        fs::remove(dir_ / "out.txt");
        fs::remove(dir_ / "err.txt");
        return r;
    }
    std::vector<std::string> storedClasses() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(store())) names.push_back(e.path().filename());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// The members cover char, short, long and double, and the step from count to total needs padding.
const char kExample[] =
    "struct Sample {\n"
    "\tchar label[30];\n"
    "\tshort count;\n"
    "\tlong total;\n"
    "\tdouble ratio;\n"
    "};\n";

// Compares both files whole, so a change to any blank or newline in the generator shows up here.
// The offsets follow from the 12-byte start: label fills 12 to 41, count takes 42 and 43, total
// starts at 44 and ratio at 48, and the size is 56.
TEST_F(Yqdcreate, WritesTheExampleTextExactly) {
    write("ex.cre", kExample);
    Result r = yqdcreate("-h ex");
    ASSERT_EQ(r.status, 0) << r.err;
    // The program prints the name of each class it handles on standard output.
    EXPECT_EQ(r.out, "Sample\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("ex.h"),
              "\n#include <inttypes.h>\n"
              "\n#include <yqdi.h>\n"
              "\n#ifndef _H_ex\n#define _H_ex\n\n"
              "\nstruct Sample {\n"
              "\t__long32_t _id;\n"
              "\t__long32_t _reserved;\n"
              "\t__long32_t _scratch;\n"
              "\tchar label[30];\n"
              "\tshort count;\n"
              "\t__long32_t total;\n"
              "\tdouble ratio;\n"
              "\t};\n"
              "#define Sample_Descs 4\n\n"
              "extern struct Class Sample_CLASS[];\n"
              "#define get_Sample_list(a,b,c,d,e) (struct Sample * )yqd_get_list(a,b,c,d,e)\n"
              "\n#endif /* _H_ex */\n\n\n");
    EXPECT_EQ(read("ex.c"),
              "\n#include \"ex.h\"\n"
              "static struct ClassElem Sample_ClassElem[] =  {\n"
              " { \"label\",YQD_CHAR, 12,30, NULL,NULL,0,NULL ,-1,0},\n"
              " { \"count\",YQD_SHORT, 42, 2, NULL,NULL,0,NULL ,-1,0},\n"
              " { \"total\",YQD_LONG, 44, 4, NULL,NULL,0,NULL ,-1,0},\n"
              " { \"ratio\",YQD_DOUBLE, 48, 8, NULL,NULL,0,NULL ,-1,0},\n"
              " };\n"
              "\n#ifdef   __64BIT__\n"
              "struct Class Sample_CLASS[] = {\n"
              " YQDI_MAGIC, \"Sample\", 56, Sample_Descs, Sample_ClassElem, NULL,FALSE,NULL,"
              "NULL,0,0,NULL,0,\"\", 0,-YQDI_MAGIC\n"
              " };\n"
              "#else\n"
              "struct Class Sample_CLASS[] = {\n"
              " YQDI_MAGIC, \"Sample\", sizeof(struct Sample), Sample_Descs, Sample_ClassElem, "
              "NULL,FALSE,NULL,NULL,0,0,NULL,0,\"\", 0,-YQDI_MAGIC\n"
              " };\n"
              "#endif\n\n");
    EXPECT_TRUE(storedClasses().empty()) << "-h creates no class";
}

// Each case gives members on one line and the pieces of generated text they must produce. In the
// first, big lands on 56 after the double at 48, and the size is 64. In the fifth, l ends at 28,
// so the 8-byte q moves to 32 and the size becomes 40. The method case shows the default of 256: n
// starts at 12 + 256 = 268. A class without members is 12 bytes.
TEST_F(Yqdcreate, DescriptorLinesAndSizes) {
    struct Case {
        const char* members;
        std::vector<std::string> lines;  // expected in the source, in order
    } cases[] = {
        {"char label[30]; short count; long total; double ratio; int64 big;",
         {"\"big\",YQD_LONG_LONG, 56, 8,", "\"C\", 64,"}},
        {"short s;", {"\"s\",YQD_SHORT, 12, 2,", "\"C\", 16,"}},
        {"", {"_ClassElem[] =  {\n };\n", "\"C\", 12,"}},
        {"method m; method n[ 40 ] ;", {"\"m\",YQD_METHOD, 12,256,", "\"n\",YQD_METHOD, 268,40,"}},
        {"int i; ulong u; binary b[3]; longchar l[5]; uint64 q;",
         {"\"i\",YQD_LONG, 12, 4,", "\"u\",YQD_ULONG, 16, 4,", "\"b\",YQD_BINARY,20,3,",
          "\"l\",YQD_LONGCHAR, 23,5,", "\"q\",YQD_ULONG_LONG, 32, 8,", "\"C\", 40,"}},
        // A comma ends the member: the line is cut after the first "[".
        {"char a[4], b[8];", {"\"a\",YQD_CHAR, 12,4,", "C_Descs 1\n"}},
    };
    for (const Case& c : cases) {
        std::string desc = "class C {\n";
        std::istringstream in(c.members);
        // Puts each member on a line of its own, as the parser takes only one per line. Blank
        // pieces are left out because a bare semicolon is an error.
        for (std::string m; std::getline(in, m, ';');)
            if (m.find_first_not_of(' ') != std::string::npos) desc += m + ";\n";
        write("t.cre", desc + "}\n");
        Result r = yqdcreate("-h t");
        ASSERT_EQ(r.status, 0) << c.members << r.err;
        // The source comes first because the pieces are searched in order, and the _Descs macro
        // expected last in one case stands in the header.
        std::string text = read("t.c") + read("t.h");
        size_t at = 0;
        for (const std::string& l : c.lines) {
            size_t p = text.find(l, at);
            EXPECT_NE(p, std::string::npos) << c.members << ": " << l << "\n" << text;
            // A missing piece leaves the position alone, so the pieces after it are still checked.
            if (p != std::string::npos) at = p;
        }
    }
}

// Owner has two vchar members and one nchar, yet gets a single collection, named Owner.vc. Pet has
// only links and gets none, even though one of them points to a vchar column.
TEST_F(Yqdcreate, StringCollectionsAndLinks) {
    write("l.cre",
          "struct Owner {\n char name[20];\n long id;\n vchar note[40];\n nchar alias[8];\n"
          " vchar more[10];\n};\n"
          "struct Pet {\n link Owner Owner id owner;\n link Owner Owner note about;\n};\n");
    Result r = yqdcreate("-h l");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Owner\nPet\n");
    std::string h = read("l.h"), c = read("l.c");
    EXPECT_NE(c.find("struct StringClxn Owner_STRINGS[] = {\n \"Owner.vc\", 0,NULL,NULL,0,0,0\n };\n"),
              std::string::npos) << c;
    // Looks for a second StringClxn after the first one, and expects none.
    EXPECT_EQ(c.find("StringClxn", c.find("StringClxn") + 1), std::string::npos)
        << "one collection per class";
    EXPECT_NE(c.find("Owner_ClassElem, Owner_STRINGS,FALSE"), std::string::npos);
    EXPECT_NE(c.find("Pet_ClassElem, NULL,FALSE"), std::string::npos);
    // A link is three members in the header. Its value array has 11 characters because the linked
    // column id is a long.
    EXPECT_NE(h.find("\tstruct Owner *owner;\t/* link */\n"
                     "\tstruct listinfo *owner_info;\t/* link */\n"
                     "\tchar owner_Lvalue[11];\t/* link */\n"),
              std::string::npos) << h;
    // For a vchar column the array takes the column's own dimension, here 40, although note itself
    // is a pointer in Owner.
    EXPECT_NE(h.find("\tchar about_Lvalue[40];\t/* link */\n"), std::string::npos);
    EXPECT_NE(h.find("\tchar *note;\n"), std::string::npos);
    const int p = static_cast<int>(sizeof(void*));
    // The number after the column name is the linked column's type, 4 for the long id and 7 for
    // the vchar note.
    std::string owner = " { \"owner\",YQD_LINK, " + std::to_string(16) + " ,11, Owner_CLASS,\"id\",4,NULL ,-1,0},\n";
    // The division rounds up to a multiple of the pointer size. With 8-byte pointers the owner
    // link ends at 16 + 16 + 11 = 43, so about starts at 48.
    std::string about = " { \"about\",YQD_LINK, " + std::to_string((16 + 2 * p + 11 + p - 1) / p * p) +
                        " ,40, Owner_CLASS,\"note\",7,NULL ,-1,0},\n";
    EXPECT_NE(c.find(owner), std::string::npos) << c;
    EXPECT_NE(c.find(about), std::string::npos) << c;
}

// The generated header and source compile, and the offsets of the structure
// are those of the written descriptors and of the stored class.
TEST_F(Yqdcreate, GeneratedLayoutMatchesTheStore) {
    // Members are mixed so that padding is needed in several places. With 8-byte pointers and
    // doubles, code ends at 15 and price moves to 16; n ends at 34 and serial moves to 40; blob
    // ends at 53 and the size is 56. In Order, the link takes 16 + 3 bytes from 16, so when moves
    // from 35 to 40.
    write("lay.oclc",
          "class Item {\n char code[3];\n double price;\n vchar text[64];\n short n;\n"
          " uint64 serial;\n binary blob[5];\n};\n"
          "class Order {\n char tag[1];\n link Item Item code item;\n double when;\n"
          " long64 qty;\n};\n");
    // Without -h the run also creates the classes in the store, which are opened further down.
    Result r = yqdcreate("lay");
    ASSERT_EQ(r.status, 0) << r.err;
    // Includes lay.c itself because the descriptor arrays are static there. For each member the
    // probe prints the compiler's offset and the written one, then the same pair for the sizes.
    // Its exit status fails the command if item_info does not follow directly after the item
    // pointer.
    write("probe.c",
          "#include <stdio.h>\n#include <stddef.h>\n#include \"lay.c\"\n"
          "#define SHOW(T, m, i) printf(\"%s %d %d\\n\", #m, (int)offsetof(struct T, m), "
          "T##_ClassElem[i].offset)\n"
          "int main(void) {\n"
          " SHOW(Item, code, 0); SHOW(Item, price, 1); SHOW(Item, text, 2); SHOW(Item, n, 3);\n"
          " SHOW(Item, serial, 4); SHOW(Item, blob, 5);\n"
          " SHOW(Order, tag, 0); SHOW(Order, item, 1); SHOW(Order, when, 2); SHOW(Order, qty, 3);\n"
          " printf(\"Item %d %d\\n\", (int)sizeof(struct Item), Item_CLASS[0].structsize);\n"
          " printf(\"Order %d %d\\n\", (int)sizeof(struct Order), Order_CLASS[0].structsize);\n"
          " return offsetof(struct Order, item_info) != offsetof(struct Order, item) + sizeof(void *);\n"
          "}\n");
    // Defining __64BIT__ selects the record with the size written as a number; the other branch
    // would compare sizeof with itself.
    std::string cc = "cd '" + dir_.string() + "' && cc -std=c99 -D__64BIT__ -I'" +
                     YQDI_INCLUDE_DIR "' -I. probe.c -o probe && ./probe > probe.txt";
    ASSERT_EQ(std::system(cc.c_str()), 0);

    // The library now runs inside the test process, so the process needs the store's path in its
    // own environment.
    setenv("SVKDB_DIR", store().c_str(), 1);
    ASSERT_EQ(yqd_initialize(), 0);
    Class* item = yqd_mount_class("Item");
    Class* order = yqd_mount_class("Order");
    ASSERT_TRUE(item && order);
    std::istringstream probe(read("probe.txt"));
    std::string name;
    int native, written;
    // Reads the probe's lines in the order they were printed: the members of Item, those of Order,
    // then the two sizes.
    for (Class* c : {item, order}) {
        for (int i = 0; i < c->nelem; ++i) {
            ASSERT_TRUE(probe >> name >> native >> written);
            EXPECT_EQ(name, c->elem[i].elemname);
            EXPECT_EQ(native, written) << name;
            // Compares the compiler's offset with the one kept in the store, so all three sources
            // must agree.
            EXPECT_EQ(native, c->elem[i].offset) << name;
        }
    }
    for (Class* c : {item, order}) {
        ASSERT_TRUE(probe >> name >> native >> written);
        EXPECT_EQ(name, c->classname);
        EXPECT_EQ(native, written) << name;
        EXPECT_EQ(native, c->structsize) << name;
    }
    yqd_terminate();
    // Takes the variable back out of the process, which goes on to run other tests.
    unsetenv("SVKDB_DIR");
}

TEST_F(Yqdcreate, BadDescriptionsReportTheirLine) {
    struct Case {
        const char* desc;
        const char* err;
    } cases[] = {
        {"struct A {\n ;\n};\n", "yqdcreate: no type, line 2 in file e.cre\n"},
        {"struct A {\n char s;\n};\n", "yqdcreate: descriptor 's' must be an array, line 2 in file e.cre\n"},
        {"struct A {\n long n[2];\n};\n",
         "yqdcreate: descriptor 'n' must not be an array, line 2 in file e.cre\n"},
        {"struct A {\n LONG n;\n};\n", "yqdcreate: unknown element type, line 2 in file e.cre\n"},
        {"struct A {\n long a, b;\n};\n", "yqdcreate: class description syntax error line 2 in file e.cre\n"},
        {"struct A {\n char x 4];\n};\n", "yqdcreate: bad dimension, line 2 in file e.cre\n"},
        {"struct A {\n char x[y];\n};\n", "yqdcreate: bad dimension, line 2 in file e.cre\n"},
        {"struct A {\n short s;\n binary x[ -3];\n};\n", "yqdcreate: bad dimension, line 3 in file e.cre\n"},
        {"union A {\n};\n", "yqdcreate: class description syntax error, line 1 in file e.cre\n"},
        {"\n}\n", "yqdcreate: class description syntax error, line 2 in file e.cre\n"},
        {"struct A {\n short s;\n", "yqdcreate: class description syntax error line 3 in file e.cre\n"},
        {"struct A {\n struct B {\n", "yqdcreate: class description syntax error, line 2 in file e.cre\n"},
        {"struct A {\n link A A s x;\n};\n",
         "yqdcreate: class 'A' is not described in the class descriptions, line 2 in file e.cre\n"},
        {"struct A {\n short s;\n};\nstruct B {\n link A A t x;\n};\n",
         "yqdcreate: couldn't find col 't' in linked to class 'A', line 5 in file e.cre\n"},
        {"struct A {\n binary s[2];\n};\nstruct B {\n link A A s x;\n};\n",
         "yqdcreate: invalid link type, line 5 in file e.cre\n"},
        {"struct A {\n link A A s;\n};\n", "yqdcreate: class description syntax error line 2 in file e.cre\n"},
        {"# 7 \"orig.desc\" 1\nstruct A {\n# comment\n short s[1];\n};\n",
         "yqdcreate: descriptor 's' must not be an array, line 9 in file orig.desc\n"},
        {"struct Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa {\n};\n",
         "yqdcreate: classname error, line 1 in file e.cre\n"},
        {"struct A {\n short saaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;\n};\n",
         "yqdcreate: name length error line 2 in file e.cre\n"},
    };
    for (const Case& c : cases) {
        write("e.cre", c.desc);
        Result r = yqdcreate("e");
        EXPECT_EQ(r.status, 255) << c.desc;
        EXPECT_EQ(r.err, c.err) << c.desc;
        // A description that fails must leave neither a header nor a source behind.
        EXPECT_FALSE(has("e.h") || has("e.c")) << c.desc;
    }
    // A header-only run refuses a negative size as well.
    write("e.cre", "struct A {\n char x[-1];\n};\n");
    // The parser accepts a negative dimension only when its optC setting is on, which -h alone
    // does not turn on.
    Result h = yqdcreate("-h e");
    EXPECT_EQ(h.status, 255);
    EXPECT_EQ(h.err, "yqdcreate: bad dimension, line 2 in file e.cre\n");
    EXPECT_FALSE(has("e.h") || has("e.c"));
    // Every member line after the 128th is refused; a 1500-character line is two lines.
    std::string many = "struct M {\n";
    for (int i = 0; i < 129; ++i) many += " short s" + std::to_string(i) + ";\n";
    write("e.cre", many + "};\n");
    Result r = yqdcreate("e");
    EXPECT_EQ(r.err, "yqdcreate: too many elems in class 'M', line 130 in file e.cre\n");
    write("e.cre", "struct L {\n" + std::string(1500, ' ') + "\n long x[1];\n};\n");
    r = yqdcreate("e");
    EXPECT_EQ(r.err, "yqdcreate: descriptor 'x' must not be an array, line 4 in file e.cre\n");
}

// Checks what remains after a run breaks off: finished description files keep their results, and
// the failing one loses its classes and outputs.
TEST_F(Yqdcreate, FailedCreationRemovesWhatTheRunMade) {
    write("first.cre", "struct F {\n short s;\n};\n");
    write("second.cre",
          "struct A {\n short s;\n};\nstruct B {\n long l;\n};\nstruct C {\n char c[2];\n};\n");
    // Creations are counted across the whole run: F, A and B succeed and C, the fourth, fails.
    Result r = yqdcreate("first second", "SVKDB_FAIL_CREATE=4");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "F\nA\nB\n");
    EXPECT_EQ(r.err, "yqdcreate: cannot create object class 'C'\n");
    // A and B came from the same description as C and are removed again, while F from the earlier
    // file stays.
    EXPECT_EQ(storedClasses(), std::vector<std::string>{"F"});
    EXPECT_TRUE(has("first.h") && has("first.c"));
    EXPECT_FALSE(has("second.h") || has("second.c"));

    // A second run replaces every class; "invalid link type" keeps the class completed last.
    ASSERT_EQ(yqdcreate("second").status, 0);
    ASSERT_EQ(yqdcreate("second").status, 0);
    EXPECT_EQ(storedClasses(), (std::vector<std::string>{"A", "B", "C", "F"}));
    write("bad.cre", "struct P {\n short s;\n};\nstruct Q {\n short s;\n};\n"
                     "struct R {\n link Q Q s ok;\n link P P s x;\n};\nstruct Z {\n link R R ok x;\n};\n");
    // Starts from an empty store, so that what is left can come only from the next run.
    fs::remove_all(store());
    fs::create_directory(store());
    r = yqdcreate("bad");
    EXPECT_EQ(r.err, "yqdcreate: invalid link type, line 12 in file bad.cre\n");
    // parseLink lowers the class count before it fails, so R, the last complete class, is left in
    // the store while P and Q are removed.
    EXPECT_EQ(storedClasses(), std::vector<std::string>{"R"});

    // A store that cannot remove a class is reported on standard output.
    r = yqdcreate("-c second bad", "SVKDB_FAIL_RM=8");
    EXPECT_EQ(r.out, "A\nB\nC\nP\nQ\nR\nyqdcreate: unable to delete Q\n");
}

// Covers how the program finds a description, which names it writes into the output, and what the
// options do.
TEST_F(Yqdcreate, FileNamesAndOptions) {
    const char cls[] = "class K {\n short s;\n}\n";
    write("both.oclc", cls);
    // The second file has a different class, so the header shows which of the two was read.
    write("both.cre", "class Wrong {\n};\n");
    write("d.x/plain.cre", cls);
    write("sub/named.desc", cls);
    ASSERT_EQ(yqdcreate("-h both d.x/plain sub/named.desc").status, 0);
    EXPECT_NE(read("both.h").find("struct K {"), std::string::npos) << ".oclc wins over .cre";
    // Given without an extension, the include line names only the file, although the path has a
    // directory, and one with a dot in it.
    EXPECT_NE(read("d.x/plain.c").find("#include \"plain.h\"\n"), std::string::npos);
    // The guard repeats the path as typed, slash and dot included.
    EXPECT_NE(read("d.x/plain.h").find("#ifndef _H_d.x/plain\n"), std::string::npos);
    // Given with its extension, the name keeps its directory in the include line.
    EXPECT_NE(read("sub/named.c").find("#include \"sub/named.h\"\n"), std::string::npos);
    EXPECT_NE(read("sub/named.h").find("#endif /* _H_sub/named */"), std::string::npos);

    // A bad option shows a longer usage text than an empty command line. A name with an extension
    // is looked for as it stands, while one without is finally tried as .cre. With -c and no names
    // there is nothing to do, and the run succeeds.
    struct Case {
        const char* args;
        int status;
        const char* err;
    } cases[] = {
        {"", 255, "usage: yqdcreate [-h][-p] <basename>\n"},
        {"-x both", 255, "usage: yqdcreate [-c][-h][-p] <basename>\n"},
        {"-h", 255, "yqdcreate: Cant append to file ''\n"},
        {"-c", 0, ""},
        {"missing.desc", 255, "yqdcreate: file missing.desc not found\n"},
        {"missing", 255, "yqdcreate: cant open class description file 'missing.cre'\n"},
        {"-p missing", 255, "yqdcreate: file missing.cre not found\n"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 255,
         "yqdcreate: class aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa name to long\n"},
    };
    for (const Case& c : cases) {
        Result r = yqdcreate(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    // The variable makes the store's start-up fail, which must give its own message.
    Result r = yqdcreate("both", "SVKDB_FAIL_INIT=1");
    EXPECT_EQ(r.err, "yqdcreate: Error initializing YQD\n");

    // The first run of this test made the header, so it has to go before the check that -c writes
    // none.
    fs::remove(dir_ / "both.h");
    ASSERT_EQ(yqdcreate("-c both").status, 0);
    EXPECT_FALSE(has("both.h")) << "-c writes no file";
    EXPECT_EQ(storedClasses(), std::vector<std::string>{"K"});
    // With both options the files are written again.
    ASSERT_EQ(yqdcreate("-c -h both").status, 0);
    EXPECT_TRUE(has("both.h"));
}

// Checks the choice between catalogue and default texts, and the largest number of classes one
// description may have.
TEST_F(Yqdcreate, CatalogueTextsAndTheClassLimit) {
    // A catalogue text replaces the default only with the same conversions.
    write("yqdcmd.msg", "$set 1\n13 Datei %s fehlt\n17 Fehler %d\n");
    // gencat compiles the message source into the binary form that catgets reads.
    ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && gencat yqdcmd.cat yqdcmd.msg").c_str()), 0);
    // The library replaces %N with the name given to catopen, so the catalogue is found whatever
    // the language.
    std::string nls = "NLSPATH='" + dir_.string() + "/%N'";
    // Text 13 has one %s, like its default, and is used. The catalogue line has no newline, so
    // none is printed.
    EXPECT_EQ(yqdcreate("gone.x", nls).err, "Datei gone.x fehlt");
    // Text 17 asks for a %d that the default does not have, so the default is printed.
    EXPECT_EQ(yqdcreate("gone", nls + " SVKDB_FAIL_INIT=1").err, "yqdcreate: Error initializing YQD\n");

    std::string many;
    // One class more than the limit allows: the first 1023 are named on standard output, and the
    // 1024th ends the run.
    for (int i = 0; i < 1024; ++i) many += "class C" + std::to_string(i) + " {\n};\n";
    write("many.cre", many);
    Result r = yqdcreate("-h many");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "yqdcreate: maximum number of classes for file 'many.cre' exceeded\n");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1023);
    EXPECT_FALSE(has("many.h") || has("many.c"));
}

// With -p the description goes through the preprocessor before it is parsed, so includes and
// macros take effect: WIDTH becomes 12.
TEST_F(Yqdcreate, PreprocessorRunsFirst) {
    write("inc.h", "#define WIDTH 12\n");
    write("pp.cre", "#include \"inc.h\"\nstruct P {\n char name[WIDTH];\n};\n");
    Result r = yqdcreate("-p -h pp");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read("pp.h").find("\tchar name[12];\n"), std::string::npos);

    // Messages name the preprocessor's input file and line.
    write("inc.h", "struct Q {\n long bad[2];\n};\n");
    r = yqdcreate("-p pp");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "yqdcreate: descriptor 'bad' must not be an array, line 2 in file inc.h\n");

    // A description the preprocessor rejects ends the run with its own messages.
    write("pp.cre", "#include \"absent.h\"\n");
    r = yqdcreate("-p pp");
    EXPECT_EQ(r.status, 255);
    // The failure is the preprocessor's own, so the program must not add a message with its
    // prefix.
    EXPECT_EQ(r.err.find("yqdcreate:"), std::string::npos) << r.err;
    // No file in the directory may have a name that begins with yqdcreate; rfind from position 0
    // returns 0 only for such names.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().filename().string().rfind("yqdcreate", 0), 0u) << e.path();
}

}  // namespace
