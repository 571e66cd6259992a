// QelSchStructure: the schedule structure. Its bases are the Schedule
// partition, which lives exactly as long as the structure, and that
// partition's configuration owner, which keeps the schedule sources and the
// one source open for update (at most one at a time). The administration
// structure makes the engine's schedule structure together with itself;
// only one lives at a time, reached through psCurrent.
//
// QelSchStructure::ScheduleInterpreter runs the procedures of "SCHEDULE"
// configuration parts: the configuration update instructions act on the
// schedule structure's owner; the schedule instructions check their
// preconditions and keep nothing (schedules and overrides are accepted,
// not stored). Every other instruction keeps the base interpreter's
// default. The interpreter and its context hold no state of their own.
//
// Layering: the interpreter and its context build on the p-code execution
// context (pcode/qelpcode_context.h).
#pragma once

#include "config/qelcfg.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_context.h"

class QelSchStructure : public QelPart::Schedule, public QelConfigFor<QelPart::Schedule>::Owner {
 public:
  class ScheduleInterpreter;

  // A new schedule structure, which becomes psCurrent.
  QelSchStructure();
  QelSchStructure(const QelSchStructure&) = delete;
  QelSchStructure& operator=(const QelSchStructure&) = delete;
  // Clears psCurrent; the owner's sources go, then the partition.
  ~QelSchStructure() override;

  // The live schedule structure, or null.
  static QelSchStructure* psCurrent;

  // Schedules keep no configuration objects and nothing to evaluate.
  void createConfigFactories() {}
  void cleanupConfigFactories() {}
  void evaluate() {}
};

class QelSchStructure::ScheduleInterpreter final : public QelPCode::Interpreter {
 public:
  class Context;
  typedef QelPCode::Interpreter::Context BaseContext;

  ScheduleInterpreter() = default;
  ~ScheduleInterpreter() = default;

  // Not an instruction: schedules run no timers.
  void reSyncTimers(BaseContext*) {}

  // Configuration update on the schedule structure's owner. Without a
  // schedule structure each reports "Configuration update mode is not set".
  //
  // Opens an update of the source in the mode; an update already open:
  // 8, "Configuration update mode is still set".
  void updateConfiguration(BaseContext* pContext, u32 nUpdateMode, const String& strConfigSourceId) override;
  // Completes the open update; none open: 8, "Configuration update mode is
  // not set".
  void completeConfiguration(BaseContext* pContext) override;
  // Deletes the source (completing its update first when it is the one
  // open); unknown: 4, "Configuration source not found".
  void deleteConfiguration(BaseContext* pContext, const String& strConfigSourceId) override;

  // Schedules. SetSchedule needs an open update; the query instructions
  // check their table (present, of the schedule scope) and add no rows; the
  // others do nothing.
  void setSchedule(BaseContext* pContext, u32 uType, const String& strScheduleId,
                   const ArrayOfIntervals* pArrayOfIntervals) override;
  void destroySchedule(BaseContext* pContext, const String& strScheduleId) override;
  void querySchedule(BaseContext* pContext, u32 uTableId, const String& strScheduleId) override;
  void destroyOverride(BaseContext* pContext, u32 uType, const String& strScheduleId,
                       const ArrayOfDates* pArrayOfDates) override;
  void queryOverride(BaseContext* pContext, u32 uTableId, u32 uType, const String& strScheduleId, u32 uDate,
                     u32 uNumOfDays) override;

  // The scope of the schedule tables.
  static constexpr unsigned int kScheduleTableScope = 0x80000701u;
};

class QelSchStructure::ScheduleInterpreter::Context : public QelPCode::Interpreter::Context {
 public:
  explicit Context(ScheduleInterpreter* pInterpreter) : QelPCode::Interpreter::Context(pInterpreter) {}
  ~Context() override;
};
