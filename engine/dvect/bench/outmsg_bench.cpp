// Externalizing a 100,000-row response beside memcpy and a plain XOR loop
// over the same number of bytes, and filling such a response. Filling one
// row of 100,000 blocks (a work item's history: a text and a number a
// block) beside the same words pushed onto a std::vector with the texts'
// indexes kept in a std::unordered_map; the same for a history whose blocks
// mostly name new texts and otherwise a few used again and again; and such
// a history whose new texts are appended to the dictionary's run, its
// blocks added one by one or in batches.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory/QelMemAlloc.h"
#include "memory/QelMemAllocDescriptor.h"
#include "memory/QelPart.h"
#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect_outmsg.h"

namespace {

using namespace QelDataVector;

constexpr unsigned int kRows = 100000;

// A query-like table: a text and two numbers a row, and one block of a text
// and a number.
alignas(4) const unsigned int kDescriptor[] = {
    24 + 8 * 3 + 4 * 2, 7, 0x80000001u, 0, 3, 0x1011u, 0, 0x3020u, 0, 0x3150u, 0, 2, 0x2011u, 0x2020u};

struct Request {
  QelMemAlloc alloc{&QelPart::Request::setThrdAllocInfo,
                    QelThrdMemAllocDescriptor<QelPart::Request>::getInstance().getBlockAllocatorDescriptorList()};
  QelThrdDictionary<QelPart::Request> structure{1};
  std::vector<QelImmStr::Handle*> names;

  Request() {
    char text[32];
    for (unsigned int i = 0; i < 1000; ++i) {
      snprintf(text, sizeof(text), "Resource/%u", i);
      names.push_back(structure.acquireHandle(text));
    }
  }
  ~Request() {
    for (QelImmStr::Handle* h : names) QelImmStr::releaseHandle(h);
  }

  std::unique_ptr<OutMsg> fill(int fTranslateWords, int fTranslateChars) {
    auto msg = std::make_unique<OutMsg>(nullptr, nullptr, &structure, nullptr, fTranslateWords, fTranslateChars);
    OutMsg::Table* t = msg->addTable(reinterpret_cast<const TableDescriptor*>(kDescriptor), nullptr, 0);
    for (unsigned int r = 0; r < kRows; ++r) {
      t->addRow();
      t->setData(0x1011, nullptr, names[r % names.size()]);
      t->setData(0x3020, nullptr, r);
      t->setData(0x3150, nullptr, r * 7 + 1);
      t->addBlock(0x2011, names[(r * 13) % names.size()]);
      t->setData(0x2020, nullptr, r ^ 0x5A5A5A5Au);
    }
    return msg;
  }
};

void BM_Externalize(benchmark::State& state) {
  Request req;
  int fOther = static_cast<int>(state.range(0));
  std::unique_ptr<OutMsg> msg = req.fill(fOther, fOther);
  unsigned int size = msg->getExternalizedSize(0);
  std::vector<unsigned int> buffer(size / 4);
  for (auto _ : state) {
    msg->externalize(buffer.data(), 0, 0, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["bytes"] = size;
}

// The same byte count as the response.
unsigned int responseSize() {
  static unsigned int size = [] {
    Request req;
    return req.fill(0, 0)->getExternalizedSize(0);
  }();
  return size;
}

void BM_MemcpySameBytes(benchmark::State& state) {
  unsigned int size = responseSize();
  std::vector<unsigned int> from(size / 4, 0x01020304u), to(size / 4);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_PlainXorSameBytes(benchmark::State& state) {
  unsigned int size = responseSize();
  std::vector<unsigned int> v(size / 4, 0x01020304u);
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.data());
    unsigned int x = 0;
    for (size_t i = 0; i < v.size(); ++i) x ^= v[i];
    benchmark::DoNotOptimize(x);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_Fill(benchmark::State& state) {
  Request req;
  for (auto _ : state) {
    std::unique_ptr<OutMsg> msg = req.fill(0, 0);
    benchmark::DoNotOptimize(msg.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// One row, then its blocks, each value looked up by its block column.
alignas(4) const unsigned int kBlocksDescriptor[] = {24 + 8 * 1 + 4 * 2, 8, 0x80000001u, 0, 1, 0x3020u, 0,
                                                    2, 0x2011u, 0x2020u};

void BM_FillBlocks(benchmark::State& state) {
  Request req;
  for (auto _ : state) {
    OutMsg msg(nullptr, nullptr, &req.structure, nullptr, 0, 0);
    OutMsg::Table* t = msg.addTable(reinterpret_cast<const TableDescriptor*>(kBlocksDescriptor), nullptr, 0);
    t->addRow();
    t->setData(0x3020, nullptr, 1u);
    for (unsigned int b = 0; b < kRows; ++b) {
      t->addBlock(0, nullptr);
      t->setData(0x2011, nullptr, req.names[b % req.names.size()]);
      t->setData(0x2020, nullptr, b + 1);
    }
    benchmark::DoNotOptimize(t->getExternalizedSize());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_FillBlocksVectorAnchor(benchmark::State& state) {
  Request req;
  for (auto _ : state) {
    std::vector<unsigned int> words;
    std::unordered_map<QelImmStr::Handle*, unsigned int> indexes;
    words.push_back(1);
    words.push_back(0);
    for (unsigned int b = 0; b < kRows; ++b) {
      QelImmStr::Handle* h = req.names[b % req.names.size()];
      const unsigned int index = indexes.emplace(h, static_cast<unsigned int>(indexes.size() + 1)).first->second;
      words.push_back(index);
      words.push_back(b + 1);
      ++words[1];
    }
    benchmark::DoNotOptimize(words.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// A work item's history in one row: most blocks name a text of their own,
// made in the order of the blocks; the others one of a hundred texts used
// again and again.
struct HistoryLines {
  Request req;
  std::vector<QelImmStr::Handle*> blocks;
  HistoryLines() {
    std::vector<QelImmStr::Handle*> frequent(req.names.begin(), req.names.begin() + 100);
    for (unsigned int b = 0; b < kRows; ++b) {
      if (b % 5 < 3) {
        req.names.push_back(req.structure.acquireHandle(("line " + std::to_string(b)).c_str()));
        blocks.push_back(req.names.back());
      } else {
        blocks.push_back(frequent[(b * 7) % frequent.size()]);
      }
    }
  }
};

void BM_FillHistoryBlocks(benchmark::State& state) {
  HistoryLines lines;
  for (auto _ : state) {
    OutMsg msg(nullptr, nullptr, &lines.req.structure, nullptr, 0, 0);
    OutMsg::Table* t = msg.addTable(reinterpret_cast<const TableDescriptor*>(kBlocksDescriptor), nullptr, 0);
    t->addRow();
    t->setData(0x3020, nullptr, 1u);
    for (unsigned int b = 0; b < kRows; ++b) {
      t->addBlock(0, nullptr);
      t->setData(0x2011, nullptr, lines.blocks[b]);
      t->setData(0x2020, nullptr, b + 1);
    }
    benchmark::DoNotOptimize(t->getExternalizedSize());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_FillHistoryBlocksVectorAnchor(benchmark::State& state) {
  HistoryLines lines;
  for (auto _ : state) {
    std::vector<unsigned int> words;
    std::unordered_map<QelImmStr::Handle*, unsigned int> indexes;
    words.push_back(1);
    words.push_back(0);
    for (unsigned int b = 0; b < kRows; ++b) {
      QelImmStr::Handle* h = lines.blocks[b];
      const unsigned int index = indexes.emplace(h, static_cast<unsigned int>(indexes.size() + 1)).first->second;
      words.push_back(index);
      words.push_back(b + 1);
      ++words[1];
    }
    benchmark::DoNotOptimize(words.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// The same history whose new texts are of a dictionary that tracks no
// usage (a structure's kept bind lines): each entered by getEntryIndex (0),
// or appended in the order made, its index kept by the text's ordinal (1).
struct HistoryOwnLines {
  Request req;
  QelThrdDictionary<QelPart::Request> own{0};
  // Each block's handle and, for an own text, its ordinal (else -1).
  std::vector<QelImmStr::Handle*> blocks;
  std::vector<int> ordinals;
  std::vector<QelImmStr::Handle*> texts;
  HistoryOwnLines() {
    for (unsigned int b = 0; b < kRows; ++b) {
      if (b % 5 < 3) {
        texts.push_back(own.acquireHandle(("line " + std::to_string(b)).c_str()));
        blocks.push_back(texts.back());
        ordinals.push_back(static_cast<int>(texts.size()) - 1);
      } else {
        blocks.push_back(req.names[(b * 7) % 100]);
        ordinals.push_back(-1);
      }
    }
  }
  ~HistoryOwnLines() {
    for (QelImmStr::Handle* h : texts) QelImmStr::releaseHandle(h);
  }
};

void BM_FillHistoryOwnBlocks(benchmark::State& state) {
  HistoryOwnLines lines;
  const bool fAppend = state.range(0) != 0;
  for (auto _ : state) {
    OutMsg msg(nullptr, nullptr, &lines.req.structure, nullptr, 0, 0);
    OutMsg::Table* t = msg.addTable(reinterpret_cast<const TableDescriptor*>(kBlocksDescriptor), nullptr, 0);
    t->addRow();
    t->setData(0x3020, nullptr, 1u);
    std::vector<unsigned int> indexes(fAppend ? lines.texts.size() : 0, 0);
    for (unsigned int b = 0; b < kRows; ++b) {
      t->addBlock(0, nullptr);
      if (fAppend && lines.ordinals[b] >= 0) {
        unsigned int& uIndex = indexes[static_cast<size_t>(lines.ordinals[b])];
        if (uIndex == 0) uIndex = msg.appendDictionaryEntry(lines.blocks[b]);
        t->setData(0x2011, nullptr, uIndex);
      } else {
        t->setData(0x2011, nullptr, lines.blocks[b]);
      }
      t->setData(0x2020, nullptr, b + 1);
    }
    benchmark::DoNotOptimize(t->getExternalizedSize());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// The kept bind lines' shape: only the text column of each block, the own
// texts appended as bare texts; block by block (0) or in batches of 1024
// (1).
void BM_FillKeptLineBlocks(benchmark::State& state) {
  HistoryOwnLines lines;
  const bool fBatch = state.range(0) != 0;
  for (auto _ : state) {
    OutMsg msg(nullptr, nullptr, &lines.req.structure, nullptr, 0, 0);
    OutMsg::Table* t = msg.addTable(reinterpret_cast<const TableDescriptor*>(kBlocksDescriptor), nullptr, 0);
    t->addRow();
    t->setData(0x3020, nullptr, 1u);
    std::vector<unsigned int> indexes(lines.texts.size(), 0);
    unsigned int values[1024];
    for (unsigned int b = 0; b < kRows;) {
      const unsigned int uBatch = std::min(1024u, kRows - b);
      for (unsigned int k = 0; k < uBatch; ++k, ++b) {
        unsigned int uIndex;
        if (lines.ordinals[b] >= 0) {
          unsigned int& rIndex = indexes[static_cast<size_t>(lines.ordinals[b])];
          if (rIndex == 0) {
            QelImmStr::Handle* h = lines.blocks[b];
            rIndex = msg.appendDictionaryText(static_cast<const char*>(QelImmStr::getText(h)),
                                              QelImmStr::getTextLength(h), *h);
          }
          uIndex = rIndex;
        } else {
          uIndex = msg.getDictionaryEntryIndex(lines.blocks[b]);
        }
        if (fBatch) {
          values[k] = uIndex;
        } else {
          t->addBlock(0, nullptr);
          t->setData(0x2011, nullptr, uIndex);
        }
      }
      if (fBatch) t->addBlocks(0x2011, values, uBatch);
    }
    benchmark::DoNotOptimize(t->getExternalizedSize());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

BENCHMARK(BM_Externalize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainXorSameBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillHistoryBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillHistoryBlocksVectorAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillHistoryOwnBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillKeptLineBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillBlocksVectorAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
