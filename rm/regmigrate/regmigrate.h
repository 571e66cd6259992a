// The registry migration tool: brings the event-response manager's tables
// in the local registry tree to their newer layout (a new table per group,
// copied with fresh resource handles, then moved to the old name).
//
// Everything runs in one thread; the process-wide state below is set by the
// driver and read by the table migration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qz_cu_api.h"
#include "qz_cu_types.h"
#include "qz_sr.h"

namespace regmigrate {

enum Group { kConditions = 0, kEventResponses = 1, kAssociations = 2, kServiceEvents = 3, kPrograms = 4 };
constexpr int kGroups = 5;

extern const char* const pOldTbl[kGroups];
extern const char* const pNewTbl[kGroups];
extern const char* const pClassTbl;

// Return codes of the tool's own (besides the libraries' codes).
constexpr int kNoMemory = 999;
constexpr int kNotRequired = 998;
constexpr int kBadTable = 22;  // a table that does not fit the layout being migrated

// Old-to-new resource-handle map; entries are never removed.
class RHList {
 public:
  // 0, or 999 when memory runs out.
  int addObj(const qz_resource_handle_t& oldRH, const qz_resource_handle_t& newRH);
  // The new handle stored for the oldest entry naming the same resource, or null.
  const qz_resource_handle_t* getNewRH(const qz_resource_handle_t& oldRH) const;
  size_t size() const { return objs_.size(); }

 private:
  struct RHObj {
    qz_resource_handle_t pOriRH;
    qz_resource_handle_t pNewRH;
  };
  std::vector<RHObj> objs_;
};

// Names of the tables that the clean-up keeps.
class TblList {
 public:
  int addObj(const char* name);  // 0, or 999 when memory runs out
  int findTblName(const char* name) const;  // index of the exact name, else -1
  size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
};

struct State {
  sr_opaque_handle_t treeHndl = nullptr;
  bool condMrFlag = false, seMrFlag = false, progMrFlag = false;
  bool noMigrateFlag = false, checkMrFlag = false;
  int currTbl = 0;
  RHList* pCONDlist = nullptr;
  RHList* pERlist = nullptr;
};
extern State g;

// Position of "NodeIDs" in the old table of the group last tested or migrated.
extern int NODEIDSid;

// Trace records of the component "_RT1" (texts recorded verbatim).
void traceInit(const char* traceFile);
void trace(const char* text);
void traceFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "<step> failed, return code is <rc> ".
void traceErrRC(const char* step, int rc);

int findColId(const sr_column_struct_t* defs, int count, const char* name);
// Copies group g.currTbl into its new table; 0 or the failing step's code.
int tblMigrate(int group);

// The whole run; returns the exit status.
int run(int argc, char** argv, const char* traceFile);

}  // namespace regmigrate
