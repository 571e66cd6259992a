// A host built from the installed headers and shared libraries alone: it
// makes a resource with a request, records a snapshot, restores it into a
// second engine object and reads the request back through the engine's
// string class. Prints "ok" and exits 0 when every step holds.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/IFile.h"
#include "base/IString.h"
#include "interface/qel_zandu.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "installed host: %s\n", what);
  return 1;
}

// The type of the resource's first request, as the engine's string.
std::string firstRequestType(QelResource* p) {
  std::string type;
  QELforEachRequest(
      p,
      [](QelRequest r, void* pData) {
        *static_cast<std::string*>(pData) = QELRequestGetType(r).c_str();
        return 0;
      },
      &type);
  return type;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: installed_host SNAPSHOT");
  const char* szSnap = argv[1];
  {
    Qel_ZANDU* e = new_Qel_ZANDU();
    if (QELinsUpdateConfiguration(e, "cfg", 1) != 0) return fail("update configuration");
    if (QELinsCreateResource(e, "app") != 0) return fail("create resource");
    if (QELinsCompleteConfiguration(e) != 0) return fail("complete configuration");
    Qel_String name = "app";
    Qel_String_Array_Structure names = {1, &name};
    if (QELinsAddByName(e, &names) != 0) return fail("select");
    if (QELinsAddRequest(e, "desiredStatus", "host", "start", 8, 5, 0, 0, 0, nullptr) != 0)
      return fail("add request");
    char* response = nullptr;
    uint32_t length = 0;
    if (QELinsEndWorkitem(e, &response, &length) >= 8) return fail("end work item");
    delete[] response;
    IString* pLog = QELgetLastBinderLog(e);
    if (pLog == nullptr) return fail("no binder log");
    (void)pLog->length();

    IFile file;
    if (IFile::fopen(szSnap, "wb", &file) == nullptr) return fail("open snapshot for writing");
    if (QELsimulationRecordSnapshot(e, &file) >= 8) return fail("record snapshot");
    if (IFile::fclose(&file) != 0) return fail("close snapshot");
    delete_Qel_ZANDU(e);
  }
  Qel_ZANDU* e = new_Qel_ZANDU();
  IFile file;
  if (IFile::fopen(szSnap, "rb", &file) == nullptr) return fail("open snapshot for reading");
  IString set, level, version, location;
  int fPlayback = 0;
  if (QELsimulationInitLoad(e, set, level, version, location, &file, &fPlayback) >= 8) return fail("init load");
  if (QELsimulationLoad(e) >= 8) return fail("load");
  if (QELsimulationRestore(e) >= 8) return fail("restore");
  IFile::fclose(&file);
  QelResource* p = QELfindResource(e, "app");
  if (p == nullptr) return fail("restored model lacks the resource");
  if (std::strcmp(QelResourceGetName(p), "app") != 0) return fail("resource name");
  const std::string type = firstRequestType(p);
  if (type != "desiredStatus") return fail(("request type read back as '" + type + "'").c_str());
  IString s("desired");
  s += "Status";
  if (!(s == type.c_str())) return fail("string operators");
  delete_Qel_ZANDU(e);
  std::puts("ok");
  return 0;
}
