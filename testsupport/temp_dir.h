// TempDir: a fresh private temporary directory (mode 0700, made by mkdtemp)
// that is removed with everything in it when the object goes.
//
// The directory is <base>/<prefix>XXXXXX; the base is /tmp unless given
// (inMemory prefers /dev/shm, where flushes cost nothing). A directory that
// cannot be made throws std::runtime_error. adopt takes over a directory made
// elsewhere. path holds the directory's name without a trailing slash; a
// moved-from object holds none and removes nothing.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace qel::testsupport {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qeltest.", const std::string& base = "/tmp");
  static TempDir inMemory(const std::string& prefix);
  static TempDir adopt(std::string existing);
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of an entry of the directory.
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }
  // The names of the directory's entries, in directory order.
  std::vector<std::string> files() const { return list(path); }
  static std::vector<std::string> list(const std::string& dir);

  std::string path;

 private:
  struct Adopted {};
  TempDir(Adopted, std::string existing) : path(std::move(existing)) {}
  void remove();
};

}  // namespace qel::testsupport
