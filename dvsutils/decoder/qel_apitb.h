// The function table handed to Java: 35 pointer-sized slots in a fixed order
// (the order is the interface), whose address travels to the Java side as
// the system property text "-D<name>=<address>". Slot 34 holds the event
// callback of the first request. The table is made once and never freed.
// The encoder's slots (0 and 28 to 30) stay null while the encoder is not
// linked into the library. The table sits with the decoder and reaches up to
// encoder/ for those slots only.
#pragma once

#include "util/qel_export.h"

QEL_C_BEGIN

#define QEL_API_TB_SLOTS 35

typedef const char* (*qel_event_callback)(void);
typedef void (*qel_api_fn)(void);

typedef struct qel_api_tb {
  qel_api_fn slot[QEL_API_TB_SLOTS];
} qel_api_tb;

// The process's table, or null until the first request.
QEL_EXPORT extern qel_api_tb* cvQELFunctionTablePtr;

// The table, made and filled on the first call (with that call's callback).
QEL_EXPORT qel_api_tb* getQELFunctionTablePtr(qel_event_callback getEvent);
// Bytes the option text of a name needs at most: "-D", the name, "=", a
// signed 64-bit number and the terminator.
#define QEL_API_OPTION_SIZE(nameLength) (2 + (nameLength) + 1 + 20 + 1)
// Writes "-D<optionName>=<address>" (the address as a signed long) into
// arOptionBuffer, which holds QEL_API_OPTION_SIZE(strlen(optionName)) bytes,
// and returns it; null for a null name or buffer, or when no table could be
// made.
QEL_EXPORT char* getQELFunctionTablePtrOption(const char* optionName, char* arOptionBuffer,
                                              qel_event_callback getEvent);
// Refills every slot of the existing table (nothing without a table).
QEL_EXPORT void initQELFunctionTable(qel_event_callback getEvent);

QEL_C_END
