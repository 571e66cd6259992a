/*
 * Ownership rests on path alone: the destructor and move assignment delete the tree it names, and
 * an empty path is skipped. Moves empty the source, so its destructor does nothing.
 */
#include "temp_dir.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace qel::testsupport {

TempDir::TempDir(const std::string& prefix, const std::string& base) {
  std::string tmpl = base + "/" + prefix + "XXXXXX";
  // mkdtemp fills in the six X's inside tmpl's own buffer, so tmpl is the real name only after
  // this call.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory " + tmpl);
  path = tmpl;
}

TempDir TempDir::inMemory(const std::string& prefix) {
  if (access("/dev/shm", W_OK) == 0) {
    try {
      return TempDir(prefix, "/dev/shm");
    } catch (const std::runtime_error&) {
    }
  }
  return TempDir(prefix);
}

TempDir TempDir::adopt(std::string existing) { return TempDir(Adopted{}, std::move(existing)); }

TempDir::~TempDir() { remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path(std::exchange(other.path, std::string())) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path = std::exchange(other.path, std::string());
  }
  return *this;
}

void TempDir::remove() {
  if (path.empty()) return;
  std::error_code ec;
  // The error_code overload reports failure without throwing; an exception here would end the
  // program, since the destructor and the noexcept move assignment call this.
  std::filesystem::remove_all(path, ec);
}

std::vector<std::string> TempDir::list(const std::string& dir) {
  std::vector<std::string> v;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) v.push_back(e->d_name);
    closedir(d);
  }
  return v;
}

}  // namespace qel::testsupport
