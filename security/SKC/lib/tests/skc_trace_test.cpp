// The "_SEK" trace records: what each category's level records, the Perf
// entry at registration, elapsed times, and that tracing never changes
// results nor shows key bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SkcTestUtil.h"
#include "qz_cu_ext.h"
#include "qz_tr.h"
#include "sec_skc.h"
#include "skc_int.h"
#include "temp_dir.h"

using namespace skctest;

namespace {

struct Record {
  uint32_t id;
  std::string text;
  // A value record's name and values (empty when the text is no such record).
  std::string name;
  std::vector<int64_t> values;
};

// The bytes of a hex text; none when it is not one.
std::vector<unsigned char> unhex(const std::string& h) {
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  std::vector<unsigned char> b;
  if (h.size() % 2 != 0) return b;
  for (size_t i = 0; i < h.size(); i += 2) {
    const int hi = digit(h[i]), lo = digit(h[i + 1]);
    if (hi < 0 || lo < 0) return {};
    b.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return b;
}

Record decode(uint32_t id, const std::string& text) {
  Record r{id, text, {}, {}};
  const size_t sp = text.find(' ');
  if (sp == std::string::npos) return r;
  auto name = unhex(text.substr(0, sp));
  auto vals = unhex(text.substr(sp + 1));
  if (name.empty() || name.back() != 0 || vals.size() % 8 != 0) return r;
  r.name.assign(name.begin(), name.end() - 1);
  for (size_t i = 0; i < vals.size(); i += 8) {
    int64_t v;
    memcpy(&v, vals.data() + i, 8);
    r.values.push_back(v);
  }
  return r;
}

// The records of "_SEK" while it lives.
class Capture {
 public:
  Capture() { tr_test_set_record_hook(hook, this); }
  ~Capture() { tr_test_set_record_hook(nullptr, nullptr); }
  std::vector<Record> records() {
    std::lock_guard<std::mutex> g(lock_);
    return records_;
  }
  std::vector<Record> withId(uint32_t id) {
    std::vector<Record> out;
    for (auto& r : records())
      if (r.id == id) out.push_back(r);
    return out;
  }
  std::set<uint32_t> ids() {
    std::set<uint32_t> s;
    for (auto& r : records()) s.insert(r.id);
    return s;
  }

 private:
  static void hook(const tr_test_record_t* r, void* user) {
    if (std::string(r->component) != "_SEK") return;
    auto* self = static_cast<Capture*>(user);
    std::lock_guard<std::mutex> g(self->lock_);
    self->records_.push_back(decode(r->trace_id, r->text));
  }
  std::mutex lock_;
  std::vector<Record> records_;
};

void setLevels(const std::string& setting) {
  skc__trace_register();
  ASSERT_EQ(tr_set_trace_levels_1("_SEK:*=0"), 0);
  if (!setting.empty()) {
    ASSERT_EQ(tr_set_trace_levels_1(setting.c_str()), 0);
  }
}

// What a run of the key cache returned: results, counts and the thread's
// recorded messages, in call order.
struct Outcome {
  std::vector<int64_t> seen;
  std::vector<std::vector<unsigned char>> keys;  // key bytes handed out
};

int32_t set32(sec_token_t tok, int32_t id, int32_t v) { return sec_skc_set_ctx_attribute(tok, id, &v); }

// One context fills its cache with a worker and saves it; a second loads the
// file and hands out a key; a few calls fail on the way. Generators run only
// while a context is started, so levels set before a run are seen by them.
Outcome run(const std::string& file) {
  Outcome o;
  auto note = [&](int64_t v) { o.seen.push_back(v); };
  sec_token_t tok = nullptr;
  note(sec_skc_alloc_context(&tok));
  note(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, file.c_str()));
  note(set32(tok, SEC_C_SKC_ATTR_KEYLIMIT, 4));
  note(set32(tok, SEC_C_SKC_ATTR_MAXTHREADS, 1));
  note(set32(tok, SEC_C_SKC_ATTR_QUOTA, 2));
  note(set32(tok, SEC_C_SKC_ATTR_SPINS, 2));
  note(set32(tok, SEC_C_SKC_ATTR_THRESHOLD, 1));
  note(sec_skc_start_context(tok));
  note(sec__skc_fullcache_wait(tok));
  note(sec_skc_sync_context(tok, 0));
  note(sec_skc_end_context(tok));

  int32_t version = 0, readCount = 0, count = 0;
  uint32_t type = 0, flags = 0;
  note(sec__skc_read_keycache_header(file.c_str(), &version, &readCount, &type, &count, &flags));
  note(count);
  note(sec__skc_read_keycache_header((file + ".missing").c_str(), &version, nullptr, nullptr, nullptr, nullptr));
  note(recorded().number);

  note(sec_skc_alloc_context(&tok));
  note(sec_skc_set_ctx_attribute(tok, SEC_C_SKC_ATTR_FILENAME, file.c_str()));
  note(set32(tok, SEC_C_SKC_ATTR_KEYLIMIT, 4));
  note(set32(tok, SEC_C_SKC_ATTR_MAXTHREADS, 0));
  note(sec_skc_start_context(tok));
  sec_skc_key_desc d[2]{};
  int32_t len = sizeof d[0], n = 2;
  sec_skc_key_t keys = nullptr;
  note(sec_skc_get_keys2(tok, d, &len, &n, &keys));
  note(len);
  note(recorded().number);
  len = sizeof d;
  n = 1;
  note(sec_skc_get_keys2(tok, d, &len, &n, &keys));
  note(n);
  if (n == 1 && keys != nullptr) {
    o.keys.push_back(bytesOf(d[0].key));
    releaseDoublet(d[0]);
  }
  note(sec_skc_end_context(tok));
  return o;
}

// Registration reads the counter's speed and, for the Perf levels listed,
// records entry 0 with the level.
TEST(SkcTrace, RegistrationReadsTheSpeedAndRecordsThePerfLevel) {
  const std::set<int> recorded = {1, 2, 3, 4, 7, 8};
  for (int level = 0; level <= 10; ++level) {
    Capture cap;
    const std::string setting = "_SEK:Perf=" + std::to_string(level);
    tr_test_set_register_levels(setting.c_str());
    cu_test_set_procspeed(1000 + static_cast<uint64_t>(level));
    skc__trace_register_component();
    tr_test_set_register_levels(nullptr);
    cu_test_set_procspeed(0);
    EXPECT_EQ(skc__timeinfo.cu_procspeed, 1000u + static_cast<uint64_t>(level));
    auto entries = cap.withId(SKC_TR_ID_ERROR);
    if (recorded.count(level)) {
      ASSERT_EQ(entries.size(), 1u) << level;
      const auto b = unhex(entries[0].text);
      int32_t carried = -1;
      ASSERT_EQ(b.size(), sizeof carried);
      memcpy(&carried, b.data(), sizeof carried);
      EXPECT_EQ(carried, level);
    } else {
      EXPECT_TRUE(entries.empty()) << level;
    }
    EXPECT_EQ(cap.records().size(), entries.size()) << level;
  }
  skc__trace_register_component();
  EXPECT_EQ(skc__timeinfo.cu_procspeed, 1000000000u);
}

// Each end is converted on its own; a nanosecond part below the start's
// borrows a second.
TEST(SkcTrace, ElapsedTimeBorrowsASecond) {
  struct {
    uint64_t speed, start, end;
    int64_t sec, nsec;
  } cases[] = {
      {1000000000u, 1100000000u, 3300000000u, 2, 200000000},
      {1000000000u, 1900000000u, 2100000000u, 0, 200000000},
      {1000000000u, 1999999999u, 5000000000u, 3, 1},
      {3, 2, 4, 0, 666666667},  // 0.666666666 to 1.333333333
      {1000000000u, 7, 7, 0, 0},
  };
  for (const auto& c : cases) {
    cu_timeinfo_t ti{c.speed};
    int64_t sec = -1, nsec = -1;
    ASSERT_EQ(skc__elapsed(&ti, c.start, c.end, &sec, &nsec), 0);
    EXPECT_EQ(sec, c.sec) << c.start << " " << c.end;
    EXPECT_EQ(nsec, c.nsec) << c.start << " " << c.end;
  }
  cu_timeinfo_t none{0};
  int64_t sec = 0, nsec = 0;
  EXPECT_NE(skc__elapsed(&none, 1, 2, &sec, &nsec), 0);
}

// A failing call is recorded under Errors with its name, its code, the
// thread's message, the source file and the line; not at level 0.
TEST(SkcTrace, FailingCallNamesItsPlace) {
  for (const char* setting : {"", "_SEK:Errors=1"}) {
    setLevels(setting);
    Capture cap;
    skc_key_doublet* d = nullptr;
    const int rc = skc__generate_key_doublet(nullptr, 0x99, &d);
    setLevels("");
    EXPECT_NE(rc, 0);
    EXPECT_EQ(d, nullptr);
    auto failures = cap.withId(SKC_TR_ID_FAILURE);
    if (setting[0] == '\0') {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    std::vector<std::vector<unsigned char>> items;
    std::string text = failures[0].text;
    for (size_t at = 0; at <= text.size();) {
      size_t sp = text.find(' ', at);
      if (sp == std::string::npos) sp = text.size();
      items.push_back(unhex(text.substr(at, sp - at)));
      at = sp + 1;
    }
    ASSERT_EQ(items.size(), 5u) << text;
    EXPECT_STREQ(reinterpret_cast<const char*>(items[0].data()), "sec_generate_sym_key2");
    int32_t code = 0, line = 0;
    ASSERT_EQ(items[1].size(), 4u);
    memcpy(&code, items[1].data(), 4);
    EXPECT_EQ(code, rc);
    EXPECT_STREQ(reinterpret_cast<const char*>(items[3].data()), "security/SKC/lib/skc_keys.cpp");
    ASSERT_EQ(items[4].size(), 4u);
    memcpy(&line, items[4].data(), 4);
    EXPECT_GT(line, 0);
  }
}

class SkcTraceRun : public ::testing::Test {
 protected:
  qel::testsupport::TempDir tmp{"skc_trace_"};
  int runs = 0;
  // A run under the setting, with a file of its own.
  // settled, when given, is waited for (up to 10 s) before the levels go back.
  Outcome runWith(const std::string& setting, const std::function<bool()>& settled = nullptr) {
    setLevels(setting);
    Outcome o = run(tmp.file("keys" + std::to_string(runs++)));
    for (int i = 0; settled && !settled() && i < 1000; ++i) usleep(10000);
    setLevels("");
    return o;
  }
};

// Each category's level records its kinds and no others; level 0 records
// nothing, and the results never change.
TEST_F(SkcTraceRun, EachLevelRecordsItsKinds) {
  const std::set<uint32_t> info1 = {SKC_TR_ID_COUNTERS,     SKC_TR_ID_PASS,           SKC_TR_ID_CACHE_FULL,
                                    SKC_TR_ID_HEADER_READ,  SKC_TR_ID_RECORDS_READ,   SKC_TR_ID_RECORDS_WRITTEN,
                                    SKC_TR_ID_SHORT_READ};
  const std::set<uint32_t> info5 = {SKC_TR_ID_LOCKED, SKC_TR_ID_SIGNAL, SKC_TR_ID_WAIT};
  const std::set<uint32_t> perf1 = {SKC_TR_ID_PERF_GENERATE, SKC_TR_ID_PERF_LOCK, SKC_TR_ID_PERF_HEADER,
                                    SKC_TR_ID_PERF_LOAD, SKC_TR_ID_PERF_SAVE};
  const std::set<uint32_t> perf2 = {SKC_TR_ID_PERF_ENCODE, SKC_TR_ID_PERF_DECODE, SKC_TR_ID_PERF_READ,
                                    SKC_TR_ID_PERF_WRITE};
  const std::set<uint32_t> perf3 = {SKC_TR_ID_PERF_WRITE_DATA, SKC_TR_ID_PERF_FORCE};
  const std::set<uint32_t> mem1 = {SKC_TR_ID_THREAD_ALLOC, SKC_TR_ID_THREAD_FREE};
  const std::set<uint32_t> mem2 = {SKC_TR_ID_KEYLIST_BUILT, SKC_TR_ID_KEYLIST_DELIVERED};
  const std::set<uint32_t> errors = {SKC_TR_ID_ERROR};
  auto join = [](std::initializer_list<std::set<uint32_t>> sets) {
    std::set<uint32_t> all;
    for (auto& s : sets) all.insert(s.begin(), s.end());
    return all;
  };
  struct Row {
    std::string setting;
    std::set<uint32_t> present;  // every one of these is recorded
    std::set<uint32_t> allowed;  // and nothing outside these (API ids aside)
    int api;                     // 0 none, 1 ids, 8 values
  } rows[] = {
      {"", {}, {}, 0},
      {"_SEK:Errors=1", errors, errors, 0},
      {"_SEK:Info=1", info1, join({info1, {SKC_TR_ID_NO_PASS, SKC_TR_ID_OWN_KEY}}), 0},
      {"_SEK:Info=4", info1, join({info1, {SKC_TR_ID_NO_PASS, SKC_TR_ID_OWN_KEY}}), 0},
      {"_SEK:Info=5", join({info1, info5}), join({info1, info5, {SKC_TR_ID_NO_PASS, SKC_TR_ID_OWN_KEY}}), 0},
      {"_SEK:Perf=1", perf1, perf1, 0},
      {"_SEK:Perf=2", join({perf1, perf2}), join({perf1, perf2}), 0},
      {"_SEK:Perf=3", join({perf1, perf2, perf3}), join({perf1, perf2, perf3}), 0},
      {"_SEK:Memory=1", mem1, mem1, 0},
      {"_SEK:Memory=2", join({mem1, mem2}), join({mem1, mem2, {SKC_TR_ID_KEYLIST_RELEASED}}), 0},
      {"_SEK:API=1", {}, {}, 1},
      {"_SEK:API=8", {}, {}, 8},
  };
  Capture quiet;
  const Outcome base = runWith("");
  EXPECT_TRUE(quiet.records().empty());
  ASSERT_EQ(base.keys.size(), 1u);
  for (const Row& row : rows) {
    Capture cap;
    const Outcome o = runWith(row.setting);
    EXPECT_EQ(o.seen, base.seen) << row.setting;
    std::set<uint32_t> ids, api;
    for (uint32_t id : cap.ids()) (id >= SKC_TR_ID_API ? api : ids).insert(id);
    for (uint32_t id : row.present) EXPECT_TRUE(ids.count(id)) << row.setting << " lacks " << id;
    for (uint32_t id : ids) EXPECT_TRUE(row.allowed.count(id)) << row.setting << " has " << id;
    if (row.api == 0) {
      EXPECT_TRUE(api.empty()) << row.setting;
      continue;
    }
    // Every routine of the run enters and leaves.
    for (int r : {SKC_API_ALLOC, SKC_API_START, SKC_API_SYNC, SKC_API_END, SKC_API_SET_ATTR,
                  SKC_API_GET_KEYS2, SKC_API_FULLCACHE_WAIT, SKC_API_READ_HEADER}) {
      EXPECT_TRUE(api.count(SKC_TR_ID_API + 2 * r)) << row.setting << " " << r;
      EXPECT_TRUE(api.count(SKC_TR_ID_API + 2 * r + 1)) << row.setting << " " << r;
    }
    for (auto& rec : cap.records()) {
      if (rec.id < SKC_TR_ID_API) continue;
      if (row.api == 1) {
        EXPECT_EQ(rec.text, "") << rec.id;
      } else {
        EXPECT_FALSE(rec.name.empty()) << rec.id;
      }
    }
    if (row.api == 8) {
      // The exits of sec_skc_get_keys2: too small a buffer (6, the length
      // needed), then one key.
      auto exits = cap.withId(SKC_TR_ID_API + 2 * SKC_API_GET_KEYS2 + 1);
      ASSERT_EQ(exits.size(), 2u);
      EXPECT_EQ(exits[0].name, "sec_skc_get_keys2");
      EXPECT_EQ(exits[0].values, (std::vector<int64_t>{SEC_S_MEMORY_ERR, 2, 2 * kSkcDoubletSize}));
      EXPECT_EQ(exits[1].values, (std::vector<int64_t>{0, 1, static_cast<int64_t>(2 * sizeof(sec_skc_key_desc))}));
      auto limits = cap.withId(SKC_TR_ID_API + 2 * SKC_API_SET_ATTR);
      ASSERT_GE(limits.size(), 2u);
      EXPECT_EQ(limits[1].values.at(1), SEC_C_SKC_ATTR_KEYLIMIT);
      EXPECT_EQ(limits[1].values.at(2), 4);
    }
  }
}

// Every category at its most: the values make sense, and no record shows
// a key's bytes.
TEST_F(SkcTraceRun, RecordsAtEveryLevelShowNoKeyBytes) {
  Capture cap;
  // A worker that has handed over its last keys may still be leaving.
  const Outcome o = runWith("_SEK:*=8", [&] {
    return cap.withId(SKC_TR_ID_THREAD_FREE).size() >= cap.withId(SKC_TR_ID_THREAD_ALLOC).size();
  });
  ASSERT_EQ(o.keys.size(), 1u);
  auto hexOf = [](const std::vector<unsigned char>& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
      s += digits[c >> 4];
      s += digits[c & 15];
    }
    return s;
  };
  const std::string key = hexOf(o.keys[0]);
  ASSERT_EQ(key.size(), 16u);
  const auto all = cap.records();
  ASSERT_FALSE(all.empty());
  for (auto& r : all) EXPECT_EQ(r.text.find(key), std::string::npos) << r.id << " " << r.text;

  // Elapsed times: counts at the counter's speed (10^9 a second) are the
  // seconds and nanoseconds they convert to.
  int perf = 0;
  for (auto& r : all) {
    if (r.id < SKC_TR_ID_PERF_GENERATE || r.id > SKC_TR_ID_PERF_FORCE) continue;
    ++perf;
    ASSERT_EQ(r.values.size(), 3u) << r.id;
    EXPECT_GE(r.values[2], 0);
    EXPECT_LT(r.values[2], 1000000000);
    EXPECT_EQ(r.values[1] * 1000000000 + r.values[2], r.values[0]) << r.id;
  }
  EXPECT_GT(perf, 0);

  // The mutex records carry the locking thread; this thread's own calls
  // show its id.
  bool mine = false;
  for (auto& r : cap.withId(SKC_TR_ID_LOCKED))
    if (r.name == "sec_skc_alloc_context") mine = mine || r.values.at(0) == static_cast<int64_t>(gettid());
  EXPECT_TRUE(mine);

  // Every thread record and argument made is released once.
  std::multiset<std::pair<int64_t, int64_t>> made, freed;
  for (auto& r : cap.withId(SKC_TR_ID_THREAD_ALLOC)) {
    ASSERT_EQ(r.values.size(), 5u);
    EXPECT_EQ(r.values[1], static_cast<int64_t>(sizeof(skc_thread_arg)));
    EXPECT_EQ(r.values[3], static_cast<int64_t>(sizeof(skc_thread_record)));
    made.insert({r.values[0], r.values[2]});
  }
  for (auto& r : cap.withId(SKC_TR_ID_THREAD_FREE)) freed.insert({r.values.at(0), r.values.at(1)});
  EXPECT_EQ(made.size(), 3u);  // two masters and one worker
  EXPECT_EQ(made, freed);

  // The worker's private list: four keys built in two spins, all delivered.
  int64_t built = 0, delivered = 0;
  for (auto& r : cap.withId(SKC_TR_ID_KEYLIST_BUILT)) built += r.values.at(0);
  for (auto& r : cap.withId(SKC_TR_ID_KEYLIST_DELIVERED)) delivered += r.values.at(0);
  EXPECT_EQ(built, 4);
  EXPECT_EQ(delivered, 4);

  // The save wrote the four records; the load read them back.
  auto written = cap.withId(SKC_TR_ID_RECORDS_WRITTEN);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].values, (std::vector<int64_t>{4, 4}));
  auto read = cap.withId(SKC_TR_ID_RECORDS_READ);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].values, (std::vector<int64_t>{4}));
}

}  // namespace
