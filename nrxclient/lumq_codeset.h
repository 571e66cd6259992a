// Code sets and UTF-8: converter records loaded from converter files (or the
// built-in UTF-8 and copy converters), canonical code-set names, and the
// conversions between a code set and UTF-8 for every converter type.
// A converter is read-only while converting except for the shift states of
// type 4, so one converter serves one conversion at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumq {

enum ConverterType : uint16_t {
  kCvSingle = 1, kCvDouble = 2, kCvMulti = 3, kCvEbcdicMixed = 4, kCvUtf8 = 6, kCvEbcdicSingle = 8,
  kCvCopy = 9, kCvGb18030 = 10
};

// Results of the type routines.
enum CvResult { kCvInputUsed = 0, kCvOutputFull = 1, kCvInputCut = 2 };

struct Converter {
  std::vector<uint8_t> table;  // the whole converter file; empty for built-ins
  uint16_t type = kCvCopy;
  bool loaded = false;
  bool builtin = false;
  uint16_t header56 = 0, header62 = 0;
  uint32_t header64 = 0, header68 = 0, header72 = 0, header76 = 0;
  size_t file_size = 0;
  bool shift_to_utf8 = false;    // type 4: in double-byte state reading
  bool shift_from_utf8 = false;  // type 4: in double-byte state writing
};

// Canonical name of a code set, cut to size - 1 characters.
std::string canonical_codeset_name(const char* name, size_t size);
// Loads by name (a name with '/' or '\' is a file path); null when none loads.
Converter* load_converter(const char* name);
// Frees a loaded converter (built-ins and null are ignored).
void free_converter(Converter* cv);
Converter* utf8_converter();
Converter* copy_converter();
// The process default (set up on first use from PIM_CODESET).
Converter* default_converter();
void set_default_converter(Converter* cv);

// Code set to UTF-8. len < 0: up to the NUL, and the output is terminated.
// Returns the bytes written.
int pim_to_utf8(Converter* cv, const char* in, long len, char* out, size_t size);
// UTF-8 to a code set; same arguments and result.
int pim_from_utf8(Converter* cv, const char* in, long len, char* out, size_t size);
// The type routines: positions advance; a CvResult.
int cv_to_utf8(Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end);
int cv_from_utf8(Converter* cv, const uint8_t*& in, const uint8_t* in_end, uint8_t*& out, uint8_t* out_end);

// Test support: forget the process default.
void reset_codeset_state();

}  // namespace lumq
