#include "yqdi.h"
#include "svkdb_hooks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

class SvkdbStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/svkdbXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("SVKDB_DIR", dir_.c_str(), 1);
        svkdb_set_failures(nullptr);
        ASSERT_EQ(yqd_initialize(), 0);
    }
    void TearDown() override {
        yqd_terminate();
        svkdb_set_failures(nullptr);
        std::system(("rm -rf " + dir_).c_str());
        unsetenv("SVKDB_DIR");
    }
    Class makeClass(char* name, std::vector<ClassElem>& elems) {
        Class c{};
        c.begin_magic = YQDI_MAGIC;
        c.end_magic = -YQDI_MAGIC;
        c.classname = name;
        c.nelem = static_cast<int32_t>(elems.size());
        c.elem = elems.empty() ? nullptr : elems.data();
        return c;
    }
    std::string dir_;
};

ClassElem elem(const char* name, int type, int size) {
    ClassElem e{};
    e.elemname = const_cast<char*>(name);
    e.type = type;
    e.size = size;
    return e;
}

struct Node {
    int32_t _id, _reserved, _scratch;
    char label[30];
    short s;
    double d;
    char* text;
    int64_t big;
};

struct Edge {
    int32_t _id, _reserved, _scratch;
    short w;
    Node* to;
    struct listinfo* to_info;
    char to_Lvalue[30];
};

TEST_F(SvkdbStore, OffsetsFollowTheCLayoutAndRoundTrip) {
    char nodeName[] = "Node", edgeName[] = "Edge", col[] = "label", vc[] = "Node.vc";
    std::vector<ClassElem> ne = {elem("label", YQD_CHAR, 30), elem("s", YQD_SHORT, 2),
                                 elem("d", YQD_DOUBLE, 8), elem("text", YQD_VCHAR, 20),
                                 elem("big", YQD_LONG_LONG, 8)};
    Class node = makeClass(nodeName, ne);
    StringClxn clxn{};
    clxn.clxnname = vc;
    node.clxnp = &clxn;
    ASSERT_EQ(get_offsets(&node), 0);
    EXPECT_EQ(ne[0].offset, offsetof(Node, label));
    EXPECT_EQ(ne[1].offset, offsetof(Node, s));
    EXPECT_EQ(ne[2].offset, offsetof(Node, d));
    EXPECT_EQ(ne[3].offset, offsetof(Node, text));
    EXPECT_EQ(ne[4].offset, offsetof(Node, big));
    EXPECT_EQ(node.structsize, sizeof(Node));
    ASSERT_EQ(yqd_create_class(&node), 0);

    ClassElem link = elem("to", YQD_LINK, 30);
    link.link = &node;
    link.col = col;
    link.linktype = YQD_CHAR;
    std::vector<ClassElem> ee = {elem("w", YQD_SHORT, 2), link};
    Class edge = makeClass(edgeName, ee);
    ASSERT_EQ(get_offsets(&edge), 0);
    EXPECT_EQ(ee[1].offset, offsetof(Edge, to));
    EXPECT_EQ(edge.structsize, sizeof(Edge));
    ASSERT_EQ(yqd_create_class(&edge), 0);
    EXPECT_EQ(yqd_create_class(&edge), -1) << "an existing class is not replaced";

    yqd_terminate();
    ASSERT_EQ(yqd_initialize(), 0);
    Class* m = yqd_mount_class("Edge");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->structsize, edge.structsize);
    ASSERT_EQ(m->nelem, 2);
    EXPECT_STREQ(m->elem[1].elemname, "to");
    EXPECT_EQ(m->elem[1].offset, ee[1].offset);
    EXPECT_EQ(m->elem[1].linktype, YQD_CHAR);
    EXPECT_STREQ(m->elem[1].col, "label");
    ASSERT_NE(m->elem[1].link, nullptr);
    EXPECT_STREQ(m->elem[1].link->classname, "Node");
    ASSERT_NE(m->elem[1].link->clxnp, nullptr);
    EXPECT_STREQ(m->elem[1].link->clxnp->clxnname, "Node.vc");
    EXPECT_EQ(m->elem[1].link->elem[4].offset, offsetof(Node, big));

    EXPECT_EQ(yqd_rm_class(m), 0);
    EXPECT_EQ(yqd_rm_class(m), -1) << "nothing left to remove";
    EXPECT_EQ(yqd_mount_class("Edge"), m) << "mounted records stay until terminate";
    yqd_terminate();
    ASSERT_EQ(yqd_initialize(), 0);
    EXPECT_EQ(yqd_mount_class("Edge"), nullptr);
}

TEST_F(SvkdbStore, RefusesBadClassesAndNames) {
    char good[] = "Good", slash[] = "a/b", dot[] = "..", blank[] = "a b";
    std::vector<ClassElem> none;
    std::vector<ClassElem> negative = {elem("x", YQD_CHAR, -4)};
    std::vector<ClassElem> badType = {elem("x", 12, 4)};
    std::vector<ClassElem> danglingLink = {elem("x", YQD_LINK, 4)};
    struct Case {
        char* name;
        std::vector<ClassElem>* elems;
    } cases[] = {{slash, &none}, {dot, &none}, {blank, &none},
                 {good, &negative}, {good, &badType}, {good, &danglingLink}};
    for (const Case& c : cases) {
        Class cls = makeClass(c.name, *c.elems);
        get_offsets(&cls);
        EXPECT_EQ(yqd_create_class(&cls), -1) << c.name;
    }
    Class cls = makeClass(good, none);
    cls.end_magic = 0;
    EXPECT_EQ(yqd_create_class(&cls), -1);
    EXPECT_EQ(yqd_mount_class("../etc"), nullptr);

    std::ofstream(dir_ + "/Broken") << "class Broken 16 3 -\nelem a 0 12 4 0 - - 0\n";
    EXPECT_EQ(yqd_mount_class("Broken"), nullptr) << "a truncated file mounts nothing";
}

TEST_F(SvkdbStore, FailuresOnDemand) {
    char a[] = "A", b[] = "B";
    std::vector<ClassElem> none;
    Class ca = makeClass(a, none), cb = makeClass(b, none);
    get_offsets(&ca);
    get_offsets(&cb);
    EXPECT_EQ(ca.structsize, 12);
    SvkdbFailures f;
    f.createCall = 2;
    f.rmCall = 1;
    svkdb_set_failures(&f);
    EXPECT_EQ(yqd_create_class(&ca), 0);
    EXPECT_EQ(yqd_create_class(&cb), -1);
    EXPECT_EQ(yqd_rm_class(&ca), -1);
    EXPECT_EQ(yqd_rm_class(&ca), 0);
    EXPECT_EQ(access((dir_ + "/B").c_str(), F_OK), -1);

    f = {};
    f.init = true;
    svkdb_set_failures(&f);
    EXPECT_LT(yqd_initialize(), 0);
}

}  // namespace
