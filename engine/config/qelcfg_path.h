// QelConfinedPath: files named by work items, opened only inside the
// directory configured for their kind.
//
// A work item names files by path: the configuration location it reads a
// set from, the destinations of diagnostic snapshots and recordings. Such a
// path is taken relative to the directory configured for its kind and must
// stay inside it: an absolute path and any ".." part are refused, and no
// part of it is followed through a symbolic link. Files it creates get mode
// 0600. Until a directory is configured for a kind, its paths are taken
// relative to the working directory, under the same rules.
//
// Single-threaded, like the rest of the engine: the host serialises calls.
#pragma once

#include <cstdio>
#include <string>

class QelConfinedPath {
 public:
  enum Kind { ConfigLocation = 0, DiagSnapshot = 1, DiagRecording = 2 };
  static constexpr int kNumOfKinds = 3;

  // The directory of the kind's paths; null or empty: the working
  // directory. The text is copied.
  static void setDirectory(Kind kind, const char* szDirectory);
  // The configured directory, empty for the working directory.
  static const std::string& getDirectory(Kind kind);

  // Whether the path may name a file of a work item: not empty, not
  // absolute, no ".." part.
  static bool isConfined(const char* szPath);

  // Opens the path under the kind's directory with the stdio mode ("r",
  // "rb", "w", "wb+", "a", ...) and no symbolic link followed on the way;
  // a file created gets mode 0600. Devices, pipes and sockets are refused.
  // Null with errno set: EACCES for a refused path, the system's reason
  // otherwise.
  static FILE* open(Kind kind, const char* szPath, const char* szMode);

  // Sets a kind's directory for a scope and puts the previous one back.
  class Scope {
   public:
    Scope(Kind kind, const char* szDirectory) : iv_kind(kind), iv_strPrevious(getDirectory(kind)) {
      setDirectory(kind, szDirectory);
    }
    ~Scope() { setDirectory(iv_kind, iv_strPrevious.c_str()); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Kind iv_kind;
    std::string iv_strPrevious;
  };
};
