// The command line, the derived file names, preprocessing, class creation
// and the clean-up of a failed run.
#include "yqdcreate.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace yqdc {
namespace {

// Used both for the existence test on -p and for the spawn. posix_spawn does not search PATH, so
// this has to be a full path.
const char kCc[] = "/usr/bin/cc";
const char kMalloc[] = "yqdcreate: malloc failure\n";

bool fileExists(const std::string& name) {
    return access(name.c_str(), F_OK) == 0;
}

// Runs the preprocessor on the description into a fresh temporary file of
// the current directory; returns the stream of its text, or exits.
FILE* preprocess(const std::string& desc) {
    if (!fileExists(desc)) fail(13, "yqdcreate: file %s not found\n", desc.c_str());
    // mkstemp rewrites the X's in place, so from then on tmp holds the real name for unlink and
    // the messages.
    char tmp[20] = "yqdcreateXXXXXX";
    int fd = mkstemp(tmp);
    if (fd < 0) fail(13, "yqdcreate: cant open class description file '%s'\n", tmp);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the temporary file. Its standard error is inherited, so
    // the compiler's diagnostics reach the user directly.
    posix_spawn_file_actions_adddup2(&fa, fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fd);
    // "-x c": the description's own extension names no language.
    std::string input = desc;
    char* argv[] = {const_cast<char*>(kCc), const_cast<char*>("-E"), const_cast<char*>("-x"),
                    const_cast<char*>("c"), input.data(), nullptr};
    std::fflush(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kCc, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc == 0) {
        // A signal can interrupt the wait, which is then repeated. Any other error sets a nonzero
        // status and so counts as a failed run.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }
    if (rc != 0 || status != 0) {
        close(fd);
        unlink(tmp);
        std::exit(-1);
    }
    FILE* in = fdopen(fd, "r");
    // The child wrote through the same open file description, which leaves the shared offset at
    // the end of the text. Without the rewind the reader would see end of file at once.
    if (in != nullptr && std::fseek(in, 0, SEEK_SET) != 0) {
        std::fclose(in);
        in = nullptr;
    }
    if (in == nullptr) {
        close(fd);
        unlink(tmp);
        fail(13, "yqdcreate: cant open class description file '%s'\n", tmp);
    }
    unlink(tmp);
    return in;
}

// A dot counts as an extension only after the last slash. "foo.cre" gives base "foo" and include
// "foo.h". "../x/foo" has its last dot at 1 and its slash at 4, so it has no extension: the
// description is "../x/foo.oclc" if that exists, else "../x/foo.cre", and the include is "foo.h".
void deriveNames(Run& r, const std::string& a) {
    size_t dot = a.rfind('.');
    size_t slash = a.rfind('/');
    bool ownExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (ownExtension) {
        r.desc = a;
        if (!fileExists(r.desc)) fail(13, "yqdcreate: file %s not found\n", a.c_str());
        r.base = a.substr(0, dot);
        r.include = r.base + ".h";
    } else {
        r.desc = fileExists(a + ".oclc") ? a + ".oclc" : a + ".cre";
        r.base = a;
        r.include = (dot == std::string::npos ? a : a.substr(slash + 1)) + ".h";
    }
    r.header = r.base + ".h";
    r.source = r.base + ".c";
    r.file = r.desc;
}

void startFiles(Run& r) {
    // Set before the first fopen, so that fclean also removes a pair of which only the header was
    // made.
    r.filesBegun = true;
    FILE* h = std::fopen(r.header.c_str(), "w");
    if (h == nullptr) fail(12, "yqdcreate: cant open header file '%s'\n", r.header.c_str());
    std::fprintf(h, "\n#include <inttypes.h>\n");
    std::fprintf(h, "\n#include <yqdi.h>\n");
    std::fprintf(h, "\n#ifndef _H_%s\n#define _H_%s\n\n", r.base.c_str(), r.base.c_str());
    std::fclose(h);
    FILE* s = std::fopen(r.source.c_str(), "w");
    if (s == nullptr) fail(18, "yqdcreate: cant open c source file '%s'\n", r.source.c_str());
    std::fprintf(s, "\n#include \"%s\"\n", r.include.c_str());
    std::fclose(s);
}

void endHeader(Run& r) {
    FILE* h = std::fopen(r.header.c_str(), "a");
    if (h == nullptr) fail(14, "yqdcreate: Cant append to file '%s'\n", r.header.c_str());
    // Dropping the two characters of ".h" gives back r.base, the name startFiles put in the
    // opening guard.
    std::string guard = r.header.substr(0, r.header.size() - 2);
    std::fprintf(h, "\n#endif /* _H_%s */\n\n\n", guard.c_str());
    std::fclose(h);
}

}  // namespace

// Finishes the class in slot r.count and moves on to the next slot. The elements gathered in
// r.elems are copied, so the class has an array of its own.
void writeClass() {
    Run& r = run();
    Class& c = r.classes[r.count];
    if (r.nelem > 0) {
        auto* elems = static_cast<ClassElem*>(std::calloc(r.nelem, sizeof(ClassElem)));
        if (elems == nullptr) fail(19, kMalloc);
        std::memcpy(elems, r.elems, r.nelem * sizeof(ClassElem));
        c.elem = elems;
        c.nelem = r.nelem;
    }
    get_offsets(&c);
    if (!r.optC) createHeader(c);
    if (!r.optH) {
        // Removes an earlier class of this name. The result is ignored, unlike that of the
        // creation below.
        yqd_rm_class(&c);
        if (yqd_create_class(&c) < 0)
            fail(22, "yqdcreate: cannot create object class '%s'\n", c.classname);
        // Recorded only after a successful creation. With -h the entry stays empty, and fclean
        // skips it.
        r.created[r.count] = c.classname;
    }
    ++r.count;
    // Tested after the increment: the class that brings the count to kMaxClasses is already
    // created when this fails, and fclean's loop covers it.
    if (r.count > kMaxClasses - 1)
        fail(25, "yqdcreate: maximum number of classes for file '%s' exceeded\n", r.desc.c_str());
    std::printf("%s\n", c.classname);
}

// Undoes the current base name only, because compilerMain clears the created names before each
// one. A class that can't be mounted or deleted is reported and the rest are still tried.
// yqd_terminate comes last, since the deletions need YQD.
void fclean() {
    Run& r = run();
    if (r.filesBegun) {
        std::remove(r.header.c_str());
        std::remove(r.source.c_str());
        r.filesBegun = false;
    }
    std::fflush(stdout);
    for (int i = 0; i < r.count; ++i) {
        if (r.created[i].empty()) continue;
        Class* m = yqd_mount_class(r.created[i].c_str());
        if (m == nullptr) {
            sayOut(5020, "yqdcreate: error on exit\n");
            continue;
        }
        if (yqd_rm_class(m) < 0) sayOut(5020, "yqdcreate: unable to delete %s\n", r.created[i].c_str());
    }
    yqd_terminate();
}

int compilerMain(int argc, char** argv) {
    Run& r = run();
    std::setlocale(LC_ALL, "");
    openCatalog();
    if (argc < 2) fail(8, "usage: yqdcreate [-h][-p] <basename>\n");
    r.nameLimit = legal_size("");
    if (r.nameLimit < 2) r.nameLimit = 2;
    if (yqd_initialize() < 0) fail(17, "yqdcreate: Error initializing YQD\n");
    // Silences getopt's own message, leaving the usage text below as the only one.
    opterr = 0;
    // "+": options come first; every later argument is a base name.
    for (int opt; (opt = getopt(argc, argv, "+hpc")) != -1;) {
        switch (opt) {
        case 'c': r.optC = true; break;
        case 'h': r.optH = true; break;
        case 'p':
            r.optP = true;
            if (!fileExists(kCc)) fail(24, "C compiler necessary for '-p' option\n");
            break;
        default: fail(8, "usage: yqdcreate [-c][-h][-p] <basename>\n");
        }
    }
    // -c leaves out the header and source, -h leaves out the object classes. Given together they
    // cancel out, and both kinds of output are made.
    if (r.optC && r.optH) r.optC = r.optH = false;
    r.count = 0;
    if (optind >= argc) {
        if (r.optC) return 0;
        fail(14, "yqdcreate: Cant append to file '%s'\n", "");
    }
    for (int i = optind; i < argc; ++i) {
        std::string a = argv[i];
        // r.count is not reset between base names, so this loop meets the classes of all earlier
        // ones again. Clearing clxnp keeps a third pass from freeing what the second already
        // freed.
        for (int k = 0; k < r.count; ++k) {
            if (StringClxn* sc = r.classes[k].clxnp) {
                std::free(sc->clxnname);
                std::free(sc);
            }
            r.classes[k].clxnp = nullptr;
        }
        r.desc.clear();
        r.header.clear();
        r.source.clear();
        r.include.clear();
        r.filesBegun = false;
        for (std::string& s : r.created) s.clear();
        // Measures the argument as typed, with any directory and extension.
        if (a.size() > static_cast<size_t>(r.nameLimit))
            fail(11, "yqdcreate: class %s name to long\n", a.c_str());
        deriveNames(r, a);
        FILE* in = nullptr;
        if (r.optP) {
            in = preprocess(r.desc);
        } else {
            in = std::fopen(r.desc.c_str(), "r");
            if (in == nullptr)
                fail(13, "yqdcreate: cant open class description file '%s'\n", r.desc.c_str());
        }
        // Comes after the description is open, so a missing description does not truncate an
        // existing header or source.
        if (!r.optC) startFiles(r);
        readClassDefs(in);
        std::fclose(in);
        if (!r.optC && r.lastLine) endHeader(r);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace yqdc
