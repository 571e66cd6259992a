// Message digests: every algorithm is an init function, which creates or
// resets a digest object in a slot, and an update function, which absorbs
// whole blocks (out null), finishes (out given: the digest of everything
// absorbed plus data, leaving the object unchanged) or, without an object,
// digests data in one call. The record Fyra_Digest_t buffers an incomplete
// block so a message can be fed in pieces of any length.
#pragma once

#include "FyraObject.h"

extern "C" {

enum {
  Fyra_DIGEST_MD5 = 2,
  Fyra_DIGEST_SHA1 = 3,
  Fyra_DIGEST_SHA256 = 4,
  Fyra_DIGEST_SHA384 = 5,
  Fyra_DIGEST_SHA512 = 6,
  Fyra_DIGEST_MD5_SHA1 = 7,
};

typedef int32_t (*Fyra_digestInitFn)(Fyra_obj* slot, Fyra_obj context);
typedef int32_t (*Fyra_digestUpdateFn)(Fyra_obj obj, const uint8_t* data, int32_t length,
                                       uint8_t* out);

typedef struct Fyra_Digest_t {
  uint8_t buf[128];          // bytes of an incomplete block
  int32_t bufFilled;         // 0 <= bufFilled < blockSize between calls
  int32_t blockSize;
  int32_t digestSize;
  Fyra_obj state;            // the digest object; the record holds its reference
  Fyra_digestInitFn init;
  Fyra_digestUpdateFn update;
} Fyra_Digest_t;

// Record operations. Init returns 0 or init's error; finish and reset return
// the digest length or an error; update returns 0 or update's error.
int32_t Fyra_digestInit(Fyra_Digest_t* d, Fyra_obj context, Fyra_digestInitFn init,
                        Fyra_digestUpdateFn update);
int32_t Fyra_digestUpdate(Fyra_Digest_t* d, const uint8_t* data, int32_t length);
int32_t Fyra_digestFinish(Fyra_Digest_t* d, uint8_t* out);
int32_t Fyra_digestReset(Fyra_Digest_t* d);
void Fyra_digestDispose(Fyra_Digest_t* d);

// MD5 (16-byte digest), SHA-1 (20) and MD5 followed by SHA-1 (36), all with
// 64-byte blocks. Init: the digest length or Fyra_ERR_NO_MEMORY. Update: 64
// when absorbing, the digest length when finishing, Fyra_ERR_BAD_ARGUMENT for
// a partial block to absorb or an object of another type.
int32_t Fyra_md5Init(Fyra_obj* slot, Fyra_obj context);
int32_t Fyra_md5(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out);
int32_t Fyra_shaInit(Fyra_obj* slot, Fyra_obj context);
int32_t Fyra_sha(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out);
int32_t Fyra_md5shaInit(Fyra_obj* slot, Fyra_obj context);
int32_t Fyra_md5sha(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out);

// SHA-256 (64-byte blocks, 32-byte digest), SHA-384 (128, 48) and SHA-512
// (128, 64), with the same results as the functions above.
int32_t Fyra_sha256Init(Fyra_obj* slot, Fyra_obj context);
int32_t Fyra_sha256(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out);
int32_t Fyra_sha384Init(Fyra_obj* slot, Fyra_obj context);
int32_t Fyra_sha384(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out);
int32_t Fyra_sha512Init(Fyra_obj* slot, Fyra_obj context);
int32_t Fyra_sha512(Fyra_obj obj, const uint8_t* data, int32_t length, uint8_t* out);
// Selects the SHA-2 compression: use 0 the base build, 1 the one built for
// BMI1 and BMI2, 2 (the default) that one with SHA-256 on the processor's SHA
// extensions, each where the processor has it; returns the level in use
// afterwards. For tests of every build; not to be called while another
// thread digests.
int32_t Fyra__sha2Bmi2(int32_t use);

}  // extern "C"

// The SHA-384/SHA-512 worker over an object's data (or an initial-value
// table when finishing without an object): 128 when absorbing (out null),
// else outLength bytes of the digest written to out.
int32_t sha512_process(uint32_t* state, const uint8_t* data, int32_t length, uint8_t* out,
                       int32_t outLength);
