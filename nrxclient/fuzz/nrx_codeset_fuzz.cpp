// libFuzzer target: a code-set converter file, loaded by path as the client
// loads the files it finds (a table, or the name of another file in the same
// folder), then used both ways on sample texts and on the file's own bytes,
// with room to spare and with output buffers that run out.
#include <stdint.h>

#include <string>

#include "lumq_codeset.h"
#include "files.h"
#include "nrx_fuzz_support.h"

namespace {

using namespace lumq;

void both_ways(Converter* cv, const std::string& in) {
  for (size_t room : {3 * in.size() + 1, size_t{7}, size_t{1}}) {
    std::string out(room, '\0');
    int n = pim_to_utf8(cv, in.data(), static_cast<long>(in.size()), out.data(), out.size());
    std::string back(2 * static_cast<size_t>(n > 0 ? n : 0) + 2, '\0');
    int m = pim_from_utf8(cv, out.data(), n, back.data(), back.size());
    // An empty call closes a shifted run.
    pim_from_utf8(cv, "", 0, back.data() + m, back.size() - static_cast<size_t>(m));
  }
  std::string z(in.size() + 1, '\0');
  std::string copy = in + '\0';
  pim_to_utf8(cv, copy.c_str(), -1, z.data(), z.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = nrxfuzz::scratch() + "/SELF";
  if (!qel::testsupport::writeFile(path, data, size, 0600)) abort();
  Converter* cv = load_converter(path.c_str());
  if (cv != nullptr) {
    static const char* const kSamples[] = {
        "plain ASCII;END\n\x01", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", ("\x0e\x41\x42\x43\x44\x0f" "a"),
        "\x81\x40\x82\xa0\xff\x80\x30", "\xe0\x80", "\x81\x30\x81\x30\x84\x31\xa4\x39"};
    for (const char* s : kSamples) both_ways(cv, s);
    both_ways(cv, std::string(reinterpret_cast<const char*>(data), size < 512 ? size : 512));
    free_converter(cv);
  }
  return 0;
}
