// The text picture of a binding problem for the bind trace.
#include <stdio.h>

#include "binder/qelbind.h"
#include "binder/qelbind_internal.h"

using namespace qelbind;

// Builds the whole picture in a local string and appends it to report in one step at the end, or
// early when the problem is null, so text already in report stays. It walks the problem's groups,
// then its resource entries with their constraint rows, then its option tables, and a list that is
// absent gets a line saying so. The problem is only read. It arrives untyped and is cast
// unchecked, so callers must pass a binding_problem_structure or null.
void dump_bp(void* problem, IString& report, const char* title) {
  std::string out = "------------------------------------------- ---------------\n";
  out += std::string("*** ") + (title != nullptr ? title : "") + " ***\n";
  auto* bp = static_cast<binding_problem_structure*>(problem);
  if (bp == nullptr) {
    out += "Dump of a null binding problem\n";
    report += out.c_str();
    return;
  }
  // The cast wraps negative values: -1 is printed from 4294967295.
  auto u = [](int32_t v) { return udec(static_cast<uint32_t>(v)); };
  if (bp->groups == nullptr) {
    out += "Binding problem has no groups.\n";
  } else {
    out += "\nGroups:\n";
    for (group_data_structure* gd = bp->groups; gd != nullptr; gd = gd->next)
      out += std::string("    ") + nameOf(gd->group) + " Pri:" + u(gd->priority) + "\n";
  }
  if (bp->mct == nullptr) {
    out += "Binding problem has no resources.\n";
  } else {
    out += u(bp->num_res) + " resource(s):\n";
    for (constraint_table_structure* e = bp->mct; e != nullptr; e = e->next) {
      if (e->resource == nullptr) {
        out += "Bad resource!\n";
        continue;
      }
      out += std::string("   ") + nameOf(e->resource) + " (Bsg: " + u(e->bind_subgroup) + "  Csg: " +
             u(e->const_subgroup) + ")\n";
      if (!hasRow(e)) {
        out += "...no constraints!\n";
      } else {
        // The reader yields index and code pairs, while the dump prints one column per resource,
        // so gaps are filled with zero. With num_res 4 and codes at 1 and 3, the row reads zero,
        // code, zero, code. This relies on indices coming in ascending order: one below j would
        // never match, and the rest of the row would print as zeros.
        RowCodes c(e, bp->num_res);
        bool more = c.next();
        for (int32_t j = 0; j < bp->num_res; ++j) {
          int32_t k = 0;
          if (more && c.index() == j) {
            k = c.code();
            more = c.next();
          }
          out += " " + hex8(static_cast<uint32_t>(k));
        }
      }
    }
  }
  if (bp->opt == nullptr) {
    out += "Binding problem has no options.\n";
  } else {
    out += "\nOptions:\n";
    static const struct {
      int32_t flag;
      const char* label;
    } kLabels[] = {{OPT_FORBIDDEN, " (Forbidden)"}, {OPT_REQUIRED, " (Required)"},   {OPT_REQUESTED, " (Requested)"},
                   {OPT_PREBOUND, " (Prebound)"},   {OPT_ONLINE, " (Online)"},       {OPT_FAILED, " (Failed)"},
                   {OPT_AC3_BLOCKED, " (AC3 blocked)"}};
    for (option_table_structure* ot = bp->opt; ot != nullptr; ot = ot->next) {
      // A table folded back from a sub-problem indexes that sub-problem's
      // entries: it is named by its own resource.
      const resource_structure* owner = ot->resource;
      if (owner == nullptr) {
        // Without an owner of its own, a table is named through mra, so an index outside 0 to
        // num_res - 1 skips the whole table.
        if (ot->master_index < 0 || ot->master_index >= bp->num_res || bp->mra == nullptr) continue;
        constraint_table_structure* e = bp->mra[ot->master_index];
        owner = e != nullptr ? e->resource : nullptr;
      }
      out += "   " + u(ot->total_options) + " option(s) for " + nameOf(owner) +
             (ot->unique == 1 ? std::string(" (unique):") : " (multiple " + u(ot->instances) + "):") + "\n";
      if (ot->total_options <= 0) continue;
      for (option_structure* od = ot->options; od != nullptr; od = od->next) {
        std::string flags;
        for (const auto& l : kLabels)
          if (od->option_state & l.flag) flags += l.label;
        // These two flags stand outside kLabels because they also print the option's sequence.
        if (od->option_state & OPT_BIND_HERE) flags += " (BIND_HERE " + dec(od->sequence) + ")";
        if (od->option_state & OPT_BAD_CHOICE) flags += " (BAD_CHOICE " + dec(od->sequence) + ")";
        // Tested before the usage figures (limit/count/test) are appended, since after that flags
        // would no longer be empty.
        if (flags.empty()) flags = " (No flags)";
        const resource_structure* r = od->resource;
        if (r != nullptr)
          flags += " (" + udec(r->usage_limit) + "/" + udec(r->usage_count) + "/" + udec(r->usage_test) + ")";
        out += std::string("      ") + nameOf(r) + " on " + nameOf(od->location) + "\n";
        out += "        " + flags + "\n";
      }
    }
  }
  out += "----------------------------------------------------------";
  report += out.c_str();
}
