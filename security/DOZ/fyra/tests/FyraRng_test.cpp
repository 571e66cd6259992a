/*
 * Drives the random generator and its entropy collector through four replaceable platform
 * functions, so that counter, clock and fallback are under test control. The fixture resets the
 * shared sim record and installs the functions before a test body runs, then removes them
 * afterwards. A test changes sim to set the conditions, calls the library, and reads sim.reads or
 * sim.fallbackCalls to learn whether the platform was consulted. Several tests also look straight
 * into the collector or generator record. The last test runs without the fixture and uses the
 * platform's own sources.
 */
#include "FyraRng.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FyraEntropy.h"
#include "FyraRngData.h"
#include "VectorFiles.h"

using fyratest::Bytes;
using fyratest::fromHex;
using fyratest::toHex;

namespace {

// Simulated platform: a counter of a chosen step pattern, a clock, and a
// fallback source that can be made to fail.
enum class Counter { Varied, Step32, Stuck };
// The member defaults are the starting state, so assigning Sim{} rewinds the counter, the clock
// and the call counts together.
struct Sim {
  Counter mode = Counter::Varied;
  uint32_t value = 1000;
  uint32_t lcg = 12345;
  uint64_t reads = 0;
  uint32_t now = 1000000;
  int fallbackCalls = 0;
  bool fallbackFails = false;
};
// A global, because the platform functions take no argument through which a test could hand them
// its state.
Sim sim;

int simHas() { return 1; }
uint32_t simRead() {
  ++sim.reads;
  switch (sim.mode) {
    case Counter::Varied:
      // The step is 1 to 13, from the upper half of lcg. From 12345 the first lcg is 3554416254;
      // shifted right by 16 that is 54236, which divides by 13 exactly, so the step is 1 and the
      // counter reads 1001.
      sim.lcg = sim.lcg * 1103515245u + 12345u;
      sim.value += 1 + (sim.lcg >> 16) % 13;
      break;
    // Equal steps of 32 carry no jitter, and the low five bits stay at 8, as in the initial 1000.
    case Counter::Step32: sim.value += 32; break;
    case Counter::Stuck: break;
  }
  return sim.value;
}
// Counts the call even when it is going to fail, and writes nothing in that case.
int simFallback(uint8_t* out, uint32_t n) {
  ++sim.fallbackCalls;
  if (sim.fallbackFails) return -1;
  // The value encodes the position, so a test can tell which pool slot a byte came from.
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
  return 0;
}
uint32_t simNow() { return sim.now; }

class FyraRng : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = Sim{};
    Fyra_platformSources s = {simHas, simRead, simFallback, simNow};
    Fyra__setPlatformSources(&s);
  }
  // The sources are not tied to a context, so leaving them installed would let the simulation
  // reach tests that do not use this fixture.
  void TearDown() override { Fyra__setPlatformSources(nullptr); }
};

// Points into the context's own data, so the result must not be used after the context is
// disposed.
fyra::CollectorState* collectorOf(Fyra_obj ctx) {
  return &static_cast<fyra::SwContextData*>(Fyra_data(ctx))->collector;
}

TEST(FyraEntropyLog, Thousandths) {
  // Expected values are 1000 times the base-2 logarithm, rounded to nearest: 96 gives 6584.96 and
  // so 6585. Zero has no logarithm and is mapped to 0.
  const struct { uint32_t x; int32_t lg; } cases[] = {
      {0, 0}, {1, 0}, {64, 6000}, {96, 6585}, {1000, 9966}, {127, 6989}};
  for (auto c : cases) EXPECT_EQ(fyra::lg1000(c.x), c.lg) << c.x;
}

TEST_F(FyraRng, CollectorRefillsFromAJitteringCounterAndHandsOutEight) {
  // A zeroed collector has nothing available, so the first request has to refill.
  fyra::CollectorState c{};
  int32_t first = rng_entropyByte(&c);
  ASSERT_GE(first, 0);
  EXPECT_EQ(sim.fallbackCalls, 0);
  EXPECT_GT(c.measurements, 0);
  EXPECT_LE(c.measurements, 64);  // 64 measurements were enough
  // Eight bytes are stocked and handed out from the top, so slot 7 comes first and slot 0 last.
  EXPECT_EQ(first, c.pool[7]);
  const uint64_t reads = sim.reads;
  for (int i = 6; i >= 0; --i) EXPECT_EQ(rng_entropyByte(&c), c.pool[i]);
  EXPECT_EQ(sim.reads, reads);  // no counter reads while stocked
  EXPECT_EQ(c.available, 0);
  rng_entropyByte(&c);
  EXPECT_GT(sim.reads, reads);  // the ninth call refills
}

TEST_F(FyraRng, PoorOrStuckCounterFallsBackOrFailsWithoutHanging) {
  for (Counter mode : {Counter::Step32, Counter::Stuck}) {
    sim = Sim{};
    sim.mode = mode;
    fyra::CollectorState c{};
    int32_t b = rng_entropyByte(&c);
    // The fallback filled the pool with A0 to A7, and the top slot is handed out first.
    EXPECT_EQ(b, 0xA0 + 7) << static_cast<int>(mode);
    EXPECT_EQ(sim.fallbackCalls, 1);
    // Bounds the work on a useless counter: 32 reads for each permitted measurement, plus 66.
    EXPECT_LE(sim.reads, 2 + uint64_t(fyra::kMaxMeasurements) * 32 + 64);

    sim.fallbackFails = true;
    // Drops the seven bytes still in stock. Otherwise the next call would hand out A6 without
    // noticing that the fallback now fails.
    c.available = 0;
    EXPECT_EQ(rng_entropyByte(&c), Fyra_ERR_NO_RANDOMNESS);
  }
  // No entropy at all: a default context is refused and the slot left null.
  sim.fallbackFails = true;
  // The loop ended in Stuck mode, so the counter is useless here as well as the fallback.
  Fyra_obj ctx = 0;
  EXPECT_EQ(Fyra_getDefaultContext(&ctx), Fyra_ERR_NO_RANDOMNESS);
  EXPECT_EQ(ctx, 0u);
}

TEST_F(FyraRng, UnseededContextRefusesButItsGeneratorObjectsWork) {
  Fyra_obj ctx = 0, gen = 0;
  ASSERT_EQ(Fyra_getUnseededSwContext(&ctx), 0);
  uint8_t out[16];
  EXPECT_EQ(Fyra_rng(ctx, out, 16), Fyra_ERR_NO_RANDOMNESS);
  EXPECT_EQ(Fyra_rngSeed(ctx, out, 16), 0);
  // A caller's seed is accepted but does not count as randomness for the context's own generator,
  // which keeps refusing.
  EXPECT_EQ(Fyra_rng(ctx, out, 16), Fyra_ERR_NO_RANDOMNESS);
  EXPECT_EQ(Fyra_rngByte(ctx), Fyra_ERR_NO_RANDOMNESS);
  ASSERT_EQ(Fyra_rngNew(&gen, ctx, 0, 0), 0);
  // The new object seeds itself on this first draw, from the simulated counter.
  EXPECT_EQ(Fyra_rng(gen, out, 16), 16);
  EXPECT_EQ(static_cast<fyra::RngData*>(Fyra_data(gen))->seeded, 1);
  Fyra_dispose(&gen);
  Fyra_dispose(&ctx);
}

// With no reseed points and a caller seed s, the blocks are SHA-1(s) and
// SHA-1((SHA-1(s) + 1 + s) mod 2^160).
TEST_F(FyraRng, KnownAnswerAndSeedFolding) {
  Fyra_obj ctx = 0, gen = 0;
  ASSERT_EQ(Fyra_getUnseededSwContext(&ctx), 0);
  ASSERT_EQ(Fyra_rngNew(&gen, ctx, 0, 0), 0);
  Bytes s(20);
  for (int i = 0; i < 20; ++i) s[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(Fyra_rngSeed(gen, s.data(), 20), 0);
  Bytes out(40);
  ASSERT_EQ(Fyra_rng(gen, out.data(), 40), 40);
  EXPECT_EQ(toHex(out), "05670b9c09f7940648fbe79accb0051872b2bbea"
                        "95f3be56c0d939f6f19b6152f6021990c3a0d2fc");
  // The caller's seed alone marked the generator as seeded, so the 40 bytes, two SHA-1 blocks,
  // came without touching the counter.
  EXPECT_EQ(sim.reads, 0u);  // nothing collected

  // 40 bytes fold onto 20 positions: s||s cancels out.
  Bytes ss = s;
  ss.insert(ss.end(), s.begin(), s.end());
  ASSERT_EQ(Fyra_rngNew(&gen, ctx, 0, 0), 0);
  ASSERT_EQ(Fyra_rngSeed(gen, ss.data(), 40), 0);
  Fyra_rng(gen, out.data(), 20);
  // Byte 20 + i is XORed onto byte i, which holds the same value, so the expected block is SHA-1
  // of twenty zero bytes.
  EXPECT_EQ(toHex(out.data(), 20), "6768033e216468247bd031a0a2d9876d79818f8f");

  // More than 40 bytes are replaced by their SHA-1 digest.
  Bytes s41(41);
  for (int i = 0; i < 41; ++i) s41[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(Fyra_rngNew(&gen, ctx, 0, 0), 0);
  ASSERT_EQ(Fyra_rngSeed(gen, s41.data(), 41), 0);
  Fyra_rng(gen, out.data(), 20);
  // The digest of the 41 bytes becomes the seed, so this first block is SHA-1 applied twice.
  EXPECT_EQ(toHex(out.data(), 20), "716109c5786e027f1d1bb89e7c2d28c4cd6cf533");

  EXPECT_EQ(Fyra_rngSeed(gen, s.data(), -1), Fyra_ERR_RANGE);
  EXPECT_EQ(Fyra_rngPolicy(gen, -1, 99), 0);
  auto* g = static_cast<fyra::RngData*>(Fyra_data(gen));
  // Passing -1 leaves reseedBytes at the 0 it was created with, while the 99 seconds are stored.
  EXPECT_EQ(g->reseedBytes, 0);
  EXPECT_EQ(g->reseedSeconds, 99);

  Fyra_obj bad = 0;
  EXPECT_EQ(Fyra_rngNew(&bad, gen, 0, 0), Fyra_ERR_BAD_ARGUMENT);
  Fyra_obj digest = 0;
  Fyra_new(&digest, ctx, Fyra_T_SHA1, 28);
  EXPECT_EQ(Fyra_rng(digest, out.data(), 1), Fyra_ERR_WRONG_TYPE);
  // The null seed pointer does not matter, because the object's type is reported first.
  EXPECT_EQ(Fyra_rngSeed(digest, nullptr, 1), Fyra_ERR_WRONG_TYPE);
  Fyra_dispose(&digest);

  // Length 0 still seeds an unseeded generator.
  ASSERT_EQ(Fyra_rngNew(&gen, ctx, 0, 0), 0);
  EXPECT_EQ(Fyra_rng(gen, nullptr, 0), 0);
  EXPECT_EQ(g->seeded, 1);
  Fyra_dispose(&gen);
  Fyra_dispose(&ctx);
}

TEST_F(FyraRng, ReseedPointsAreRationedByTime) {
  Fyra_obj ctx = 0, gen = 0;
  ASSERT_EQ(Fyra_getUnseededSwContext(&ctx), 0);
  ASSERT_EQ(Fyra_rngNew(&gen, ctx, 128, 30), 0);
  fyra::CollectorState* c = collectorOf(ctx);
  uint8_t out[200];
  ASSERT_EQ(Fyra_rng(gen, out, 1), 1);  // seeds: 20 collected bytes
  // Seeding takes 20 bytes from refills of 8: three refills give 24, and 4 remain.
  EXPECT_EQ(c->available, 4);
  c->available = 0;
  const uint64_t reads = sim.reads;
  // The total goes from 1 to 200 and crosses 128. The pool was emptied above and the clock has not
  // moved, so the point passes without collecting.
  Fyra_rng(gen, out, 199);  // point 128 passes: nothing ready, time not yet
  EXPECT_EQ(sim.reads, reads);
  sim.now += 31;
  Fyra_rng(gen, out, 60);  // point 256: time has passed, refill
  EXPECT_GT(sim.reads, reads);
  // The total reached 260, and 31 seconds exceed the limit of 30. One byte of the fresh eight was
  // used.
  EXPECT_EQ(c->available, 7);
  const uint64_t reads2 = sim.reads;
  Fyra_rng(gen, out, 140);  // point 384 takes a ready byte at once
  // The total reached 400. The time limit rations refills only, so a byte in stock is used
  // although the clock stood still.
  EXPECT_EQ(c->available, 6);
  EXPECT_EQ(sim.reads, reads2);

  // Without reseed points nothing is collected after seeding.
  Fyra_rngPolicy(gen, 0, -1);
  sim.now += 1000;
  Fyra_rng(gen, out, 200);
  // With the byte interval at 0, even 1000 elapsed seconds cause no reseeding.
  EXPECT_EQ(c->available, 6);
  Fyra_dispose(&gen);
  Fyra_dispose(&ctx);
}

// A generator outliving its context meets a stale handle, not freed memory.
TEST_F(FyraRng, GeneratorAfterItsContextIsRefused) {
  Fyra_obj ctx = 0, gen = 0;
  ASSERT_EQ(Fyra_getUnseededSwContext(&ctx), 0);
  ASSERT_EQ(Fyra_rngNew(&gen, ctx, 0, 0), 0);
  Fyra_dispose(&ctx);
  uint8_t out[4];
  EXPECT_EQ(Fyra_rng(gen, out, 4), Fyra_ERR_WRONG_TYPE);
  Fyra_dispose(&gen);
}

TEST(FyraRngReal, DefaultContextsDrawFromTheRealCounter) {
  Fyra_obj a = 0, b = 0, ga = 0, gb = 0;
  ASSERT_EQ(Fyra_getDefaultContext(&a), 0);
  ASSERT_EQ(Fyra_getDefaultContext(&b), 0);
  ASSERT_EQ(Fyra_rngNew(&ga, a, 0, 0), 0);
  ASSERT_EQ(Fyra_rngNew(&gb, b, 0, 0), 0);
  uint8_t x[16], y[16];
  EXPECT_EQ(Fyra_rng(ga, x, 16), 16);
  EXPECT_EQ(Fyra_rng(gb, y, 16), 16);
  // Both generators are seeded separately, so 16 equal bytes by chance are practically impossible.
  EXPECT_NE(std::memcmp(x, y, 16), 0);
  EXPECT_EQ(Fyra_rng(a, x, 16), 16);  // the context's own, seeded generator
  Fyra_dispose(&ga);
  Fyra_dispose(&gb);
  Fyra_dispose(&a);
  Fyra_dispose(&b);
}

}  // namespace
