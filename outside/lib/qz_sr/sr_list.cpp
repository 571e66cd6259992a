// Listing the tables of one part of a tree.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sr_internal.h"

using namespace qz_sr;

extern "C" {

// Once the arguments pass, the outputs are null and 0 until the whole list is built, so a later
// failure hands over nothing to free. A filled list belongs to the caller, who releases it with
// sr_free_table_list_1.
int sr_list_tables_1(sr_opaque_handle_t tree, const char* pPath, char*** pNames, uint32_t* pCount) {
  Tree* t = static_cast<Tree*>(tree);
  if (!liveTree(t) || pPath == nullptr || pNames == nullptr || pCount == nullptr)
    return fail(SR_BAD_ARGUMENT, "not a tree");
  *pNames = nullptr;
  *pCount = 0;
  std::string dir, prefix;
  {
    // Held only while the directory is copied out, not during the disk reads.
    std::lock_guard<std::mutex> g(t->mu);
    if (strcmp(pPath, "/") == 0) {
      dir = t->localDir;
    } else {
      // The path must equal the mount point exactly. A table kept as "/t" under "/m" is listed as
      // "/m/t".
      auto it = t->mounts.find(pPath);
      if (it == t->mounts.end()) return fail(SR_NOT_MOUNTED, "not mounted: ", pPath);
      dir = it->second;
      prefix = pPath;
    }
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return fail(SR_STORAGE, "cannot list: ", strerror(errno));
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string name;
    if (tableNameOfFile(e->d_name, name)) names.push_back(prefix + name);
  }
  closedir(d);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  if (names.empty()) return 0;
  char** out = static_cast<char**>(calloc(names.size(), sizeof(char*)));
  if (out == nullptr) return fail(SR_STORAGE, "out of memory");
  for (size_t k = 0; k < names.size(); ++k) {
    out[k] = strdup(names[k].c_str());
    if (out[k] == nullptr) {
      // Only entries before k were allocated.
      for (size_t j = 0; j < k; ++j) free(out[j]);
      free(out);
      return fail(SR_STORAGE, "out of memory");
    }
  }
  *pNames = out;
  *pCount = uint32_t(names.size());
  return 0;
}

// count must be the one returned with the list.
void sr_free_table_list_1(char** pNames, uint32_t count) {
  if (pNames == nullptr) return;
  for (uint32_t k = 0; k < count; ++k) free(pNames[k]);
  free(pNames);
}

}  // extern "C"
