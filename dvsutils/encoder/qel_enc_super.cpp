// Superinstructions: instructions of value 0x8000 and above that never reach
// the data vector. Each expands, after its parameters were read onto the
// parameter stack, into ordinary instructions, fixed command texts
// (templates) encoded by the command encoder itself, changes of the if-state
// and the include state, user variables, or the items of a composition text.
//
// Parameter n is parameter-stack entry n (entry 0 holds the name). Every
// diagnostic names the place of the statement in the command text.
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "encoder/qel_arith.h"
#include "util/qel_argz.h"
#include "util/qel_catalog.h"
#include "decoder/qel_dvs_buffer.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "encoder/qel_enc_compare.h"
#include "util/qel_memory.h"
#include "encoder/qel_operand.h"


namespace {

constexpr uint32_t kStackSlots = 40;
// qel_handle_superinstruction compares with this bound before its switch, so values from 0x8F00 on
// go to composition and a case label added at or above it would not be reached.
constexpr int32_t kFirstComposition = 0x8F00;
// These numbers are compared with the type word of parameter-stack entries, so they must agree
// with the codes under which the parameter reader pushes its data; a query, for example, is
// expected as 15.
constexpr uint32_t kCodeInt = 1;
constexpr uint32_t kCodeString = 3;
constexpr uint32_t kCodeStringArray = 4;
constexpr uint32_t kCodeInlineString = 6;
constexpr uint32_t kCodeIntVarArray = 11;
constexpr uint32_t kCodeComparitors = 14;
constexpr uint32_t kCodeQuery = 15;
// Includes made in a row, each from the text the previous one attached,
// before the chain counts as a loop.
constexpr uint32_t kMaxIncludeChain = 16;
// Parameter words a composition item can name.
constexpr size_t kCompositionArgs = 6;

// Templates: each is one statement of the command language.
namespace tpl {
// Each row gives a variable's name, its value as an expression and a descriptive text. The
// statement itself just assigns the matrix to usr.0vars; the kSetVars template has to follow it to
// pass the rows on.
const char kClusterVars[] =
    " usr.0vars = { {'reported/unknown', flag.0yes.0no, 'Known status'}, {'status/desired/default', "
    "status.0des.0online, 'Desired Online'}, {'resource/nature', vorlart.0cluster, 'Is a cluster'}, "
    "{'flag/quorum', flag.0dis.0enabled, 'In quorum'}, {'flag/mode', mode.0online, 'Online'}, {'flag/session', "
    "session.0inSession, 'In session'}, {'status/binding', status.0bnd.0bound, 'Cluster prebound'} }";
const char kNodeVars[] =
    " usr.0vars = { {'status/reported', status.0rpt.0online, 'Is Online'}, {'reported/unknown', flag.0yes.0no, "
    "'Known status'}, {'status/desired/default', status.0des.0online, 'Desired Online'}, {'resource/nature', "
    "vorlart.0node, 'Is a node'}, {'node/excluded', flag.0yes.0no, 'Node is not excluded'}, {'flag/quorum', "
    "flag.0dis.0enabled, 'In quorum'}, {'status/binding', status.0bnd.0bound, 'Node prebound'} };";
const char kFixedVars[] =
    "usr.0vars = { {'status/reported', status.0rpt.0unknown, 'Is Unknown'}, {'reported/unknown', flag.0yes.0no, "
    "'Known status'}, {'status/desired/default', status.0des.0offline, 'Desired Offline'}, {'resource/nature', "
    "vorlart.0fixed, 'Is a fixed resource or resource reference'}, {'order/automation/outstanding', "
    "order.0aut.0none, 'None'} };";
const char kOfflineVars[] = "usr.0vars = { {'status/reported', status.0rpt.0offline, 'Is Offline'}  };";
const char kMandatoryVars[] = "usr.0vars = { {'resource/mandatory', resMand.0yes, 'Mandatory'} };";
const char kNotMandatoryVars[] = "usr.0vars = { {'resource/mandatory', resMand.0no, 'Not Mandatory'} };";
const char kFloatingVars[] =
    "usr.0vars = { {'status/reported', status.0rpt.0offline, 'Is Offline'}, {'reported/unknown', flag.0yes.0no, "
    "'Known status'}, {'status/desired/default', status.0des.0offline, 'Desired Offline'}, {'resource/nature', "
    "vorlart.0floating, 'Is a floating resource'}, {'policy/selection', selection.0ordered, 'Ordered Selection'}, "
    "{'resource/mandatory', resMand.0yes, 'Mandatory'}, {'resource/controllable', flag.0yes.0yes, "
    "'Controllable'} };";
const char kGroupVars[] =
    "usr.0vars = { {'status/desired/default', status.0des.0offline, 'Desired Offline'}, {'resource/mandatory', "
    "flag.0yes.0yes, 'Mandatory'}, {'resource/nature', vorlart.0rg, 'Is a group resource'}, {'group/constraint', "
    "grconstraint.0collocated, 'Collocated'}, {'group/priority', 0, 'Default priority'}, "
    "{'group/flag/startable', flag.0dis.0enabled, 'Startable'}, {'group/nature', gnature.0basic, "
    "'Vorla group'} };";
// Differs from kGroupVars in one row: resource/nature also carries e2ert.0choicegroup. A change to
// the other defaults of groups has to be made in both texts.
const char kChoiceGroupVars[] =
    "usr.0vars = { {'status/desired/default', status.0des.0offline, 'Desired Offline'}, {'resource/mandatory', "
    "flag.0yes.0yes, 'Mandatory'}, {'resource/nature', vorlart.0rg | e2ert.0choicegroup, 'Is a group resource'}, "
    "{'group/constraint', grconstraint.0collocated, 'Collocated'}, {'group/priority', 0, 'Default priority'}, "
    "{'group/flag/startable', flag.0dis.0enabled, 'Startable'}, {'group/nature', gnature.0basic, "
    "'Vorla group'} };";
// Sets the same names to the same values as kFloatingVars; the order of the last two rows and the
// description of resource/nature differ.
const char kMoveGroupVars[] =
    "usr.0vars = { {'status/reported', status.0rpt.0offline, 'Is Offline'}, {'reported/unknown', flag.0yes.0no, "
    "'Known status'}, {'status/desired/default', status.0des.0offline, 'Desired Offline'}, {'resource/nature', "
    "vorlart.0floating, 'Is a R4 floating resource'}, {'policy/selection', selection.0ordered, "
    "'Ordered Selection'}, {'resource/controllable', flag.0yes.0yes, 'Controllable'}, {'resource/mandatory', "
    "resMand.0yes, 'Mandatory'} };";
const char kEquivalencyVars[] =
    "usr.0vars = { {'status/reported', status.0rpt.0offline, 'Is Offline'}, {'reported/unknown', flag.0yes.0no, "
    "'Known status'}, {'status/desired/default', status.0des.0offline, 'Desired Offline'}, {'resource/nature', "
    "vorlart.0equivalency, 'Is an equivalency'}, {'policy/selection', selection.0ordered, 'Ordered Selection'}, "
    "{'resource/controllable', flag.0yes.0no, 'Not controllable'} };";
// Works on what usr.0vars holds at that moment, so it is listed right after each template that
// assigns the variable. Two assignments in a row with one kSetVars behind them would pass on the
// second one alone.
const char kSetVars[] = "SetVariable usr.0vars";
const char kBaseTrigger[] = "LinkToTrigger 1 'VorlaBase'";
const char kObserverTrigger[] = "LinkToTrigger 1 'VorlaObserver'";
const char kInCluster[] = "AddRelationship 'InCluster' 'Cluster'";
const char kClusterManager[] = "LinkToAgent 1 'ClusterManager'";
const char kClusterManagerObserver[] = "LinkToAgent 1 'CMObserver'";
const char kClearSelection[] = "ClearResourceSelection";
const char kSelectAsAgent[] = "SelectAsAgent";
const char kWarningSuppression[] = "SetWarningSuppression  0x030E0001 warning.0suppress 1 0x000011A0";
}  // namespace tpl

std::string origin(const char* name) { return std::string("qel_handle_superinstruction: ") + name; }

std::string vformat(const char* fmt, va_list ap) {
  va_list again;
  // The first vsnprintf uses ap up, so a second pass over the arguments needs this copy.
  va_copy(again, ap);
  char small[256];
  int n = vsnprintf(small, sizeof small, fmt, ap);
  std::string out;
  // A format that cannot be converted is returned as it stands, so the message still shows
  // something.
  if (n < 0) {
    out = fmt;
  } else if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    // Here n is the full length without the zero byte. A text of 256 characters does not fit
    // small, so 257 bytes are made, filled again from the arguments and cut back to 256.
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// A message on standard error with the statement's place.
template <typename... A>
void errorAt(InstructionHandle* ih, int set, int number, const char* dflt, A... args) {
  // Goes through encPrintAt, which asks for no report level, so these messages appear even where
  // encReportAt would stay silent.
  qel::encPrintAt(ih, stderr, ih->where.statement, set, number, dflt, args...);
}

// Parameters, bounded by the stack.
const DictEntry* entry(const InstructionHandle* ih, uint32_t n) {
  return n < ih->stack->used ? &ih->stack->entries[n] : nullptr;
}
// Gives a text for each case: a parameter that was not read, holds null or is of a type without
// text yields "". Callers can therefore pass the result on or test it with blank without looking
// for null.
const char* str(const InstructionHandle* ih, uint32_t n) {
  const DictEntry* e = entry(ih, n);
  if (e == nullptr || e->string == nullptr) return "";
  if (e->type == QEL_CODE_SUPERSTRING) return static_cast<const qel_varstring*>(e->string)->value;
  if (e->type == kCodeString || e->type == kCodeInlineString) return static_cast<const char*>(e->string);
  return "";
}
// The string still belongs to the stack entry and its count is not raised. A caller that hands it
// to code which may release or replace it has to raise ref first, as ifTest does.
qel_varstring* superstring(const InstructionHandle* ih, uint32_t n) {
  const DictEntry* e = entry(ih, n);
  return e != nullptr && e->type == QEL_CODE_SUPERSTRING ? static_cast<qel_varstring*>(e->string) : nullptr;
}
// The type is not looked at, so the caller must know that entry n holds a number. A missing entry
// counts as 0, which is how a flag parameter that was not given reads as no flags set.
int32_t num(const InstructionHandle* ih, uint32_t n) {
  const DictEntry* e = entry(ih, n);
  return e != nullptr ? static_cast<int32_t>(e->num) : 0;
}
// The stack keeps ownership of what is returned; as in num, the type is not checked and null
// stands for a missing entry.
void* data(const InstructionHandle* ih, uint32_t n) {
  const DictEntry* e = entry(ih, n);
  return e != nullptr ? e->string : nullptr;
}
bool blank(const char* t) { return t == nullptr || *t == '\0'; }

// Writer arguments travel as intptr_t.
intptr_t arg(const void* p) { return reinterpret_cast<intptr_t>(p); }
intptr_t arg(int32_t v) { return intptr_t{v}; }
// Going through int32_t makes both integer overloads agree: 0xFFFFFFFF travels as -1 and not as
// 4294967295 where intptr_t has 64 bits.
intptr_t arg(uint32_t v) { return static_cast<intptr_t>(static_cast<int32_t>(v)); }
template <class... A>
void gen(InstructionHandle* ih, const char* name, A... a) {
  // Nothing here compares the arguments with the instruction's parameter codes, so number, order
  // and kind have to be right at each call. The results of str, num and data can be given
  // directly.
  _qel_gen_inst(ih->cs, name, arg(a)...);
}

// A string array over borrowed texts, released with qel_free.
qel_string_array* texts(std::initializer_list<const char*> list) {
  // The array holds the pointers and not copies, so the texts must outlive it, and it must not go
  // to a function that also frees its elements. An empty list gives an array of length 0, used
  // where an instruction wants an array but there are no texts.
  qel_string_array* a = qel_createQelStringArray(static_cast<uint32_t>(list.size()));
  for (const char* t : list) a->content[a->len++] = const_cast<char*>(t);
  return a;
}

// The quoted names of a member list, in order; empty entries skipped and
// leading white space and control characters removed.
std::vector<std::string> members(const char* list) {
  std::vector<std::string> out;
  char* argz = nullptr;
  size_t len = 0;
  qel_argz_gather_strings(list != nullptr ? list : "", &argz, &len);
  for (char* e = qel_argz_next(argz, len, nullptr); e != nullptr; e = qel_argz_next(argz, len, e)) {
    while (*e != '\0' && (isspace(static_cast<unsigned char>(*e)) || iscntrl(static_cast<unsigned char>(*e)))) ++e;
    // An entry made up of blanks has been skipped to its zero byte by now and is dropped. Blanks
    // at the end are kept: the entry "  A " gives "A ".
    if (*e != '\0') out.emplace_back(e);
  }
  free(argz);
  return out;
}

// Encodes the first statement of each template on a stack of its own. The
// superinstruction's stack, pending tokens and places are set aside meanwhile,
// so a template that fails halfway leaves nothing behind for the text.
void templates(InstructionHandle* ih, std::initializer_list<const char*> list) {
  Dictionary* stack = ih->stack;
  Dictionary* pending = ih->varheap;
  int32_t again = ih->add_to_stack;
  // Templates neither include nor test: the places and line counts of the
  // text come back as they were.
  qel_enc_where where = ih->where;
  // With a fresh stack, entry 0 is the template's own name and its parameters count from 1. The
  // superinstruction's parameters are out of reach meanwhile, but pointers taken from them earlier
  // stay valid because the old stack is kept.
  ih->stack = qel_create_dicti(kStackSlots);
  ih->varheap = nullptr;
  InputStream* tmp = qel_createStream(0);
  for (const char* text : list) {
    // The stream wants a writable buffer, so the constant text is copied first; the copy lives
    // until the statement has been encoded.
    std::string copy = text;
    qel_setStreamFromBuffer(tmp, copy.data(), static_cast<int32_t>(copy.size()));
    // A template's messages name the statement, not places in its own text.
    ih->where.token = where.statement;
    ih->where.pinned = 1;
    qel_varstring* tok = qel_NextToken(tmp, ih, QEL_CODE_STRING, 0);
    if (tok != nullptr && tok->value[0] != '\0') qel_encodeInstruction(tmp, ih, tok);
    // Emptied after each template, so that the next one again starts with its name as entry 0.
    qel_stack_free(ih, 0);
    // Encoding may have made or replaced the dictionary of branch places. The current pointer is
    // carried over the restore, because the saved copy of where could still hold the earlier one.
    Dictionary* branches = ih->where.branch_places;
    ih->where = where;
    ih->where.branch_places = branches;
  }
  qel_free(tmp);
  qel_stack_free(ih, 0);
  // qel_stack_free empties the stack and this releases the dictionary itself. The pending tokens
  // that the templates left go as well, before the two saved pointers are put back.
  qel_free(ih->stack);
  qel_free_dict(ih->varheap);
  ih->stack = stack;
  ih->varheap = pending;
  ih->add_to_stack = again;
}

qel_comparitor_array* comparators(InstructionHandle* ih, qel_varstring* text) {
  if (text == nullptr) return nullptr;
  // The caller owns the array returned and releases it with qel_deleteQelComparitorArray, unless
  // it pushes it onto the stack as composition does.
  return qel_handle_comparitors(ih, text);
}

// Reports the missing comparators (and, for some, the text) and fails.
int noComparators(InstructionHandle* ih, const char* name, int number, const char* dflt, qel_varstring* text) {
  qel::encReportAt(ih, qel::kEncSevere, origin(name).c_str(), 6, 6200, "Comparitors missing\n");
  if (number != 0)
    qel::encReportAt(ih, qel::kEncInfo, origin(name).c_str(), 6, number, dflt, text != nullptr ? text->value : "");
  // A handler returns 0 for failure and -1 when it is done, so callers can return this result
  // directly as their own. A number of 0 leaves the second message out.
  return 0;
}

int addCorrelation(InstructionHandle* ih) {
  qel_string_array* none = texts({});
  // The instructions written further down name the correlation by the same two texts, entries 1
  // and 2, so the one that creates it has to come first.
  gen(ih, "CreateCorrelation", str(ih, 1), str(ih, 2), num(ih, 4), num(ih, 5), none);
  qel_free(none);
  qel_comparitor_array* c = comparators(ih, superstring(ih, 11));
  if (c == nullptr)
    return noComparators(ih, "AddCorrelation", 6209, "AddCorrelation Error in %s\n", superstring(ih, 11));
  gen(ih, "CreateComparitor", str(ih, 1), str(ih, 2), c);
  qel_deleteQelComparitorArray(c);
  // One filled text is enough: with entry 6 given and entry 7 blank the instruction is written
  // with "" as its last argument. With both blank it is left out altogether.
  if (!blank(str(ih, 6)) || !blank(str(ih, 7)))
    gen(ih, "AssignCorrelationAction", str(ih, 1), str(ih, 2), str(ih, 6), str(ih, 7));
  if (!blank(str(ih, 8)) || !blank(str(ih, 9)) || !blank(str(ih, 10)))
    gen(ih, "AssignCorrelationHistory", str(ih, 1), str(ih, 2), str(ih, 8), str(ih, 9), str(ih, 10));
  return -1;
}

int newRelationshipCondition(InstructionHandle* ih) {
  gen(ih, "AddRelationshipCondition", str(ih, 1), str(ih, 2), num(ih, 3), num(ih, 5), num(ih, 6), data(ih, 7));
  qel_comparitor_array* c = comparators(ih, superstring(ih, 8));
  if (c == nullptr)
    return noComparators(ih, "AddRelationshipCondition", 6201, "NewRelationshipCondition Error in %s\n",
                         superstring(ih, 8));
  // Names the condition by the same three values as the instruction before it: the two texts and
  // the number of entry 3. The two calls must be changed together.
  gen(ih, "CreateRelationshipComparitor", str(ih, 1), str(ih, 2), num(ih, 3), c);
  qel_deleteQelComparitorArray(c);
  return -1;
}

int addProbe(InstructionHandle* ih) {
  gen(ih, "CreateTrigger", str(ih, 1), str(ih, 2));
  qel_string_array* none = texts({});
  // A probe is a trigger and a correlation of the same name, so entry 1 is given twice here and in
  // each later instruction that names the correlation. The remaining parameters sit one place
  // lower than in addCorrelation: comparators in 10, action texts in 5 and 6, history texts in 7
  // to 9.
  gen(ih, "CreateCorrelation", str(ih, 1), str(ih, 1), num(ih, 3), num(ih, 4), none);
  qel_free(none);
  qel_comparitor_array* c = comparators(ih, superstring(ih, 10));
  if (c == nullptr) return noComparators(ih, "AddProbe", 0, nullptr, nullptr);
  gen(ih, "CreateComparitor", str(ih, 1), str(ih, 1), c);
  qel_deleteQelComparitorArray(c);
  if (!blank(str(ih, 5)) || !blank(str(ih, 6)))
    gen(ih, "AssignCorrelationAction", str(ih, 1), str(ih, 1), str(ih, 5), str(ih, 6));
  if (!blank(str(ih, 7)) || !blank(str(ih, 8)) || !blank(str(ih, 9)))
    gen(ih, "AssignCorrelationHistory", str(ih, 1), str(ih, 1), str(ih, 7), str(ih, 8), str(ih, 9));
  return -1;
}

int addTrigger(InstructionHandle* ih) {
  gen(ih, "CreateTrigger", str(ih, 1), str(ih, 2));
  // The action is optional; it is left out when both of its texts are blank.
  if (!blank(str(ih, 3)) || !blank(str(ih, 4))) gen(ih, "AssignTriggerAction", str(ih, 1), str(ih, 3), str(ih, 4));
  return -1;
}

// Request propagation definitions.
int defineProp(InstructionHandle* ih, int32_t value) {
  const char* p1 = str(ih, 1);
  const char* p2 = str(ih, 2);
  // A blank name counts as nothing to define and not as an error, so the text goes on being
  // encoded.
  if (blank(p1) || blank(p2)) return -1;
  const qel_global_table& g = *qel_glob;
  auto prop = [&](uint32_t request, uint32_t dir, uint32_t kind, uint32_t propagated) {
    gen(ih, "AddRequestPropagation", p2, request, p1, dir, kind, propagated);
  };
  // The second parameter picks the rules by a part of its name, with case observed. A name with
  // "Status" gets the request_0ds rules of 0x8010, 0x8011 and 0x8016; one with "lock" gets the
  // single lock rule below. For 0x8012 a name with just "Status" in it writes nothing.
  bool status = strstr(p2, "Status") != nullptr;
  bool lock = strstr(p2, "lock") != nullptr;
  switch (value) {
    case 0x8010:  // DefPropDependsOn
      if (status) {
        prop(g.request_0ds_0MA, g.rel_0fwd, g.rel_0sub, g.request_0ds_0MA);
        // Some requests change on the way: request_0ds_0MASA is passed forward as request_0ds_0MA,
        // and request_0ds_0MUSC is passed backward as request_0ds_0MU. In the backward direction
        // request_0ds_0MASA stays what it is.
        prop(g.request_0ds_0MASA, g.rel_0fwd, g.rel_0sub, g.request_0ds_0MA);
        prop(g.request_0ds_0MU, g.rel_0bck, g.rel_0sub, g.request_0ds_0MU);
        prop(g.request_0ds_0MUSC, g.rel_0bck, g.rel_0sub, g.request_0ds_0MU);
        prop(g.request_0ds_0MASA, g.rel_0bck, g.rel_0sub, g.request_0ds_0MASA);
        return -1;
      }
      break;
    case 0x8011:  // DefPropStartsAfter
      if (status) {
        prop(g.request_0ds_0MA, g.rel_0fwd, g.rel_0sub, g.request_0ds_0MA);
        prop(g.request_0ds_0MASA, g.rel_0fwd, g.rel_0sub, g.request_0ds_0MA);
        return -1;
      }
      break;
    case 0x8016:  // DefPropStopsAfter
      if (status) {
        prop(g.request_0ds_0MU, g.rel_0fwd, g.rel_0sub, g.request_0ds_0MU);
        prop(g.request_0ds_0MUSC, g.rel_0fwd, g.rel_0sub, g.request_0ds_0MU);
        return -1;
      }
      break;
    default:
      break;
  }
  if (lock) {
    // Reached by each value whose status rules did not return above. 0x8012 and 0x8013 send the
    // lock forward; the rest of the group, 0x8010 for instance, sends it backward.
    bool forward = value == 0x8012 || value == 0x8013;  // DefPropSelects, DefPropHasMember
    prop(g.request_0lk_0lock, forward ? g.rel_0fwd : g.rel_0bck, g.rel_0nsb, g.request_0lk_0lock);
  }
  return -1;
}

int addBindConRelCorr(InstructionHandle* ih) {
  const char* p1 = str(ih, 1);
  const char* p2 = str(ih, 2);
  if (blank(p1) || blank(p2)) return -1;
  // Read before anything is written, and once for all: the loops below write the same comparators
  // with each condition, so the array may be released only after both have ended.
  qel_comparitor_array* c = comparators(ih, superstring(ih, 5));
  if (c == nullptr) return noComparators(ih, "AddBindRelCorr", 0, nullptr, nullptr);
  const qel_global_table& g = *qel_glob;
  for (const char* suffix : {"", "/IfOnline", "/IfOffline", "/IfNotOnline", "/IfNotOffline"}) {
    // Five names in two directions make ten conditions, each followed by its comparator. With
    // "RunsOn" as the second parameter the names are "RunsOn", "RunsOn/IfOnline" and so on up to
    // "RunsOn/IfNotOffline".
    std::string name = std::string(p2) + suffix;
    for (uint32_t dir : {g.rel_0fwd, g.rel_0bck}) {
      gen(ih, "AddRelationshipCondition", p1, name.c_str(), dir, g.states_0three, num(ih, 3), data(ih, 4));
      gen(ih, "CreateRelationshipComparitor", p1, name.c_str(), dir, c);
    }
  }
  qel_deleteQelComparitorArray(c);
  return -1;
}

// One word per cell: a text's dictionary reference or the number.
void writeCells(CompleteStream* cs, const qel_int_var_array* cells) {
  for (uint32_t i = 0; cells != nullptr && i < cells->len; ++i) {
    const qel_int_var& v = cells->content[i];
    // A cell is a text when its key is set, even to an empty string; otherwise its number is
    // written. Null cells write nothing, as the loop condition stops at once.
    qel_encInt(cs->os, v.key != nullptr ? qel_encStringInDictionary(cs, v.key) : v.num_value);
  }
}

int buildEvent(InstructionHandle* ih) {
  CompleteStream* cs = ih->cs;
  puts("GENERATE EVENT CALLED\n");
  // Kept as an offset and not as a pointer, because the output buffer may move when it grows. The
  // address is worked out from os->start again once the length is known.
  uint32_t start = qel::written(cs->os);
  qel_encEventSubstreamHeader(cs, str(ih, 1));
  const DictEntry* query = entry(ih, 2);
  const qel_table_desc* desc =
      query != nullptr && query->type == kCodeQuery ? static_cast<const qel_table_desc*>(query->string) : nullptr;
  qel_encParm(cs, kCodeQuery, arg(desc));
  // Readers of a table take a repeat count from every row exactly when the
  // table has variable columns.
  const bool counted = desc != nullptr && desc->varcolentrymap.len > 0;
  // The table reader leaves each row as one array of fixed cells, one array per group, then an
  // integer that ends the row. With two groups the first row takes entries 3 to 6: fixed cells at
  // 3, groups at 4 and 5, the integer at 6. The next row starts at 7.
  const uint32_t used = ih->stack->used;
  for (uint32_t at = 3; at < used;) {
    const DictEntry& fixed = ih->stack->entries[at];
    uint32_t count = at + 1;
    while (count < used && ih->stack->entries[count].type != kCodeInt) ++count;
    if (fixed.type == kCodeIntVarArray) writeCells(cs, static_cast<const qel_int_var_array*>(fixed.string));
    if (counted) {
      // The groups that follow, which the row's count read from the text gave.
      int32_t groups = 0;
      // Counts the arrays between the fixed cells and the closing integer, 2 in the case of
      // entries 4 and 5. The count is written ahead of the groups, although on the stack it comes
      // after them; a row without groups writes 0.
      for (uint32_t g = at + 1; g < count; ++g) groups += ih->stack->entries[g].type == kCodeIntVarArray ? 1 : 0;
      qel_encInt(cs->os, groups);
      for (uint32_t g = at + 1; g < count; ++g)
        if (ih->stack->entries[g].type == kCodeIntVarArray)
          writeCells(cs, static_cast<const qel_int_var_array*>(ih->stack->entries[g].string));
    }
    at = count + 1;
  }
  uint32_t len = qel::written(cs->os) - start;
  // The length covers everything from the start of the header and overwrites the header's first
  // word, which could not be known before the cells were written.
  qel_encInta(cs->os->start + start, static_cast<int32_t>(len));
  printf("Length %x\n", len);
  return -1;
}

int createFixedResource(InstructionHandle* ih) {
  gen(ih, "CreateResource", str(ih, 1));
  // Three bits steer the expansion: 1 makes the resource mandatory, 2 reports it as offline and 4
  // links the observer agent too. Flags of 5 give a mandatory resource with the observer, its
  // reported status left unknown.
  int32_t flags = num(ih, 3);
  templates(ih, {tpl::kFixedVars, tpl::kSetVars});
  // Has to come after kFixedVars, which sets status/reported to unknown; the later setting is the
  // one meant to stand.
  if ((flags & 2) != 0) templates(ih, {tpl::kOfflineVars, tpl::kSetVars});
  templates(ih, {(flags & 1) != 0 ? tpl::kMandatoryVars : tpl::kNotMandatoryVars, tpl::kSetVars, tpl::kBaseTrigger,
                 tpl::kObserverTrigger});
  gen(ih, "AddRelationship", "RunsOn", str(ih, 2));
  // The selection is used for two things in turn. First the agent is added and taken by
  // SelectAsAgent, then the selection is cleared and the resource itself added, so that the links
  // to the agent apply to it. Leaving out either clearing would mix the two.
  templates(ih, {tpl::kClearSelection});
  qel_enc_add_by_name(ih->cs, "VORLA_Agent/AGT");
  templates(ih, {tpl::kSelectAsAgent, tpl::kClearSelection});
  qel_enc_add_by_name(ih->cs, str(ih, 1));
  templates(ih, {tpl::kClusterManager});
  if ((flags & 4) != 0) templates(ih, {tpl::kClusterManagerObserver});
  return -1;
}

int createAggregateOrEquivalency(InstructionHandle* ih, bool equivalency) {
  gen(ih, "CreateResource", str(ih, 1));
  if (equivalency) {
    templates(ih, {tpl::kEquivalencyVars, tpl::kSetVars});
    // Replaces the ordered selection that kEquivalencyVars has just set, so it must follow those
    // templates.
    qel_enc_set_variable(ih->cs, "policy/selection", num(ih, 2), "---");
    templates(ih, {tpl::kBaseTrigger});
  } else {
    templates(ih, {tpl::kFloatingVars, tpl::kSetVars, tpl::kBaseTrigger});
  }
  int n = 0;
  // An equivalency has its selection policy in entry 2, which moves the member list to entry 3;
  // for the other kind the list is entry 2.
  for (const std::string& m : members(str(ih, equivalency ? 3 : 2))) {
    // Members are numbered from 1 in the order of the list, so the second one gets "Selects/2"
    // beside its plain "Selectable" relationship. Reordering the list changes these names.
    std::string selects = "Selects/" + std::to_string(++n);
    gen(ih, "AddRelationship", "Selectable", m.c_str());
    gen(ih, "AddRelationship", selects.c_str(), m.c_str());
  }
  return -1;
}

int createVorlaGroup(InstructionHandle* ih) {
  const char* name = str(ih, 0);
  gen(ih, "CreateGroup", "Vorla", str(ih, 1));
  // Two instruction values lead here, and the name typed in the text tells the forms apart. With
  // "VORLA" in capitals in it, entry 2 is a flag and entry 3 the member list. Otherwise the list
  // is entry 2 and the flag counts as 0, which makes the relationships "bind/HasMember".
  int version = strstr(name, "VORLA") != nullptr ? 1 : 0;
  int flag = version == 1 ? num(ih, 2) : 0;
  templates(ih, {tpl::kGroupVars, tpl::kSetVars, tpl::kBaseTrigger, tpl::kInCluster});
  printf("Version %d, Flag %d\n", version, flag);
  for (const std::string& m : members(str(ih, version == 1 ? 3 : 2)))
    gen(ih, "AddRelationship", flag != 0 ? "HasMember" : "bind/HasMember", m.c_str());
  return -1;
}

int createCollectionOrChoiceGroup(InstructionHandle* ih, bool choice) {
  gen(ih, "CreateGroup", "Vorla", str(ih, 1));
  templates(ih, {choice ? tpl::kChoiceGroupVars : tpl::kGroupVars, tpl::kSetVars, tpl::kBaseTrigger, tpl::kInCluster});
  bool first = true;
  for (const std::string& m : members(str(ih, 2))) {
    // In a choice group the first member is the preferred one: a list of A, B and C gives
    // HasMember to A, which is also stored in group/preferred/member, and HasAlternative to B and
    // C. In a collection all three get HasMember.
    if (!choice || first) {
      gen(ih, "AddRelationship", "HasMember", m.c_str());
      if (choice) qel_enc_set_variable(ih->cs, "group/preferred/member", 1, m.c_str());
    } else {
      gen(ih, "AddRelationship", "HasAlternative", m.c_str());
    }
    first = false;
  }
  return -1;
}

int createMoveGroup(InstructionHandle* ih) {
  gen(ih, "CreateGroup", "Move", str(ih, 1));
  templates(ih, {tpl::kMoveGroupVars, tpl::kSetVars, tpl::kBaseTrigger, tpl::kInCluster});
  qel_string_array* policy = texts({"AVTGT=1", "SATTGT=1"});
  gen(ih, "SetGroupPolicy", policy);
  qel_free(policy);
  // Kept in a vector because it is walked twice: first all relationships are written, then the
  // policies member by member.
  std::vector<std::string> list = members(str(ih, 2));
  int n = 0;
  for (const std::string& m : list) {
    std::string selects = "Selects/" + std::to_string(++n);
    gen(ih, "AddRelationship", "HasMember", m.c_str());
    gen(ih, "AddRelationship", selects.c_str(), m.c_str());
  }
  // Each policy is set with one member selected, so the selection is cleared here before the first
  // and again after each one.
  gen(ih, "ClearResourceSelection");
  for (const std::string& m : list) {
    qel_enc_add_by_name(ih->cs, m.c_str());
    size_t slash = m.rfind('/');
    // The part after the last slash names the system: "app/SYS1" gives "SYSTEMS=SYS1". The string
    // has to live until p is freed, since texts borrows its characters. A name without a slash
    // gets a policy of two texts.
    std::string systems = slash != std::string::npos ? "SYSTEMS=" + m.substr(slash + 1) : "";
    qel_string_array* p = slash != std::string::npos ? texts({"PREF=1", "PREFADJ=0", systems.c_str()})
                                                     : texts({"PREF=1", "PREFADJ=0"});
    gen(ih, "SetGroupMemberPolicy", m.c_str(), p);
    qel_free(p);
    gen(ih, "ClearResourceSelection");
  }
  return -1;
}

int setPreferredMember(InstructionHandle* ih) {
  CompleteStream* cs = ih->cs;
  const char* group = str(ih, 1);
  const char* now = str(ih, 2);
  const char* old = str(ih, 3);
  qel_enc_add_by_name(cs, group);
  qel_relspec_array* rels = qel_createQelRelSpecArray(2);
  // The relationship names are string literals, so the array is released with qel_free, which
  // leaves its elements alone.
  rels->content[0] = qel_relspec{const_cast<char*>("HasMember"), 1};
  rels->content[1] = qel_relspec{const_cast<char*>("HasAlternative"), 1};
  rels->len = 2;
  gen(ih, "AddByRelationship", 1, 1, rels);
  qel_free(rels);
  qel_enc_set_variable(cs, "status/binding", 0x80, "Check - No default state");
  gen(ih, "ClearResourceSelection");
  qel_enc_add_by_name(cs, group);
  // The two members change places: the old one goes from HasMember to HasAlternative and the new
  // one the other way. Both former relationships are removed before the new ones are added.
  gen(ih, "RemoveRelationship", "HasMember", old, 1);
  gen(ih, "RemoveRelationship", "HasAlternative", now, 1);
  gen(ih, "AddRelationship", "HasMember", now);
  gen(ih, "AddRelationship", "HasAlternative", old);
  // This copy comes before the variable gets the new member and is repeated after Evaluate, so the
  // evaluation runs while the variable and its old_pub counterpart can differ.
  qel_enc_copy_variable(cs, "group/preferred/member", "old_pub/group/preferred/member");
  qel_enc_set_variable(cs, "group/preferred/member", 1, now);
  qel_enc_set_variable(cs, "resource/initial/event", 1, "New preferred member");
  qel_enc_add_by_name(cs, now);
  templates(ih, {tpl::kWarningSuppression});
  gen(ih, "Evaluate");
  qel_enc_add_by_name(cs, group);
  qel_enc_copy_variable(cs, "group/preferred/member", "old_pub/group/preferred/member");
  gen(ih, "ClearResourceSelection");
  qel_enc_add_by_name(cs, now);
  qel_enc_add_by_name(cs, old);
  qel_enc_set_variable(cs, "resource/initial/order", 1, "Set preferred member");
  return -1;
}

// An include name stays inside the command file's directory tree: no
// absolute path and no ".." component.
bool confined(const char* name) {
  if (name[0] == '/') return false;
  for (const char* p = name; *p != '\0';) {
    const char* end = strchr(p, '/');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    // Only a component of exactly two dots is refused: "a/../b" fails, while "a..b" and "..a/b"
    // pass. An empty component, as in "a//b", is stepped over.
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    p += n;
    if (*p == '/') ++p;
  }
  return true;
}

int includeFile(InstructionHandle* ih, InputStream* is) {
  // Inside a branch of an IfTest that is switched off the statement does nothing and still counts
  // as done; the file is not even opened.
  if (qel_eval_ifstate(ih) == 0) return -1;
  const char* from = "qel_handle_superinstruction: IncludeFile";
  const char* p1 = str(ih, 1);
  std::string name = std::string(ih->globalPath != nullptr ? ih->globalPath : "") + p1;
  // The check looks at the name as written in the text and not at the joined path, because
  // globalPath may itself be absolute.
  if (!confined(p1)) {
    qel::encReportAt(ih, qel::kEncSevere, from, 0, 0, "IncludeFile %s refused - outside the command file's directory\n",
                     p1);
    return 0;
  }
  // A file that includes itself, directly or through others, would be read
  // for ever: the chain of includes made from included text is bounded.
  qel_enc_where& w = ih->where;
  // An include comes from the command text when no nested text is attached and the main stream has
  // moved since the last include. The position is needed because the attached text may already be
  // gone when its last statement is handled. A file that includes itself keeps the main stream at
  // the same place, so the chain goes 1, 2 and on to 16, and the next one is refused.
  bool fromText = is->extIs == nullptr && is->input != w.chain_at;
  w.include_chain = fromText ? 1 : w.include_chain + 1;
  w.chain_at = is->input;
  if (w.include_chain > kMaxIncludeChain) {
    qel::encReportAt(ih, qel::kEncSevere, from, 0, 0, "IncludeFile %s: more than %u includes in a row - NOT INCLUDED\n",
                     name.c_str(), kMaxIncludeChain);
    return 0;
  }
  qel_fileDesc* fd = qel_createFileDesc(name.c_str());
  // A null text stands for a file that could not be opened or read. That is just a warning and
  // encoding goes on, unlike a refused name or too long a chain, which return 0.
  InputStream* text = qel_openFileDesc(fd, 5) != 0 ? qel_read_buffer(fd) : nullptr;
  qel_deleteFileDesc(fd);
  if (text == nullptr) {
    qel::encReportAt(ih, qel::kEncWarning, from, 6, 6208, "IncludeFile %s missing - NOT INCLUDED\n", name.c_str());
    return -1;
  }
  // One nested text: an include from an included file replaces its rest.
  qel_deleteStream(is->extIs);
  is->extIs = text;
  if (w.includes == nullptr) w.includes = qel_create_dicti(4);
  w.includes = qel_add_entry(w.includes, name.c_str());
  // File numbers count from 1, because 0 stands for the command text itself; placeText takes 1 off
  // again to find the name.
  w.nested_file = w.includes->used;
  return -1;
}

void pushPlace(InstructionHandle* ih) {
  qel_enc_where& w = ih->where;
  // A copy is needed since where.statement moves on with the text. The dictionary entry owns it
  // and carries qel_free to release it.
  auto* p = static_cast<qel_enc_place*>(qel::mallocOrDie(sizeof(qel_enc_place)));
  *p = w.statement;
  if (w.if_places == nullptr) w.if_places = qel_create_dicti(8);
  w.if_places = _qel_add_entry(w.if_places, p, 0, 3, qel_free);
}

void popPlace(InstructionHandle* ih) {
  Dictionary* d = ih->where.if_places;
  if (d == nullptr || d->used == 0) return;
  DictEntry& e = d->entries[--d->used];
  qel_free(e.string);
  // Clears the pointer and the free function of the removed entry, so that a later release of the
  // dictionary cannot free the place a second time.
  e = DictEntry{};
}

int ifTest(InstructionHandle* ih) {
  const char* from = "qel_handle_superinstruction: IfTest";
  // Stays 0, and so false, when there is no expression, when it gives no value or when its first
  // value is not a number.
  int condition = 0;
  qel_varstring* share = superstring(ih, 1);
  if (share != nullptr) {
    // The arithmetic gets the address of share and may replace the string. The extra reference is
    // the one given up below, so the stack entry keeps its own.
    ++share->ref;
    Matrix m = qel_handle_arith(ih, &share, 1);
    qel_deleteVarStringS(share);
    if (m.heap != nullptr && m.heap->used > 0) {
      if (m.heap->used > 1) qel::encReportAt(ih, qel::kEncWarning, from, 0, 0, "IfTest with Matrix expression\n");
      // Of a matrix the first element alone decides; the warning above does not stop the test.
      const qel_heap_element* e = qel_getHeapEl(&m, 0);
      // A string's value word is an index, no truth value: such a test is false.
      if (e != nullptr && (e->type & QEL_VS_KIND_MASK) == QEL_VS_NUMBER)
        condition = static_cast<int32_t>(e->val);
      else
        qel::encReportAt(ih, qel::kEncWarning, from, 0, 0, "IfTest without Integer expression\n");
    }
    qel_freeMatrix(m.heap, m.allocator);
  }
  // Done whatever became of the expression, together with pushPlace. Each IfTest thus opens one
  // level and records one place, and the matching EndIf finds both.
  qel_if_ifstate(ih, condition);
  pushPlace(ih);
  return -1;
}

int elseOrEndIf(InstructionHandle* ih, bool end) {
  if (ih->ifstate->used == 0) {
    qel::encReportAt(ih, qel::kEncWarning, end ? "qel_handle_superinstruction: EndIf" : "qel_handle_superinstruction: Else",
                     0, 0, end ? "EndIf without IfTest\n" : "Else without IfTest\n");
    return -1;
  }
  // EndIf closes the level and drops its recorded place. Else keeps the place, as the block is
  // still open and reportOpenBlocks must be able to name its IfTest.
  if (end) {
    qel_end_ifstate(ih);
    popPlace(ih);
  } else {
    qel_else_ifstate(ih);
  }
  return -1;
}

int dateVariable(InstructionHandle* ih, int32_t value) {
  qel_varstring* text = qel_createVarString(40);
  // The helpers append to text and return the string to go on with, which need not be the one
  // passed in, so the result has to be stored.
  if (value == 0x8104) text = qel_addDate2VarString(nullptr, text, ih->tp);
  else if (value == 0x8105) text = qel_addTime2VarString(nullptr, text, ih->tp);
  else text = qel_addDateNum2VarString(nullptr, text, ih->tp);
  qel_varstring* name = qel_createVarStringFromString(str(ih, 1));
  int r = qel_setAnyVar(ih, text, name);
  qel_deleteVarStringS(name);
  qel_deleteVarStringS(text);
  // qel_setAnyVar reports success as 0, whereas a handler returns -1 when done, so the result is
  // turned round here.
  return r == 0 ? -1 : 0;
}

void setDebug(InstructionHandle* ih, int32_t value) {
  qel_trace_handler* h = ih->cs != nullptr ? ih->cs->trace_handler : nullptr;
  if (h == nullptr) return;
  // 0x8203 switches all debug bits on and 0x8204 all off; the remaining value, 0x8205, inverts
  // each bit, so that a mask of 0x40 becomes 0xFFFFFFBF. A second 0x8205 brings the old mask back.
  if (value == 0x8203) h->debug = static_cast<int32_t>(0xFFFFFFFFu);
  else if (value == 0x8204) h->debug = 0;
  else h->debug = ~h->debug;
}

int unknown(InstructionHandle* ih) {
  // Entry 0 is the name and not a parameter: with three entries on the stack the message says 2
  // parms, and the last one is entry 2.
  uint32_t parms = ih->stack->used > 0 ? ih->stack->used - 1 : 0;
  errorAt(ih, 6, 6206, "Unknown Meta-Instruction %s with %d parms\n", str(ih, 0), static_cast<int>(parms));
  errorAt(ih, 6, 6207, "Last superstring parm is %s\n", parms > 0 ? str(ih, parms) : "");
  return 0;
}

// The leading decimal number of text, or 0.
uint32_t decimal(const char* text) {
  uint32_t v = 0;
  // Stops at the first character that is not a digit, so "12 x" gives 12 and "x" gives 0. Too
  // large a number wraps round, as unsigned arithmetic does.
  for (; isdigit(static_cast<unsigned char>(*text)); ++text) v = v * 10 + static_cast<uint32_t>(*text - '0');
  return v;
}

// "Name k0 k1 ... k5": writes Name with the data of those stack entries
// when k0 is 0. The instruction and the entries' types must fit, since a
// composition text comes from a description file.
int compositionInstruction(InstructionHandle* ih, const std::string& item) {
  size_t blankAt = item.find(' ');
  std::string name = item.substr(0, blankAt);
  uint32_t k[kCompositionArgs] = {};
  // composition sends just items that contain a blank, so blankAt is a valid position here. For
  // "Name 0 12 3" the numbers become 0, 12, 3, 0, 0, 0.
  const char* p = item.c_str() + blankAt + 1;
  for (size_t i = 0; i < kCompositionArgs && *p != '\0'; ++i) {
    k[i] = decimal(p);
    while (*p != '\0' && *p != ' ') ++p;
    if (*p == ' ') ++p;
  }
  // An item whose first number is not 0 is passed over: nothing is written, and the composition
  // goes on with the next one.
  if (k[0] != 0) return -1;
  char* parms = nullptr;
  int32_t version = 1;
  int32_t value = qel_retrieve_inst(inst_htab, name.data(), &parms, nullptr, &version);
  size_t codes = parms != nullptr ? strlen(parms) : 0;
  // Refuses unknown names, which give 0, the two values excluded by number, superinstructions, and
  // instructions with more parameter codes than there are words to fill.
  bool fits = value != 0 && value != 0x0106 && value != 0x0107 && value < 0x8000 && codes <= kCompositionArgs;
  intptr_t words[kCompositionArgs] = {};
  for (size_t i = 0; fits && i < codes; ++i) {
    const DictEntry* e = entry(ih, k[i]);
    uint32_t code = static_cast<unsigned char>(parms[i]) & ~0x80u;
    // The type must be equal because the word below is taken either as a number or as a pointer
    // according to the code. The optional bit, 0x80, is no part of the type and was masked off
    // first.
    fits = e != nullptr && e->type == code;
    if (fits) words[i] = code == kCodeInt ? static_cast<intptr_t>(static_cast<int32_t>(e->num)) : arg(e->string);
  }
  if (!fits) {
    qel::encReportAt(ih, qel::kEncSevere, "qel_handle_superinstruction", 0, 0,
                     "Composition item '%s' does not fit its instruction\n", item.c_str());
    return 0;
  }
  // Six words are passed whatever the instruction takes; those beyond its codes are 0.
  _qel_gen_inst(ih->cs, name.c_str(), words[0], words[1], words[2], words[3], words[4], words[5]);
  return -1;
}

int composition(InstructionHandle* ih, const char* comp) {
  printf("Comp is %s\n", comp != nullptr ? comp : "");
  // Items are divided by ';' and worked through from left to right. The list has to end with a
  // word without a blank that is none of the special ones. A null or empty text is such a word
  // already, so it succeeds and writes nothing.
  std::string rest = comp != nullptr ? comp : "";
  for (;;) {
    size_t semi = rest.find(';');
    bool last = semi == std::string::npos;
    std::string item = last ? rest : rest.substr(0, semi);
    rest = last ? "" : rest.substr(semi + 1);
    printf("ORDER: %s\n", item.c_str());
    // The special words are tested by their beginning and ahead of the blank test, because one
    // without a blank would otherwise end the composition.
    if (item.rfind("EMPTYSTRINGARRAY", 0) == 0) {
      // Goes on top of the stack, where later items can name it by number: after a name and five
      // parameters it is entry 6.
      qel_stack_store(ih, qel_createQelStringArray(0), kCodeStringArray);
    } else if (item.rfind("HANDLECOMPARITORS", 0) == 0) {
      // The entry number follows the word directly, as in HANDLECOMPARITORS8; with a blank between
      // them the number would read as 0. For PRESERVE, in contrast, one character after the word
      // is skipped.
      uint32_t k = decimal(item.c_str() + strlen("HANDLECOMPARITORS"));
      const char* text = str(ih, k);
      qel_varstring* s = qel_createVarStringFromString(text);
      qel_comparitor_array* c = comparators(ih, s);
      qel_deleteVarStringS(s);
      if (c == nullptr) return noComparators(ih, "HandleComparitors", 0, nullptr, nullptr);
      // The stack takes over the comparators, so they are not deleted here, and following items
      // can name them by their entry number.
      qel_stack_store(ih, c, kCodeComparitors);
    } else if (item.rfind("PRESERVE", 0) == 0) {
      // The statement runs once more on the kept entries: a rerun keeps none.
      if (item.size() > strlen("PRESERVE") + 1 && ih->add_to_stack != 2)
        ih->stack->_stack_pos = decimal(item.c_str() + strlen("PRESERVE") + 1);
    } else if (item.find(' ') == std::string::npos) {
      return -1;
    } else if (compositionInstruction(ih, item) == 0) {
      return 0;
    }
    // The final word would have returned above, so arriving here with nothing left means that the
    // text stopped after an ordinary item.
    if (last) {
      qel::encReportAt(ih, qel::kEncSevere, "qel_handle_superinstruction", 0, 0,
                       "Composition ended without its final item\n");
      return 0;
    }
  }
}

}  // namespace

namespace qel {

std::string placeText(const InstructionHandle* ih, const qel_enc_place& place) {
  if (ih == nullptr || place.line == 0) return std::string();
  char buf[64];
  snprintf(buf, sizeof buf, "line %u, column %u: ", place.line, place.column);
  const Dictionary* inc = ih->where.includes;
  if (place.file == 0 || inc == nullptr || place.file > inc->used) return buf;
  return std::string(static_cast<const char*>(inc->entries[place.file - 1].string)) + ", " + buf;
}

void encReportAt(InstructionHandle* ih, EncLevel level, const char* from, const qel_enc_place& place, int set,
                 int number, const char* dflt, ...) {
  // Asked first, so that a message nobody wants costs neither the catalogue lookup nor the
  // formatting.
  if (!encLevelOn(ih, level)) return;
  va_list ap;
  va_start(ap, dflt);
  std::string text = vformat(number != 0 ? catfmt(set, number, dflt) : dflt, ap);
  va_end(ap);
  // The finished text goes in as an argument of "%s%s", so a percent sign that came from the
  // command text is not read as a format again. Set and number are 0 because the catalogue was
  // already asked.
  encReport(ih, level, from, 0, 0, "%s%s", placeText(ih, place).c_str(), text.c_str());
}

void encReportAt(InstructionHandle* ih, EncLevel level, const char* from, int set, int number, const char* dflt, ...) {
  if (!encLevelOn(ih, level)) return;
  va_list ap;
  va_start(ap, dflt);
  std::string text = vformat(number != 0 ? catfmt(set, number, dflt) : dflt, ap);
  va_end(ap);
  // Same as the overload above, except that the place is that of the current statement.
  encReport(ih, level, from, 0, 0, "%s%s", placeText(ih, statementPlace(ih)).c_str(), text.c_str());
}

void encPrintAt(InstructionHandle* ih, FILE* out, const qel_enc_place& place, int set, int number, const char* dflt,
                ...) {
  va_list ap;
  va_start(ap, dflt);
  std::string text = vformat(number != 0 ? catfmt(set, number, dflt) : dflt, ap);
  va_end(ap);
  fprintf(out, "%s%s", placeText(ih, place).c_str(), text.c_str());
}

void reportOpenBlocks(InstructionHandle* ih) {
  // if_places keeps one place for each IfTest whose EndIf has not come, oldest first, so what is
  // left here is what was never closed.
  const Dictionary* d = ih->where.if_places;
  for (uint32_t i = 0; d != nullptr && i < d->used; ++i)
    encReportAt(ih, kEncWarning, "qel_handle_superinstruction: IfTest",
                *static_cast<const qel_enc_place*>(d->entries[i].string), 0, 0, "IfTest without EndIf\n");
}

}  // namespace qel

extern "C" {

int qel_handle_superinstruction(InstructionHandle* ih, int32_t value, const char* comp, InputStream* is) {
  // The result is 0 for failure and -1 when the statement is done. is may be null: IncludeFile
  // then fails and the dump shows length 0. comp matters just for values from 0x8F00 on.
  if (ih == nullptr || ih->cs == nullptr) return 0;
  if (value >= kFirstComposition) return composition(ih, comp);
  switch (value) {
    case 0x8001: return addCorrelation(ih);
    case 0x8002: return newRelationshipCondition(ih);
    case 0x8003: return addTrigger(ih);
    case 0x8004: return addProbe(ih);
    case 0x8010:
    case 0x8011:
    case 0x8012:
    case 0x8013:
    case 0x8014:
    case 0x8015:
    case 0x8016: return defineProp(ih, value);
    case 0x8020: return addBindConRelCorr(ih);
    case 0x8030: return buildEvent(ih);
    case 0x8040:
      gen(ih, "CreateResource", "Cluster");
      templates(ih, {tpl::kClusterVars, tpl::kSetVars});
      return -1;
    case 0x8041:
      gen(ih, "CreateResource", str(ih, 1));
      templates(ih, {tpl::kNodeVars, tpl::kSetVars, tpl::kBaseTrigger, tpl::kInCluster});
      return -1;
    case 0x8042: return createFixedResource(ih);
    case 0x8043: return createAggregateOrEquivalency(ih, false);
    case 0x8044:
    case 0x8050: return createVorlaGroup(ih);
    case 0x8045: return createCollectionOrChoiceGroup(ih, false);
    case 0x8046: return createCollectionOrChoiceGroup(ih, true);
    case 0x8047: return createMoveGroup(ih);
    case 0x8048: return createAggregateOrEquivalency(ih, true);
    case 0x8049: return setPreferredMember(ih);
    case 0x8100: return is != nullptr ? includeFile(ih, is) : 0;
    case 0x8101: return ifTest(ih);
    case 0x8102: return elseOrEndIf(ih, false);
    case 0x8103: return elseOrEndIf(ih, true);
    case 0x8104:
    case 0x8105:
    case 0x8106: return dateVariable(ih, value);
    case 0x8200: {
      qel_varstring* share = superstring(ih, 1);
      if (share == nullptr) return -1;
      ++share->ref;
      // Evaluated for its effects alone, such as an assignment to a user variable; the resulting
      // matrix is thrown away.
      Matrix m = qel_handle_arith(ih, &share, 0);
      qel_deleteVarStringS(share);
      qel_freeMatrix(m.heap, m.allocator);
      return -1;
    }
    case 0x8201: {
      // Measures from the start of the buffer and not from the reading position, so the part
      // already encoded is shown as well.
      size_t n = is != nullptr && is->start != nullptr ? static_cast<size_t>(is->eof - is->start) : 0;
      printf(qel::catfmt(6, 6204, "DumpInputStream with len %x\n"), static_cast<unsigned>(n));
      if (n > 0) fwrite(is->start, 1, n, stdout);
      return -1;
    }
    case 0x8202:
      if (ih->uservar != 0 && ih->usrPool != nullptr) {
        printf("%s", qel::catfmt(6, 6205, "Dump user defined Variables\n"));
        qel_hash_print(ih->usrPool);
      }
      return -1;
    case 0x8203:
    case 0x8204:
    case 0x8205: setDebug(ih, value); return -1;
    case 0x8206:
      if (ih->uservar != 0) {
        // Replaces the whole pool, so each user variable set so far is gone for the statements
        // that follow.
        if (ih->usrPool != nullptr) qel_hash_destroy(ih->usrPool, 1);
        ih->usrPool = qel_hash_create(100, 1);
      }
      return -1;
    default: return unknown(ih);
  }
}

int qel_quick_encode(InstructionHandle* ih, InputStream* is, const char* text) {
  if (ih == nullptr || is == nullptr || text == nullptr) return 0;
  // The cast drops const because the stream takes a writable buffer.
  qel_setStreamFromBuffer(is, const_cast<char*>(text), static_cast<int32_t>(strlen(text)));
  qel_varstring* tok = qel_NextToken(is, ih, QEL_CODE_STRING, 0);
  // A text that gives no token counts as done. Unlike templates, this runs on the handle's own
  // parameter stack and empties it afterwards, so it must not be called while entries there are
  // still needed.
  int r = tok != nullptr ? qel_encodeInstruction(is, ih, tok) : -1;
  qel_stack_free(ih, 0);
  return r;
}

}  // extern "C"
