// Time-stamp-counter entropy collector.
#include "FyraEntropy.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/random.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include "FyraDigest.h"

namespace {

// Supplies unpredictable bytes one at a time. When its count runs out, rng_entropyByte refills a
// pool through measure, which samples the time-stamp counter, or failing that through the fallback
// source. Platform access goes through the shared table g_sources, so whatever
// Fyra__setPlatformSources installs applies to every collector from then on. The CollectorState
// carries the pool, the bytes left and the measurement count with which the next refill starts.
int realHasCounter() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return (d & (1u << 4)) != 0;  // TSC
#else
  return 0;
#endif
}

uint32_t realReadCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<uint32_t>(__rdtsc());
#else
  return 0;
#endif
}

int realFallbackBytes(uint8_t* out, uint32_t n) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    out += got;
    n -= static_cast<uint32_t>(got);
  }
  return 0;
}

uint32_t realNow() { return static_cast<uint32_t>(std::time(nullptr)); }

Fyra_platformSources g_sources = {realHasCounter, realReadCounter, realFallbackBytes, realNow};

// T[i] = 1000 * log2(1 + i / 64), rounded.
constexpr int16_t kLogTable[64] = {
      0,  22,  44,  66,  87, 109, 129, 150, 170, 190, 209, 229, 248, 267, 285, 304,
    322, 340, 358, 375, 392, 409, 426, 443, 459, 476, 492, 508, 524, 539, 555, 570,
    585, 600, 615, 629, 644, 658, 672, 687, 700, 714, 728, 741, 755, 768, 781, 794,
    807, 820, 833, 845, 858, 870, 883, 895, 907, 919, 931, 943, 954, 966, 977, 989,
};

// Refills the pool from the counter; false when the counter cannot deliver
// within the bounds.
bool measure(fyra::CollectorState* c, uint8_t digest[20]) {
  if (!g_sources.hasCounter()) return false;
  uint32_t n = c->measurements > 0 ? static_cast<uint32_t>(c->measurements) : 64;
  uint32_t hist[32] = {};
  uint8_t buf[256] = {};
  int pos = 255;
  uint32_t ref = 0, k = 0, weight = 0;

  uint32_t t0 = g_sources.readCounter();
  volatile uint32_t spin = 1000;
  while (spin != 0) spin = spin - 1;
  uint32_t d = g_sources.readCounter() - t0;
  if (d == 0) return false;  // the counter does not move
  if (d > fyra::kMaxReadsPerMeasurement) d = fyra::kMaxReadsPerMeasurement;

  uint32_t need = 0;
  for (;;) {
    do {
      uint32_t v = 0;
      for (uint32_t i = 0; i < d; ++i) v = g_sources.readCounter();
      buf[pos--] = static_cast<uint8_t>(v);
      // The difference is unsigned, so a reading one tick either way squares to 1: with ref 100, v
      // = 99 gives 1 and v = 101 gives 0xFFFFFFFF, whose square wraps to 1. Such a reading stays
      // in the bin of ref and does not pass for jitter.
      uint32_t diff = ref - v;
      if (diff * diff != 1) ref = v;
      // The weight is 0 for the first reading, after a buffer wrap and after an estimate: those
      // readings enter the buffer but not the histogram.
      hist[ref % 32] += weight;
      weight = 1;
      if (pos < 0) {
        pos = 255;
        weight = 0;
      }
      ++k;
    } while (k < n);
    uint32_t e = 0;
    const int32_t lgk = fyra::lg1000(k);
    for (uint32_t h : hist) e += h * static_cast<uint32_t>(lgk - fyra::lg1000(h));
    if (e > 0) {
      // e is k times the entropy per measurement in thousandths of a bit, so need is the count
      // that reaches 96 bits. With k = 64 and e = 64000 (one bit each) need is 96, and the loop
      // goes on to n = 99.
      need = static_cast<uint32_t>(96000u * k) / e;
      if (need <= k) break;
    }
    n = e <= k ? k + 32 : need + 3;
    if (n > fyra::kMaxMeasurements || n <= k) return false;  // jitter too poor
    weight = 0;
  }
  Fyra_sha(0, buf, sizeof buf, digest);
  c->measurements = static_cast<int32_t>(need);
  return true;
}

}  // namespace

namespace fyra {

int32_t lg1000(uint32_t x) {
  if (x == 0) return 0;
  int32_t e = 6;
  while (x <= 63) {
    x <<= 1;
    --e;
  }
  while (x > 127) {
    x >>= 1;
    ++e;
  }
  // For x = 200, one halving gives 100 with e = 7, so the result is 7000 + 644 = 7644.
  return 1000 * e + kLogTable[x - 64];
}

uint32_t nowSeconds() { return g_sources.now(); }

}  // namespace fyra

extern "C" {

void Fyra__setPlatformSources(const Fyra_platformSources* s) {
  Fyra_platformSources real = {realHasCounter, realReadCounter, realFallbackBytes, realNow};
  if (s == nullptr) {
    g_sources = real;
    return;
  }
  g_sources.hasCounter = s->hasCounter ? s->hasCounter : real.hasCounter;
  g_sources.readCounter = s->readCounter ? s->readCounter : real.readCounter;
  g_sources.fallbackBytes = s->fallbackBytes ? s->fallbackBytes : real.fallbackBytes;
  g_sources.now = s->now ? s->now : real.now;
}

int32_t rng_entropyByte(fyra::CollectorState* c) {
  if (c->available <= 0) {
    uint8_t r[20];
    if (!measure(c, r) && g_sources.fallbackBytes(r, sizeof r) != 0)
      return Fyra_ERR_NO_RANDOMNESS;
    // XOR keeps what earlier refills left in the pool; the eight new bytes are then handed out
    // from index 7 down to 0.
    for (int i = 0; i < 20; ++i) c->pool[i] ^= r[i];
    std::memset(r, 0, sizeof r);
    c->available = 8;
  }
  --c->available;
  return c->pool[c->available % 20];
}

}  // extern "C"
