// Software and hardware-architecture contexts.
#include <cstdlib>
#include <cstring>

#include "FyraObject.h"
#include "FyraRng.h"
#include "FyraRngData.h"

namespace {

// Creates the two kinds of context in a caller's slot and gives each a dispose hook that releases
// what it owns: a generator object for one, a heap block for the other. Each constructor puts zero
// or null in the field its hook reads before any later step can fail, so every failure path can
// simply dispose the slot and return the error.
void disposeSwContext(void* data) {
  auto* ctx = static_cast<fyra::SwContextData*>(data);
  Fyra_dispose(&ctx->rng);
}

constexpr size_t kDkrBlockBytes = 44;

// The object's data is just one pointer, moved with memcpy in both directions. It is null when the
// allocation in Fyra_getDkrContext failed, and then there is nothing to wipe or free.
void disposeDkrContext(void* data) {
  void* block;
  std::memcpy(&block, data, sizeof block);
  if (block != nullptr) {
    std::memset(block, 0, kDkrBlockBytes);
    std::free(block);
  }
}

}  // namespace

extern "C" {

int32_t Fyra_internalGetDefaultContext(Fyra_obj* slot, uint32_t flags) {
  if (slot == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  auto* ctx = static_cast<fyra::SwContextData*>(
      Fyra_new(slot, 0, Fyra_T_SW_CONTEXT, sizeof(fyra::SwContextData)));
  if (ctx == nullptr) return Fyra_ERR_NO_MEMORY;
  Fyra_obj self = *slot;
  Fyra_setDisposeHook(self, disposeSwContext);
  ctx->rng = 0;
  ctx->collector = fyra::CollectorState{};  // pool included: never uninitialised
  auto* rng = static_cast<fyra::RngData*>(
      Fyra_new(&ctx->rng, self, Fyra_T_RNG, sizeof(fyra::RngData)));
  if (rng == nullptr) {
    Fyra_dispose(slot);
    return Fyra_ERR_NO_MEMORY;
  }
  std::memset(rng, 0, sizeof *rng);
  rng->position = 21;
  rng->reseedBytes = 128;
  rng->reseedSeconds = 30;
  // Bit 0 asks for a context without randomness: the marker overwrites the start of the generator
  // record and seeding is skipped, so this path cannot fail.
  if (flags & 1u) {
    std::memcpy(rng, fyra::kNoRandomnessMarker, sizeof fyra::kNoRandomnessMarker);
    rng->nextReseed = 0;
    return 0;
  }
  // A context whose generator could not be seeded is not handed out.
  int32_t r = Fyra_rngSeed(self, nullptr, 20);
  if (r < 0) {
    Fyra_dispose(slot);
    return r;
  }
  return 0;
}

int32_t Fyra_getDefaultContext(Fyra_obj* slot) { return Fyra_internalGetDefaultContext(slot, 0); }

int32_t Fyra_getUnseededSwContext(Fyra_obj* slot) { return Fyra_internalGetDefaultContext(slot, 1); }

int32_t Fyra_getDkrContext(Fyra_obj* slot) {
  if (slot == nullptr) return Fyra_ERR_BAD_ARGUMENT;
  void* data = Fyra_new(slot, 0, Fyra_T_DKR_CONTEXT, sizeof(void*));
  if (data == nullptr) return Fyra_ERR_NO_MEMORY;
  void* none = nullptr;
  // Must precede the calloc below, since a failed allocation disposes the slot and the hook then
  // reads this pointer.
  std::memcpy(data, &none, sizeof none);
  Fyra_setDisposeHook(*slot, disposeDkrContext);
  auto* block = static_cast<unsigned char*>(std::calloc(1, kDkrBlockBytes));
  if (block == nullptr) {
    Fyra_dispose(slot);
    return Fyra_ERR_NO_MEMORY;
  }
  std::memcpy(block + 20, "\x48\x65\x6C\x6C\x6F", 5);
  std::memcpy(data, &block, sizeof block);
  return 0;
}

}  // extern "C"
