// Directory store of object classes: one text file per class, named after
// the class, under $SVKDB_DIR (the current directory when unset).
#include "yqdi.h"
#include "svkdb_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Mounted {
    Class cls{};
    std::string name;
    std::vector<ClassElem> elems;
    std::vector<std::string> elemNames;
    std::vector<std::string> cols;
    std::string clxnName;
    StringClxn clxn{};
};

struct Store {
    bool initialized = false;
    std::string dir;
    std::map<std::string, std::unique_ptr<Mounted>> mounted;
    SvkdbFailures fail;
    int createCalls = 0;
    int rmCalls = 0;
};

Store& store() {
    static Store s;
    return s;
}

int envInt(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

bool goodName(const char* n) {
    if (n == nullptr || n[0] == '\0' || n[0] == '.') return false;
    size_t len = std::strlen(n);
    if (len >= YQD_NAME_SIZE) return false;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(n[i]);
        if (c <= ' ' || c == '/' || c >= 0x7f) return false;
    }
    return true;
}

bool goodClxnName(const char* n) {
    // "<class>.vc"
    if (n == nullptr) return false;
    size_t len = std::strlen(n);
    if (len < 4 || len >= YQD_NAME_SIZE + 3) return false;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(n[i]);
        if (c <= ' ' || c == '/' || c >= 0x7f) return false;
    }
    return true;
}

std::string pathOf(const std::string& name) {
    const std::string& d = store().dir;
    return d.empty() ? name : d + "/" + name;
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

struct Placement {
    int align;
    int advance;
};

// Place of a member in the C structure of an object, or false for a
// member that has no valid one.
bool placement(const ClassElem& e, Placement& p) {
    switch (e.type) {
    case YQD_CHAR:
    case YQD_LONGCHAR:
    case YQD_BINARY:
    case YQD_METHOD:
        p = {1, e.size};
        return e.size > 0;
    case YQD_SHORT: p = {alignof(short), sizeof(short)}; return true;
    case YQD_LONG:
    case YQD_ULONG: p = {alignof(int32_t), sizeof(int32_t)}; return true;
    case YQD_DOUBLE: p = {alignof(double), sizeof(double)}; return true;
    case YQD_LONG_LONG:
    case YQD_ULONG_LONG: p = {alignof(int64_t), sizeof(int64_t)}; return true;
    case YQD_VCHAR: p = {alignof(char*), sizeof(char*)}; return e.size > 0;
    case YQD_LINK:
        p = {alignof(void*), static_cast<int>(2 * sizeof(void*)) + e.size};
        return e.size > 0;
    default: return false;
    }
}

bool validClass(const Class* c) {
    if (c == nullptr || c->begin_magic != YQDI_MAGIC || c->end_magic != -YQDI_MAGIC) return false;
    if (!goodName(c->classname)) return false;
    if (c->nelem < 0 || (c->nelem > 0 && c->elem == nullptr)) return false;
    if (c->clxnp != nullptr && !goodClxnName(c->clxnp->clxnname)) return false;
    return true;
}

bool validElems(const Class* c) {
    for (int i = 0; i < c->nelem; ++i) {
        const ClassElem& e = c->elem[i];
        Placement p{};
        if (!goodName(e.elemname) || !placement(e, p)) return false;
        if (e.type == YQD_LINK &&
            (e.link == nullptr || !goodName(e.link->classname) || !goodName(e.col) ||
             e.linktype < 0 || e.linktype > YQD_ULONG_LONG))
            return false;
    }
    return true;
}

std::unique_ptr<Mounted> readClass(const std::string& name, int depth);

Mounted* mount(const std::string& name, int depth) {
    Store& s = store();
    auto it = s.mounted.find(name);
    if (it != s.mounted.end()) return it->second.get();
    if (depth > 64) return nullptr;
    std::unique_ptr<Mounted> m = readClass(name, depth);
    if (!m) return nullptr;
    Mounted* raw = m.get();
    s.mounted[name] = std::move(m);
    return raw;
}

std::unique_ptr<Mounted> readClass(const std::string& name, int depth) {
    std::ifstream in(pathOf(name));
    if (!in) return nullptr;
    std::string tag, stored, clxn;
    long structsize = 0, nelem = 0;
    if (!(in >> tag >> stored >> structsize >> nelem >> clxn) || tag != "class" || stored != name ||
        nelem < 0 || nelem > 4096 || structsize < 0 || structsize > (1L << 30))
        return nullptr;
    auto m = std::make_unique<Mounted>();
    m->name = name;
    m->elems.resize(static_cast<size_t>(nelem));
    m->elemNames.resize(static_cast<size_t>(nelem));
    m->cols.resize(static_cast<size_t>(nelem));
    std::vector<std::string> links(static_cast<size_t>(nelem));
    for (long i = 0; i < nelem; ++i) {
        ClassElem& e = m->elems[i];
        long type, offset, size, reserved, linktype;
        if (!(in >> tag >> m->elemNames[i] >> type >> offset >> size >> reserved >> links[i] >>
              m->cols[i] >> linktype) ||
            tag != "elem" || type < 0 || type > YQD_ULONG_LONG || offset < 0 || offset > structsize ||
            size < 0 || size > (1L << 30) || linktype < 0 || linktype > YQD_ULONG_LONG ||
            !goodName(m->elemNames[i].c_str()))
            return nullptr;
        e.type = static_cast<int32_t>(type);
        e.offset = static_cast<int32_t>(offset);
        e.size = static_cast<int32_t>(size);
        e.reserved = static_cast<int32_t>(reserved);
        e.linktype = static_cast<int32_t>(linktype);
        e.ordinal = -1;
    }
    Class& c = m->cls;
    c.begin_magic = YQDI_MAGIC;
    c.end_magic = -YQDI_MAGIC;
    c.structsize = static_cast<int32_t>(structsize);
    c.nelem = static_cast<int32_t>(nelem);
    if (clxn != "-") {
        m->clxnName = clxn;
        m->clxn.clxnname = m->clxnName.data();
        c.clxnp = &m->clxn;
    }
    for (long i = 0; i < nelem; ++i) {
        ClassElem& e = m->elems[i];
        e.elemname = m->elemNames[i].data();
        if (e.type == YQD_LINK) {
            if (links[i] == name || !goodName(links[i].c_str()) || !goodName(m->cols[i].c_str()))
                return nullptr;
            Mounted* target = mount(links[i], depth + 1);
            if (target == nullptr) return nullptr;
            e.link = &target->cls;
            e.col = m->cols[i].data();
        }
    }
    c.classname = m->name.data();
    c.elem = nelem ? m->elems.data() : nullptr;
    return m;
}

bool writeClass(const Class* c) {
    std::ostringstream out;
    out << "class " << c->classname << ' ' << c->structsize << ' ' << c->nelem << ' '
        << (c->clxnp ? c->clxnp->clxnname : "-") << '\n';
    for (int i = 0; i < c->nelem; ++i) {
        const ClassElem& e = c->elem[i];
        bool link = e.type == YQD_LINK;
        out << "elem " << e.elemname << ' ' << e.type << ' ' << e.offset << ' ' << e.size << ' '
            << e.reserved << ' ' << (link ? e.link->classname : "-") << ' ' << (link ? e.col : "-")
            << ' ' << (link ? e.linktype : 0) << '\n';
    }
    std::string path = pathOf(c->classname);
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        if (!f) return false;
        f << out.str();
        f.flush();
        if (!f) {
            f.close();
            unlink(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

void svkdb_set_failures(const SvkdbFailures* f) {
    store().fail = f ? *f : SvkdbFailures{};
    store().createCalls = 0;
    store().rmCalls = 0;
}

extern "C" {

int legal_size(const char*) {
    return YQD_NAME_SIZE;
}

int yqd_initialize(void) {
    Store& s = store();
    if (const char* d = std::getenv("SVKDB_DIR")) s.dir = d;
    else s.dir.clear();
    if (std::getenv("SVKDB_FAIL_INIT") || std::getenv("SVKDB_FAIL_CREATE") ||
        std::getenv("SVKDB_FAIL_RM")) {
        SvkdbFailures f{};
        f.init = envInt("SVKDB_FAIL_INIT") != 0;
        f.createCall = envInt("SVKDB_FAIL_CREATE");
        f.rmCall = envInt("SVKDB_FAIL_RM");
        svkdb_set_failures(&f);
    }
    if (s.fail.init) return -1;
    if (!s.dir.empty() && access(s.dir.c_str(), W_OK | X_OK) != 0) return -1;
    s.initialized = true;
    return 0;
}

int yqd_terminate(void) {
    Store& s = store();
    s.mounted.clear();
    s.initialized = false;
    return 0;
}

int get_offsets(Class* c) {
    if (!validClass(c)) return -1;
    int offset = 3 * static_cast<int>(sizeof(int32_t));
    int maxAlign = alignof(int32_t);
    int rc = 0;
    for (int i = 0; i < c->nelem; ++i) {
        ClassElem& e = c->elem[i];
        Placement p{};
        if (!placement(e, p)) {
            rc = -1;
            p = {1, 0};
        }
        offset = (offset + p.align - 1) / p.align * p.align;
        e.offset = offset;
        offset += p.advance;
        if (p.align > maxAlign) maxAlign = p.align;
    }
    c->structsize = (offset + maxAlign - 1) / maxAlign * maxAlign;
    return rc;
}

int yqd_create_class(Class* c) {
    Store& s = store();
    if (!s.initialized || !validClass(c) || !validElems(c)) return -1;
    if (s.fail.createCall && ++s.createCalls == s.fail.createCall) return -1;
    if (exists(pathOf(c->classname))) {
        errno = EEXIST;
        return -1;
    }
    return writeClass(c) ? 0 : -1;
}

int yqd_rm_class(Class* c) {
    Store& s = store();
    if (!s.initialized || !validClass(c)) return -1;
    if (s.fail.rmCall && ++s.rmCalls == s.fail.rmCall) return -1;
    std::string name = c->classname;
    if (unlink(pathOf(name).c_str()) != 0) return -1;
    // A mounted record of the removed class stays valid until yqd_terminate.
    return 0;
}

Class* yqd_mount_class(const char* name) {
    if (!store().initialized || !goodName(name)) return nullptr;
    Mounted* m = mount(name, 0);
    return m ? &m->cls : nullptr;
}

void* yqd_get_list(Class*, char*, listinfo* info, int, int) {
    if (info) {
        info->num = 0;
        info->valid = 1;
    }
    return nullptr;
}

}  // extern "C"
