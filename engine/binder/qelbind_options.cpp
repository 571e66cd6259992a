// Options: every resource of a problem gets its option table by its nature;
// candidates that cannot be used are marked Unbindable with their reason.
#include <string.h>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

namespace {

// The four kinds share usableAt, which applies different rules to them. Only kEquiv can take an
// excluded candidate or use a node as its own location, and only kConcur accepts a location whose
// node is excluded. kFixed and kFloating pass the same tests there.
enum Builder { kFixed, kFloating, kEquiv, kConcur };

// One set bit is enough to refuse a candidate. Three of the four bits, 0x2, 0x8 and 0x4000, have
// their own reason text in mark_res_unbindable.
const uint32_t kBlocking = 0xC00A;
const uint32_t kActive = 0x1E00;

resource_structure* entryResource(binding_problem_structure* bp, int32_t i) {
  if (bp == nullptr || bp->mra == nullptr || i < 0 || i >= bp->num_res || bp->mra[i] == nullptr) return nullptr;
  return bp->mra[i]->resource;
}

// Whether name is one whole entry of the list (entries are separated by
// blanks, commas or semicolons): "n1" is not listed by "n10".
bool listNames(const char* list, const char* name) {
  // An empty name must stop here: with n at 0, the empty piece left after trailing separators
  // would count as a match.
  if (list == nullptr || name == nullptr || *name == '\0') return false;
  const size_t n = strlen(name);
  const char* seps = " \t\r\n,;";
  for (const char* p = list; *p != '\0';) {
    p += strspn(p, seps);
    size_t len = strcspn(p, seps);
    // Comparing lengths first is what makes the match whole. For "n1" in "n10, n1", the first
    // piece has length 3 against 2 and is passed over, then the second matches.
    if (len == n && strncmp(p, name, n) == 0) return true;
    p += len;
  }
  return false;
}

resource_structure* runsOnNode(resource_structure* k) {
  relationship_structure* r = findForwardRel(k->rels_out, REL_RUNSON);
  return r != nullptr ? r->supporting : nullptr;
}

// The location for candidate k when it is usable, else null.
resource_structure* usableAt(resource_structure* k, Builder b, bool hasList, const char* list) {
  if (k == nullptr || (k->observed_status & kBlocking) || (k->nature & NAT_DISALLOWED)) return nullptr;
  if (b != kEquiv && k->excluded) return nullptr;
  if (k->nature & NAT_UNCONTROLLABLE) {
    if (b == kEquiv) {
      // The name test applies only to uncontrollable candidates of an equivalency. A list that is
      // present but empty names nothing, so it refuses them all, while a null list turns the test
      // off.
      if (hasList && !listNames(list, k->name)) return nullptr;
      if ((k->observed_status & kActive) == 0) return nullptr;
    } else if ((k->observed_status & OBS_ONLINE) == 0) {
      return nullptr;
    }
  }
  // A node needs no runs-on relationship because it is the location itself. An excluded node does
  // not stop here and is usable only if the lookup below finds it a node that is not excluded.
  if (b == kEquiv && (k->nature & NAT_NODE) && !k->excluded) return k;
  resource_structure* node = runsOnNode(k);
  if (node == nullptr) return nullptr;
  if (b != kConcur && node->excluded) return nullptr;
  return node;
}

option_table_structure* newTable(binding_problem_structure* bp, int32_t i, QEL_BOOL unique) {
  // A second table of one resource is not found from the resource: the
  // list is walked then.
  resource_structure* r = bp->mra != nullptr && i >= 0 && i < bp->num_res && bp->mra[i] != nullptr ? bp->mra[i]->resource : nullptr;
  if (r != nullptr && r->option != nullptr && r->option->listed_in == bp) bp->opt_stamped = false;
  option_table_structure* ot = new_ot(bp, i);
  if (ot == nullptr) return nullptr;
  ot->unique = unique;
  ot->instances = 1;
  // The table is listed before its options are added, so a builder that fails later leaves a
  // partly filled table in the problem.
  listAtHead(bp, ot);
  return ot;
}

// Options for each Selects member of r; 0 when an option cannot be had.
QEL_BOOL addMembers(option_table_structure* ot, resource_structure* r, Builder b, bool hasList, const char* list) {
  for (relationship_structure* rel = r->rels_out; rel != nullptr; rel = rel->next_out) {
    if (rel->reltype != REL_SELECT || rel->supporting == nullptr) continue;
    resource_structure* m = rel->supporting;
    resource_structure* loc = usableAt(m, b, hasList, list);
    if (loc == nullptr) {
      // An unusable member is skipped and is no failure, so a table can end with no options at all
      // and the builder still returns 1.
      mark_res_unbindable(m);
      continue;
    }
    if (!addOption(ot, m, loc)) return 0;
    // The flag is set on the member resource, not on the option, and is not cleared here for
    // members of order 1.
    if (b == kFloating && rel->order != 1) m->nonPreferred = 1;
  }
  return 1;
}

}  // namespace

QEL_BOOL addOption(option_table_structure* ot, resource_structure* res, resource_structure* location) {
  if (ot == nullptr || res == nullptr || location == nullptr) return 0;
  option_structure* od = new_od(res, location);
  if (od == nullptr) return 0;
  QELBIND_TRACE_PARTS("      ...option of: ", nameOf(res), "...", nameOf(location));
  // Options are pushed at the head, so the list runs in reverse: members added as A, B, C are
  // walked as C, B, A.
  od->next = ot->options;
  ot->options = od;
  ot->total_options += 1;
  res->usage_test = 0;
  return 1;
}

// The status is set whatever the reason; the chain below only picks the trace text. The first
// match wins, so a resource with both 0x8 and 0x2 is traced as Failed_Offline. The last text is
// the fallback for every cause not tested before it.
void mark_res_unbindable(resource_structure* res) {
  if (res == nullptr) return;
  res->binding_status = BST_UNBINDABLE;
  const uint32_t s = res->observed_status;
  const char* why;
  if ((res->nature & NAT_UNCONTROLLABLE) && (s & OBS_ONLINE) == 0)
    why = " unbindable - Uncontrollable and Not Online...";
  else if (s & 0x8)
    why = " unbindable - Failed_Offline...";
  else if (s & 0x2)
    why = " unbindable - Node Offline...";
  else if (s & 0x1)
    why = " unbindable - OpState Unknown...";
  else if (s & 0x4000)
    why = " unbindable - OpState Unusable...";
  else if (res->nature & NAT_DISALLOWED)
    why = " unbindable - Disallowed...";
  else
    why = " unbindable - Node Excluded...";
  QELBIND_TRACE_PARTS("      ...", nameOf(res), why);
}

QEL_BOOL add_options_fixed(binding_problem_structure* bp, int32_t i) {
  trace("   ...fixed...");
  option_table_structure* ot = newTable(bp, i, 1);
  if (ot == nullptr) return 0;
  resource_structure* r = entryResource(bp, i);
  if (r == nullptr) return 0;
  // Without any relationship it has no node: it cannot be bound this cycle,
  // which ends neither the options nor the solve of the other resources.
  if (r->rels_out == nullptr) {
    mark_res_unbindable(r);
    return 1;
  }
  QELBIND_TRACE_PARTS("Add FIXED OPTION ", nameOf(r), " OS: ", hexlc(r->observed_status),
                      " EX: ", dec(r->excluded));
  // A fixed resource is its own single candidate, so its table holds one option or none.
  resource_structure* loc = usableAt(r, kFixed, false, nullptr);
  if (loc == nullptr)
    mark_res_unbindable(r);
  else if (!addOption(ot, r, loc))
    return 0;
  return 1;
}

QEL_BOOL add_options_floating(binding_problem_structure* bp, int32_t i) {
  trace("   ...floating...");
  resource_structure* r = entryResource(bp, i);
  if (r == nullptr) return 0;
  option_table_structure* ot = newTable(bp, i, 1);
  if (ot == nullptr) return 0;
  return addMembers(ot, r, kFloating, false, nullptr);
}

QEL_BOOL add_options_equiv(binding_problem_structure* bp, int32_t i) {
  trace("   ...equivalence...");
  resource_structure* r = entryResource(bp, i);
  if (r == nullptr) return 0;
  const char* list = QelBinderMemory::current->excludeList(r);
  option_table_structure* ot = newTable(bp, i, 0);
  if (ot == nullptr) return 0;
  return addMembers(ot, r, kEquiv, list != nullptr, list);
}

QEL_BOOL add_options_concur(binding_problem_structure* bp, int32_t i) {
  trace("   ...concurrent...");
  resource_structure* r = entryResource(bp, i);
  if (r == nullptr) return 0;
  option_table_structure* ot = newTable(bp, i, 0);
  if (ot == nullptr) return 0;
  // The members must be added before the groups are read, because a group wanting 0 instances
  // takes total_options as its count.
  if (!addMembers(ot, r, kConcur, false, nullptr)) return 0;
  relationship_structure* first = findBackwardRel(r->rels_in, REL_BIND_HASMEMBER);
  if (first == nullptr) trace("      ...not in a group...");
  for (relationship_structure* rel = first; rel != nullptr; rel = findBackwardRel(rel->next_in, REL_BIND_HASMEMBER)) {
    if (rel->dependent == nullptr) continue;
    const std::string g = nameOf(rel->dependent);
    QELBIND_TRACE_PARTS("      ...group ", g, " wants ", dec(rel->instances), "...");
    // Zero means one instance for each usable option; other requests can only raise the count.
    // With 4 options and groups wanting 2, 0 and 3, the count goes from 1 to 2, then 4, and stays
    // 4.
    if (rel->instances == 0)
      ot->instances = ot->total_options;
    else if (rel->instances > ot->instances)
      ot->instances = rel->instances;
    QELBIND_TRACE_PARTS("      ...group ", g, " gets ", dec(ot->instances), "...");
    r->instances = static_cast<uint32_t>(ot->instances);
  }
  // With no group, r->instances was not written above and is tested as it came in. Clearing leaves
  // the other policy bits alone: 0x310 becomes 0x10.
  if ((r->selPol & 0x300) && r->instances <= 1) {
    QELBIND_TRACE_PARTS("Master slave resource ", nameOf(r), " cannot be placed ");
    r->selPol &= ~0x300u;
  }
  return 1;
}

QEL_BOOL build_options(binding_problem_structure* bp) {
  if (bp == nullptr) return 0;
  // The mark starts true only when no table is listed yet; newTable withdraws it once a resource
  // gets a second table in this problem.
  bp->opt_stamped = bp->opt == nullptr;
  for (int32_t i = 0; i < bp->num_res; ++i) {
    resource_structure* r = entryResource(bp, i);
    if (r == nullptr) return 0;
    QELBIND_TRACE_PARTS("Adding options for ", nameOf(r), " (", hex8(r->nature), ")...");
    // The nature bits are tested independently, so a resource carrying two of them gets two
    // tables. The first builder that fails ends the whole build, and tables already listed stay.
    if ((r->nature & NAT_FIXED) && !add_options_fixed(bp, i)) return 0;
    if ((r->nature & NAT_FLOATING) && !add_options_floating(bp, i)) return 0;
    if ((r->nature & NAT_EQUIVALENCY) && !add_options_equiv(bp, i)) return 0;
    if ((r->nature & NAT_CONCURRENT) && !add_options_concur(bp, i)) return 0;
  }
  return 1;
}

QEL_BOOL is_unusable(binding_problem_structure* bp, option_table_structure* ot) {
  if (bp == nullptr || ot == nullptr) return 1;
  if (ot->master_index >= bp->num_res) return 1;
  // Any one of these states rules an option out. A single option free of all four makes the table
  // usable, and a table without options is unusable because the loop never runs.
  const int32_t kBlocked = OPT_FORBIDDEN | OPT_FAILED | OPT_AC3_BLOCKED | OPT_BAD_CHOICE;
  for (option_structure* od = ot->options; od != nullptr; od = od->next)
    if ((od->option_state & kBlocked) == 0) return 0;
  return 1;
}
