// The exported interface of liblumqnrx: plain C functions over an opaque
// agent handle.
#pragma once

#include <stdint.h>

#ifdef _WIN32
#ifdef LUMQNRX_BUILD
#define LUMQ_EXPORT __declspec(dllexport)
#else
#define LUMQ_EXPORT __declspec(dllimport)
#endif
#else
#define LUMQ_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* LUMQ_HANDLE;

// Reads the configuration file into the process configuration; 0, or 1 when
// the named file cannot be used.
LUMQ_EXPORT int lumq_agent_init_win(const char* config_path);
// The value of the key in the process configuration (library-owned), or null.
LUMQ_EXPORT const char* lumq_agent_getenv_win(const char* key);
LUMQ_EXPORT LUMQ_HANDLE lumq_create_handle_win(const char* location, uint16_t port, int pass_on,
                                               int delivery_type);
LUMQ_EXPORT int lumq_destroy_handle_win(LUMQ_HANDLE handle);
// Bytes accepted, 0 discarded, -1 or -2 on failure.
LUMQ_EXPORT int lumq_put_event_win(LUMQ_HANDLE handle, const char* text);
LUMQ_EXPORT int ed_sleep_win(int seconds, int milliseconds);

#ifdef __cplusplus
}
#endif
