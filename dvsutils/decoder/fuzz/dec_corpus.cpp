// Writes the seed corpus of the decoder's fuzz target: response and events
// vectors in both byte orders and both character sets, with instructions and
// a nested substream. Usage: dec_corpus <directory>
#include <stdio.h>

#include <string>
#include <vector>

#include "dvs_vector_builder.h"

namespace {

std::vector<char> seed(bool other, bool ebcdic, bool events) {
  DvsBuilder b(other, ebcdic);
  b.header("seed");
  b.dictionary({"cluster1", "status/observed", "Online"});
  DvsBuilder::Table t;
  t.id = 3;
  t.fixedCols = {{0x10, 0}, {0x15, 2}};
  t.varCols = {0x20, 0x23, 0x24, 0x27};
  // The first row has two variable groups and the second has none, so the seeds include an empty
  // repeat list.
  t.rows = {{{1, 3}, {{4, 2, 512, 3}, {0x10011, 0, 7, 0}}}, {{2, 1}, {}}};
  if (events) b.eventTable(t, 1, 42);
  else {
    b.response(0, 0);
    b.table(t);
  }
  // The nested builder takes the same two flags, so the substream matches the byte order and
  // character set around it.
  DvsBuilder nested(other, ebcdic);
  nested.open(0);
  nested.dictionary({"n"});
  nested.open(DvsBuilder::kInstructions);
  nested.word(0);
  nested.instruction(0, {1, 2, 1, 1, 0x61, 1, 0});
  nested.close();
  nested.close();
  std::vector<char> sub = nested.raw();
  b.open(DvsBuilder::kInstructions);
  b.word(0);
  b.instruction(0, {5, 2, 1, 2, 1, 2, 0x00636261});
  // The length counts this word and the next (8 bytes), the nested stream and the closing word (4
  // bytes), so a nested stream of 40 bytes gives 52.
  b.word(static_cast<uint32_t>(8 + sub.size() + 4));
  b.word(1u << 16);
  b.append(sub);
  b.word(9);
  b.instruction(3, {2, 1, 2, 3, 4, 44, 1, 0, 2, 1, 0x10, 1, 1, 0x20, 5, 1, 1, 2, 2, 1, 2});
  b.close();
  return b.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  for (int k = 0; k < 8; ++k) {
    // The three low bits of k choose the variants, giving eight files. For k = 5 these are other
    // byte order, ASCII and events, named events_other_ascii.dvect.
    bool other = (k & 1) != 0, ebcdic = (k & 2) != 0, events = (k & 4) != 0;
    std::string name = std::string(argv[1]) + "/" + (events ? "events" : "response") + (other ? "_other" : "_same") +
                       (ebcdic ? "_ebcdic" : "_ascii") + ".dvect";
    std::vector<char> v = seed(other, ebcdic, events);
    FILE* f = fopen(name.c_str(), "wb");
    // fclose is checked as well because buffered data may fail to reach the disk only then. The
    // first failure ends the run with 1, while wrong usage gives 2.
    if (f == nullptr || fwrite(v.data(), 1, v.size(), f) != v.size() || fclose(f) != 0) return 1;
  }
  return 0;
}
