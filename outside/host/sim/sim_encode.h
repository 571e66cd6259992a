// The encoding of TVS text for vorla-sim, with the encoder's messages
// placed in the text's file, and the capture of what the libraries print on
// standard output and standard error themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorlasim {

// Keeps what is printed on standard output and standard error (file
// descriptors 1 and 2) from construction until release, so that the
// program's own output stays clean.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput() { release(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Ends the capture; the non-empty lines printed meanwhile.
  std::vector<std::string> release();

 private:
  FILE* iv_pFile = nullptr;
  int iv_nOut = -1, iv_nErr = -1;
};

// The bytes of one encoded work item, held in the encoder's own output
// buffer, which is taken over rather than copied (at 20,000 resources the
// copy and its fresh pages cost as much as a tenth of a second's worth of
// faults and moves).
class WorkItem {
 public:
  WorkItem() = default;
  ~WorkItem() { clear(); }
  WorkItem(WorkItem&& o) noexcept : iv_p(std::exchange(o.iv_p, nullptr)), iv_n(std::exchange(o.iv_n, 0)) {}
  WorkItem& operator=(WorkItem&& o) noexcept {
    if (this != &o) {
      clear();
      iv_p = std::exchange(o.iv_p, nullptr);
      iv_n = std::exchange(o.iv_n, 0);
    }
    return *this;
  }
  WorkItem(const WorkItem&) = delete;
  WorkItem& operator=(const WorkItem&) = delete;

  char* data() { return iv_p; }
  size_t size() const { return iv_n; }
  bool empty() const { return iv_n == 0; }
  // Gives the memory back; the item is empty.
  void clear();
  // Takes over n bytes of a block of the encoder's allocator (released with
  // qel_free), after giving back what was held.
  void adopt(char* p, size_t n);

 private:
  char* iv_p = nullptr;
  size_t iv_n = 0;
};

// What one encoding run reported, and where its instructions came from.
struct Encoded {
  unsigned severe = 0;    // severe messages
  unsigned warnings = 0;  // warnings
  std::string text, path;  // what was encoded
  // The line of the statement that wrote instruction n of the main
  // procedure (counted from 1, as the engine counts them in its reports);
  // 0 when not known. The first call encodes the text once more, silently,
  // with the encoder's statement reports.
  uint32_t lineOf(uint32_t n);
  // Gives back the text's memory while the encoding runs: a later lineOf
  // reads the file again, and knows lines only while the file is the one
  // encoded (its size and modification time unchanged). A text that was
  // not read from a regular file is kept.
  void dropText();

  // Per statement: the number of instructions written before it, and its
  // line (a later statement at the same count replaces an earlier one that
  // wrote nothing).
  std::map<int32_t, uint32_t> statementLines;
  bool fStatementsKnown = false;
  // The file read: whether it was a regular file, its size and time.
  bool fFileKnown = false, fTextDropped = false;
  int64_t fileSize = 0, fileTimeNs = 0;
  std::string filePath;  // absolute: the working directory may change
};

// Encodes TVS text into a work item (its bytes in *pItem). Every encoder
// message of level warning or severe goes to standard error, placed as
// "PATH:LINE:COLUMN: text" (PATH alone when the message names no place),
// warnings marked "warning: ". False when the text did not encode or a
// severe message was reported. A PATH beginning with "(" names no file
// (include files are then looked for in the current directory). With
// fTrace the encoder's prints and its informational messages go to
// standard error too, else they are dropped. *pEncoded, when given,
// receives the counts and the text.
bool encodeText(const std::string& text, const std::string& path, WorkItem* pItem, bool fTrace,
                Encoded* pEncoded = nullptr);

// Reads and encodes the policy file; false after reporting why not (a file
// that cannot be read or is empty, text the encoder refuses, a severe
// message, or a warning unless fAllowWarnings).
bool encodePolicy(const std::string& path, WorkItem* pItem, bool fTrace, bool fAllowWarnings,
                  Encoded* pEncoded);

// "line L, column C: text" of an encoder message as "FILE:L:C: MARK text"
// (an included file's path before the place replaces FILE); a message
// without a place is given the file and the line READING, when not 0.
std::string placed(const std::string& file, const std::string& msg, const std::string& mark, uint32_t reading);

}  // namespace vorlasim
