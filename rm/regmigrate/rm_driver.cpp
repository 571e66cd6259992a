// The migration driver: command line, the test of which groups need
// migration, the migrations in order and the clean-up of the old tables.
#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "qz_cu_ext.h"
#include "regmigrate.h"

namespace regmigrate {

// Indexed by Group, as is pNewTbl, so the three orders must stay in step. removeOldTbls relies on
// the same indexes when it pairs an old name with its replacement.
const char* const pOldTbl[kGroups] = {
    "/Server/Vantor/Condition/Resources", "/Server/Vantor/EventResponse/Resources",
    "/Server/Vantor/Association/Resources", "/Server/Vantor/ServiceEvent/Resources",
    "/Server/Vantor/Program/Resources"};
const char* const pNewTbl[kGroups] = {
    "/Server/Vantor/Condition/NResources", "/Server/Vantor/EventResponse/NResources",
    "/Server/Vantor/Association/NResources", "/Server/Vantor/ServiceEvent/NResources",
    "/Server/Vantor/Program/NResources"};
const char* const pClassTbl = "/Server/Vantor/ServiceEvent/Class";

// Filled in by run() and read by tblMigrate and its helpers. The two handle maps are owned here
// and deleted at the end of run().
State g;

namespace {

constexpr size_t kNameBuffer = 100;

// Starts from 1 and drops to 0 when the table does not exist or already has a "NodeIDs" column.
// Other failures leave it at 1, so the migration then opens the table again and reports its own
// code.
int migrateRequired(int group) {
  traceFmt(" In migrateRequired for table %s ", pOldTbl[group]);
  int required = 1;
  sr_opaque_handle_t tbl = nullptr;
  sr_table_metadata_t* md = nullptr;
  int rc = sr_open_table_1(g.treeHndl, pOldTbl[group], 1, &tbl);
  if (rc != 0) {
    if (rc == SR_NO_TABLE) required = 0;
    traceErrRC("sr_open_table", rc);
  } else if ((rc = sr_get_table_metadata_1(tbl, 1, &md)) != 0) {
    traceErrRC("sr_get_table_metadata", rc);
  } else {
    NODEIDSid = findColId(md->column_definitions, md->number_of_columns, "NodeIDs");
    if (NODEIDSid != -1) required = 0;
  }
  if (tbl != nullptr) sr_close_table_1(tbl);
  if (md != nullptr) sr_free_table_metadata_1(md);
  traceFmt(required ? "tbl %s is required for migration" : "tbl %s is not required for migration", pOldTbl[group]);
  return required;
}

// Conditions, event responses and associations share one flag because they migrate as a unit:
// association rows need the handle maps that the other two tables fill.
bool migrated(int group) {
  switch (group) {
    case kConditions:
    case kEventResponses:
    case kAssociations: return g.condMrFlag;
    case kServiceEvents: return g.seMrFlag;
    default: return g.progMrFlag;
  }
}

// Deletes the old tables of the migrated groups and moves each new table to
// its group's old name. Only those old tables are deleted: every other table
// under "/Server" belongs to someone else and stays.
int removeOldTbls() {
  trace(" In removeOldTbls ");
  std::unique_ptr<TblList> keep(new (std::nothrow) TblList);
  if (!keep) {
    traceErrRC("new TblList()", kNoMemory);
    return kNoMemory;
  }
  int rc = 0;
  const char* keepNames[kGroups + 1];
  // For a migrated group the new table is kept and the old name becomes a candidate for deletion;
  // for the others the old table is kept.
  for (int i = 0; i < 3; ++i) keepNames[i] = g.condMrFlag ? pNewTbl[i] : pOldTbl[i];
  keepNames[3] = g.seMrFlag ? pNewTbl[3] : pOldTbl[3];
  keepNames[4] = pClassTbl;
  keepNames[5] = g.progMrFlag ? pNewTbl[4] : pOldTbl[4];
  for (const char* n : keepNames) {
    if ((rc = keep->addObj(n)) != 0) {
      traceErrRC("addObj()", rc);
      return rc;
    }
  }
  char** list = nullptr;
  uint32_t count = 0;
  if ((rc = sr_list_tables_1(g.treeHndl, "/Server", &list, &count)) != 0) return rc;
  for (uint32_t k = 0; k < count && rc == 0; ++k) {
    // A name of 100 characters or more would not fit the buffer with its terminator.
    if (list[k] == nullptr || std::strlen(list[k]) >= kNameBuffer) continue;  // no table of ours
    char name[kNameBuffer];
    std::strcpy(name, list[k]);
    if (keep->findTblName(name) != -1) continue;
    bool oldOfMigrated = false;
    // Being absent from the keep list is not enough: the name must also equal the old name of a
    // migrated group.
    for (int grp = 0; grp < kGroups; ++grp)
      if (migrated(grp) && std::strcmp(name, pOldTbl[grp]) == 0) oldOfMigrated = true;
    if (!oldOfMigrated) continue;
    if ((rc = sr_delete_table_1(g.treeHndl, name)) != 0) {
      traceFmt("Table %s cannot be deleted. ", name);
      traceErrRC("sr_delete_table()", rc);
    } else {
      traceFmt("Table %s is deleted. ", name);
    }
  }
  // Runs only when the deletions succeeded, since each new table takes a name that the loop above
  // has freed. The first failing move ends the loop.
  for (int grp = 0; grp < kGroups && rc == 0; ++grp) {
    if (!migrated(grp)) continue;
    if ((rc = sr_move_table_by_name_1(g.treeHndl, pNewTbl[grp], pOldTbl[grp], 1)) != 0)
      traceErrRC("sr_move_table_by_name", rc);
  }
  sr_free_table_list_1(list, count);
  return rc;
}

}  // namespace

// Exit status: 0 after a complete migration, or with -t when one is required; 1 when none is
// required; 3 when memory runs out; 4 for other failures; 5 for a bad option, returned before the
// tree is opened.
int run(int argc, char** argv, const char* traceFile) {
  traceInit(traceFile);
  opterr = 1;
  int c;
  while ((c = getopt(argc, argv, "+t")) != -1) {
    if (c == 't') {
      g.checkMrFlag = true;
      trace(" Cmd -t is specified for checking if Migration is required. ");
    } else {
      trace(" Bad cmd line arg. Only -t is valid");
      return 5;
    }
  }
  int rc = sr_open_tree_1(&g.treeHndl, nullptr, 0, 0);
  if (rc != 0) {
    g.treeHndl = nullptr;
    traceErrRC("sr_open_tree", rc);
  } else if ((rc = sr_mount_local_tree_1(g.treeHndl, "/Server", "/var/qz/IW/registry/local_tree", 1)) != 0) {
    traceErrRC("sr_mount_local_tree", rc);
  } else {
    // The conditions table stands for its group of three. Programs are tested later and do not
    // start a migration by themselves.
    g.condMrFlag = migrateRequired(kConditions);
    g.seMrFlag = migrateRequired(kServiceEvents);
    if (!g.condMrFlag && !g.seMrFlag) {
      g.noMigrateFlag = true;
      rc = kNotRequired;
      if (g.checkMrFlag) trace(" Migration had been checked to be not required. ");
    } else if (g.checkMrFlag) {
      trace(" Migration had been checked to be required. ");
      rc = 0;
    } else {
      g.progMrFlag = migrateRequired(kPrograms);
      // Must succeed before the first table is copied, because each copied row draws a fresh
      // resource id.
      if ((rc = cu_gen_rsrc_ids_init_1()) != 0) {
        traceErrRC("cu_gen_rsrc_ids_init()", rc);
      } else {
        if (g.condMrFlag) {
          trace("going to migrate...");
          for (int grp = kConditions; grp <= kAssociations && rc == 0; ++grp) {
            g.currTbl = grp;
            // Conditions and event responses each get an empty map before their rows are copied.
            // Associations get none, as they only look up in the two existing maps, which is why
            // they come last in this loop.
            RHList** map = grp == kConditions ? &g.pCONDlist : grp == kEventResponses ? &g.pERlist : nullptr;
            if (map != nullptr && (*map = new (std::nothrow) RHList) == nullptr) {
              rc = kNoMemory;
              traceErrRC("new ERlist", rc);
              break;
            }
            if ((rc = tblMigrate(grp)) != 0) traceErrRC("tblMigrate", rc);
          }
        }
        if (rc == 0 && g.seMrFlag) {
          g.currTbl = kServiceEvents;
          if ((rc = tblMigrate(kServiceEvents)) != 0) traceErrRC("tblMigrate", rc);
        }
        if (rc == 0 && g.progMrFlag) {
          g.currTbl = kPrograms;
          if ((rc = tblMigrate(kPrograms)) != 0) traceErrRC("tblMigrate", rc);
        }
        if (rc == 0) {
          if ((rc = removeOldTbls()) != 0) traceErrRC("removeOldTbls", rc);
        }
      }
    }
  }
  // Reached on success and on failure alike, so the tree and the maps are released once, here.
  if (g.treeHndl != nullptr) sr_close_tree_1(g.treeHndl);
  g.treeHndl = nullptr;
  delete g.pCONDlist;
  g.pCONDlist = nullptr;
  delete g.pERlist;
  g.pERlist = nullptr;
  // Tested before rc, which holds 998 in this case and would otherwise end in status 4.
  if (g.noMigrateFlag) {
    trace(" No migration is processed");
    return 1;
  }
  if (rc == 12 || rc == kNoMemory) {
    trace(" Error to malloc ");
    return 3;
  }
  if (rc != 0) {
    trace(" Any other error... ");
    return 4;
  }
  return 0;
}

}  // namespace regmigrate
