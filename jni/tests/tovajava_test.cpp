// libtovajava in a Java virtual machine: Java decodes vectors, reads event
// rows, encodes commands, maps states and fetches events, and the bridge
// reaches the codec only through the table whose address Java was given.
// The table handed over is a copy of the codec's with counting slots.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <deque>
#include <string>

#include "dvs_vector_builder.h"
#include "decoder/qel_apitb.h"
#include "decoder/qel_dec.h"
#include "decoder/qel_event.h"
#include "decoder/qel_state.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "jvm_fixture.h"

namespace {

qel_api_tb g_counted;  // what Java calls
qel_api_tb* g_real = nullptr;
std::atomic<int> g_eventRowsFilled{0}, g_streams{0}, g_handlers{0}, g_cstreams{0};
std::deque<std::string> g_events;
std::string g_lastEvent;

template <typename F>
F real(int k) {
  return reinterpret_cast<F>(g_real->slot[k]);
}

void countedEventRow(CompleteStream* cs, qel_evt_table_row_t* row, int32_t t, int32_t r) {
  ++g_eventRowsFilled;
  real<decltype(&countedEventRow)>(18)(cs, row, t, r);
}
qel_trace_handler* countedNewHandler(void* l, void* e, int32_t d, int32_t t) {
  ++g_handlers;
  return real<decltype(&countedNewHandler)>(21)(l, e, d, t);
}
void countedDeleteHandler(qel_trace_handler* h) {
  if (h != nullptr) --g_handlers;
  real<decltype(&countedDeleteHandler)>(22)(h);
}
InputStream* countedNewStream(const char* b, int32_t n) {
  InputStream* s = real<decltype(&countedNewStream)>(23)(b, n);
  if (s != nullptr) ++g_streams;
  return s;
}
void countedDeleteStream(InputStream* s) {
  if (s != nullptr) --g_streams;
  real<decltype(&countedDeleteStream)>(27)(s);
}
CompleteStream* countedPreprocess(char* b, int32_t n, qel_trace_handler* h) {
  CompleteStream* cs = real<decltype(&countedPreprocess)>(24)(b, n, h);
  if (cs != nullptr) ++g_cstreams;
  return cs;
}
CompleteStream* countedNewInstructions(const char* sig, qel_trace_handler* h) {
  CompleteStream* cs = real<decltype(&countedNewInstructions)>(28)(sig, h);
  if (cs != nullptr) ++g_cstreams;
  return cs;
}
void countedDeleteCStream(CompleteStream* cs) {
  if (cs != nullptr) --g_cstreams;
  real<decltype(&countedDeleteCStream)>(26)(cs);
}

const char* nextEvent() {
  if (g_events.empty()) return nullptr;
  g_lastEvent = g_events.front();
  g_events.pop_front();
  return g_lastEvent.c_str();
}

// Column ids of the events table, named as event attributes.
constexpr int32_t kFamily = 0x10, kType = 0x12, kMessage = 0x17;

class TovaBridge : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(qel_init(), 0);
    dvsSetTableVar(kFamily, 0x11, "cols.EventFamily");
    dvsSetTableVar(kType, 0x11, "cols.EventType");
    dvsSetTableVar(kMessage, 0x11, "pub.Message");
    g_real = getQELFunctionTablePtr(nextEvent);
    ASSERT_NE(g_real, nullptr);
    g_counted = *g_real;
    auto put = [](int k, auto* f) { g_counted.slot[k] = reinterpret_cast<qel_api_fn>(f); };
    put(18, countedEventRow);
    put(21, countedNewHandler);
    put(22, countedDeleteHandler);
    put(23, countedNewStream);
    put(24, countedPreprocess);
    put(26, countedDeleteCStream);
    put(27, countedDeleteStream);
    put(28, countedNewInstructions);
    char option[64];
    snprintf(option, sizeof option, "-Dcom.vantor.tova.qelapi.ptr=%li",
             static_cast<long>(reinterpret_cast<intptr_t>(&g_counted)));
    env = jnitest::jvm({option});
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(run("setup", "()Ljava/lang/String;"), "");
  }
  template <typename... A>
  static std::string run(const char* method, const char* sig, A... args) {
    return jnitest::check(env, "bridgetest/TovaChecks", method, sig, args...);
  }
  void expectAllFreed() {
    EXPECT_EQ(g_streams.load(), 0);
    EXPECT_EQ(g_handlers.load(), 0);
    EXPECT_EQ(g_cstreams.load(), 0);
  }
  static JNIEnv* env;
};
JNIEnv* TovaBridge::env = nullptr;

std::vector<char> responseVector() {
  DvsBuilder b;
  b.header();
  b.dictionary({"res1", "res2", "a", "b"});
  DvsBuilder::Table t;
  t.id = 7;
  t.fixedCols = {{0x11, 0}, {0x12, 0}};
  t.varCols = {0x21, 0x22};
  t.rows = {{{1, 255}, {{3, 1}, {4, 2}}}, {{2, 3}, {}}};
  b.table(t);
  DvsBuilder::Table u;
  u.id = static_cast<int32_t>(0x80000001u);
  u.fixedCols = {{0x12, 0}};
  u.rows = {{{5}, {}}};
  b.table(u);
  return b.bytes();
}

std::vector<char> eventsVector() {
  DvsBuilder b;
  b.header();
  b.dictionary({"cluster1", "res1"});
  DvsBuilder::Table t;
  t.id = static_cast<int32_t>(0x80000105u);
  t.fixedCols = {{kFamily, 0}, {kType, 0}, {kMessage, 0}};
  t.rows = {{{1, 0x2a, 2}, {}}, {{8, 9, 2}, {}}};
  b.eventTable(t, 1, 42);
  return b.bytes();
}

TEST_F(TovaBridge, JavaReadsTheTablesOfAResponseVector) {
  EXPECT_EQ(run("response", "([B)Ljava/lang/String;", jnitest::bytes(env, responseVector())), "");
  expectAllFreed();
}

TEST_F(TovaBridge, JavaReadsEventRows) {
  EXPECT_EQ(run("events", "([B)Ljava/lang/String;", jnitest::bytes(env, eventsVector())), "");
  expectAllFreed();
}

TEST_F(TovaBridge, TheHeldEventRowServesASecondReadOfItsEntry) {
  jbyteArray v = jnitest::bytes(env, eventsVector());
  int before = g_eventRowsFilled.load();
  EXPECT_EQ(run("sameEntryTwice", "([B)Ljava/lang/String;", v), "");
  EXPECT_EQ(g_eventRowsFilled.load() - before, 1);
}

TEST_F(TovaBridge, AVectorThatDoesNotDecodeAnswersEmpty) {
  std::vector<char> garbage(200, 'x');
  EXPECT_EQ(run("undecodable", "([B)Ljava/lang/String;", jnitest::bytes(env, garbage)), "");
  DvsBuilder cut;
  cut.header();
  std::vector<char> v = cut.bytes();
  v.resize(40);
  EXPECT_EQ(run("undecodable", "([B)Ljava/lang/String;", jnitest::bytes(env, v)), "");
  expectAllFreed();
}

TEST_F(TovaBridge, EncodingGivesAVectorAndAFailedEncodingThrows) {
  EXPECT_EQ(run("encoding", "()Ljava/lang/String;"), "");
  // Every path freed its input stream, its instruction stream and its handler.
  expectAllFreed();
}

std::string pair(const qel_state_status_t& s) {
  char num[16];
  snprintf(num, sizeof num, "%x", static_cast<unsigned>(s.num));
  return std::string(num) + "," + (s.string != nullptr ? s.string : "null");
}

TEST_F(TovaBridge, StatesMapAsTheCodecMapsThem) {
  qel_state_status_t obs{}, op{}, compound{}, desired{};
  ASSERT_EQ(qel_state_getCommonObservedOperationalStates(512, 2, 256, 0, 16, &obs, &op), 0);
  ASSERT_EQ(qel_state_getCommonCompoundState(&op, &compound), 0);
  ASSERT_EQ(qel_state_getCommonDesiredState(2, 16, &desired), 0);
  qel_state_status_t none{};
  ASSERT_NE(qel_state_getCommonDesiredState(0x7777, 0x7777, &none), 0);
  std::string expected = pair(obs) + "," + pair(op) + ";" + pair(compound) + ";" + pair(desired) + ";null,null";
  EXPECT_EQ(run("states", "(IIIIIIII)Ljava/lang/String;", 512, 2, 256, 0, 16, op.num, 2, 16), expected);
}

TEST_F(TovaBridge, QueuedEventsAndTheTableSetter) {
  g_events = {"event-1", "event-2", "event-3"};
  EXPECT_EQ(run("queuedEvents", "()Ljava/lang/String;"), "");
}

}  // namespace
