// Common states: the detailed state vocabularies of a resource (observed,
// desired, compound, binding, automation, controllable, health), the coarser
// common vocabularies shown outside the engine, the rules mapping one to the
// other and the computations built on them. Every table is in ascending
// order of num. Reverse tables (number -> position) are built on first use
// and released by qel_state_destroy; no locks are taken.
#pragma once

#include <stdint.h>

#include "util/qel_export.h"

QEL_C_BEGIN

typedef struct _qel_state_status {
  int32_t num;
  const char* string;  // static text
} qel_state_status_t;

typedef struct {
  int32_t observedStatus;
  int32_t commonObservedStatus;
  int32_t commonOperationalStatus;
} qel_state_common_observed_operational_table_t;
typedef struct {
  int32_t commonOperationalStatus;
  int32_t commonCompoundStatus;
} qel_state_common_compound_table_t;
typedef struct {
  int32_t desiredStatus;
  int32_t commonDesiredStatus;
} qel_state_common_desired_table_t;

#define QEL_STATE_TABLE(name, n) QEL_EXPORT extern const qel_state_status_t name[n]
QEL_STATE_TABLE(QEL_STATE_OBSERVED, 14);
QEL_STATE_TABLE(QEL_STATE_DESIRED, 5);
QEL_STATE_TABLE(QEL_STATE_COMPOUND, 8);
QEL_STATE_TABLE(QEL_STATE_BINDING, 9);
QEL_STATE_TABLE(QEL_STATE_AUTOMATION, 10);
QEL_STATE_TABLE(QEL_STATE_CONTROLLABLE, 17);
QEL_STATE_TABLE(QEL_STATE_HEALTH, 7);
QEL_STATE_TABLE(QEL_STATE_STARTABLE, 5);
QEL_STATE_TABLE(QEL_STATE_QUORUM, 3);
QEL_STATE_TABLE(QEL_STATE_FLAG_EXCLUDED, 2);
QEL_STATE_TABLE(QEL_STATE_SESSION, 2);
QEL_STATE_TABLE(QEL_CLUSTER_AUTOMATION_MODE, 2);
QEL_STATE_TABLE(QEL_STATE_REQUEST_ACTION, 4);
QEL_STATE_TABLE(QEL_STATE_COMMON_OBSERVED, 6);
QEL_STATE_TABLE(QEL_STATE_COMMON_DESIRED, 4);
QEL_STATE_TABLE(QEL_STATE_COMMON_OPERATIONAL, 20);
QEL_STATE_TABLE(QEL_STATE_COMMON_COMPOUND, 4);
#undef QEL_STATE_TABLE

QEL_EXPORT extern const qel_state_common_observed_operational_table_t QEL_STATE_COMMON_OBSERVED_OPERATIONAL_TABLE[14];
QEL_EXPORT extern const qel_state_common_compound_table_t QEL_STATE_COMMON_COMPOUND_TABLE[20];
QEL_EXPORT extern const qel_state_common_desired_table_t QEL_STATE_COMMON_DESIRED_TABLE[5];

// Reverse tables and their entry counts; null and 0 until built.
QEL_EXPORT extern int32_t* QEL_STATE_COMMON_OPERATIONAL_REVERSE;
QEL_EXPORT extern int32_t* QEL_STATE_OBSERVED_REVERSE;
QEL_EXPORT extern int32_t* QEL_STATE_DESIRED_REVERSE;
QEL_EXPORT extern int32_t* QEL_STATE_COMPOUND_REVERSE;
QEL_EXPORT extern int32_t* QEL_STATE_BINDING_REVERSE;
QEL_EXPORT extern int32_t* QEL_STATE_AUTOMATION_REVERSE;
QEL_EXPORT extern int32_t* QEL_STATE_CONTROLLABLE_REVERSE;
QEL_EXPORT extern int32_t* QEL_STATE_HEALTH_REVERSE;
QEL_EXPORT extern int32_t QEL_STATE_COMMON_OPERATIONAL_REVERSE_SIZE;
QEL_EXPORT extern int32_t QEL_STATE_OBSERVED_REVERSE_SIZE;
QEL_EXPORT extern int32_t QEL_STATE_DESIRED_REVERSE_SIZE;
QEL_EXPORT extern int32_t QEL_STATE_COMPOUND_REVERSE_SIZE;
QEL_EXPORT extern int32_t QEL_STATE_BINDING_REVERSE_SIZE;
QEL_EXPORT extern int32_t QEL_STATE_AUTOMATION_REVERSE_SIZE;
QEL_EXPORT extern int32_t QEL_STATE_CONTROLLABLE_REVERSE_SIZE;
QEL_EXPORT extern int32_t QEL_STATE_HEALTH_REVERSE_SIZE;

// The state tables of kinds 0..6, and their reverse tables followed by
// references to their entry counts (filled by qel_state_init).
QEL_EXPORT extern const qel_state_status_t* QEL_STATE_STATUS_TABLE[7];
QEL_EXPORT extern void* QEL_STATE_STATUS_TABLE_REVERSE[14];

QEL_EXPORT int32_t qel_state_init(void);
QEL_EXPORT int32_t qel_state_destroy(void);
// Builds a reverse table of table[0, entries): returns its entry count.
QEL_EXPORT int32_t qel_state_initReverseTable(int32_t** reverse, const qel_state_status_t* table, int32_t entries);
QEL_EXPORT int32_t qel_state_getReverseIndex(const int32_t* reverse, int32_t size, int32_t number);
QEL_EXPORT int32_t qel_state_destroyReverseTable(int32_t* reverse);

QEL_EXPORT int32_t qel_state_getCommonObservedOperationalStates(int32_t statusObserved, int32_t statusDesired,
                                                                int32_t statusAutomation, int32_t statusCompound,
                                                                int32_t statusControllable,
                                                                qel_state_status_t* commonObserved,
                                                                qel_state_status_t* commonOperational);
QEL_EXPORT int32_t qel_state_getCommonCompoundState(const qel_state_status_t* commonOperational,
                                                    qel_state_status_t* commonCompound);
QEL_EXPORT int32_t qel_state_getCommonDesiredState(int32_t statusDesired, int32_t statusControllable,
                                                   qel_state_status_t* commonDesired);
QEL_EXPORT int32_t qel_state_getCommonControlState(int32_t statusControl, qel_state_status_t* commonControl);
QEL_EXPORT int32_t qel_state_getState(int32_t kind, int32_t number, qel_state_status_t* returnStatus);

QEL_C_END
