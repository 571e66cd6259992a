// The encoding of TVS text for vorla-sim, with the encoder's messages
// placed in the text's file, and the capture of what the libraries print on
// standard output and standard error themselves.
#ifndef OUTSIDE_HOST_SIM_SIM_ENCODE_H
#define OUTSIDE_HOST_SIM_SIM_ENCODE_H

#include <cstdio>
#include <string>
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

// Encodes TVS text into a work item (its bytes in *pVector). False after
// reporting on standard error why not, each encoder message placed as
// "PATH:LINE:COLUMN: text" (PATH alone when the message names no place).
// A PATH beginning with "(" names no file (include files are then looked
// for in the current directory). With fTrace the encoder's prints of a
// text that encodes go to standard error, else they are dropped.
bool encodeText(const std::string& text, const std::string& path, std::vector<char>* pVector, bool fTrace);

// Reads and encodes the policy file; false after reporting why not (a file
// that cannot be read or is empty, or text the encoder refuses).
bool encodePolicy(const std::string& path, std::vector<char>* pVector, bool fTrace);

}  // namespace vorlasim

#endif
