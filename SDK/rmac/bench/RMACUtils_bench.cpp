// allocAndCopyAttrList of 100 string attributes beside a naive deep copy
// that mallocs every field; both release their copy in the loop.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "RMACUtilsV1.h"

namespace {

// Owns the strings that attrs points into, so it must outlive their use, and the attributes of a
// copied List would still point into the source.
struct List {
  std::vector<std::string> names, values;
  std::vector<mc_attribute_t> attrs;
  List() {
    for (int i = 0; i < 100; ++i) {
      names.push_back("Attribute" + std::to_string(i));
      values.push_back("value of attribute number " + std::to_string(i));
    }
    attrs.resize(100);
    // Pointers are taken once both vectors have stopped growing: a reallocation moves the string
    // objects, and short texts may be stored inside them.
    for (int i = 0; i < 100; ++i) {
      attrs[i].mc_at_name = const_cast<char*>(names[i].c_str());
      attrs[i].mc_at_id = i;
      attrs[i].mc_at_dtype = QZ_CHAR_PTR;
      attrs[i].mc_at_value.ptr_char = const_cast<char*>(values[i].c_str());
    }
  }
};

void BM_allocAndCopyAttrList(benchmark::State& state) {
  List l;
  for (auto _ : state) {
    // 100 is within the 128 that allocAndCopyAttrList measures once, so that route is the one
    // timed.
    mc_attribute_t* c = RMACUtilsV1::allocAndCopyAttrList(l.attrs.data(), 100);
    benchmark::DoNotOptimize(c);
    delete[] reinterpret_cast<char*>(c);
  }
}
BENCHMARK(BM_allocAndCopyAttrList);

// Makes 201 allocations per round: the array, 100 names and 100 values.
void BM_naiveMallocDeepCopy(benchmark::State& state) {
  List l;
  for (auto _ : state) {
    auto* c = static_cast<mc_attribute_t*>(malloc(100 * sizeof(mc_attribute_t)));
    for (int i = 0; i < 100; ++i) {
      // Brings over id and type; both pointers are replaced next, or the frees below would hit the
      // List's strings.
      c[i] = l.attrs[i];
      c[i].mc_at_name = strdup(l.attrs[i].mc_at_name);
      c[i].mc_at_value.ptr_char = strdup(l.attrs[i].mc_at_value.ptr_char);
    }
    benchmark::DoNotOptimize(c);
    for (int i = 0; i < 100; ++i) {
      free(c[i].mc_at_name);
      free(c[i].mc_at_value.ptr_char);
    }
    free(c);
  }
}
BENCHMARK(BM_naiveMallocDeepCopy);

}  // namespace

BENCHMARK_MAIN();
