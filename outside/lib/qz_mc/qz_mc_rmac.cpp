// The access client face of the stand-in: timed sessions with a pipe
// descriptor and their callback queues, command groups, registrations with
// events from the node fixture, the definitions of a few classes, the class
// action "InformCritRsrc" of "Vantor.PeerDomain", and canned answers for the
// other operations, each call logged with its arguments.
//
// Records handed out are registered with the shared model, so
// mc_free_response_1 releases them and tests count frees and live records.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qz_mc_internal.h"
#include "qz_mc_rmac.h"

using qz_mc_detail::enterSlot;
using qz_mc_detail::keepResponse;

namespace {

// Class names are compared as exact text, by findClass, by watches and by the queries. A caller
// has to spell them with the prefix, or it meets the answer for an unknown class.
const char* const kPeerNode = "Vantor.PeerNode";
const char* const kPeerDomain = "Vantor.PeerDomain";
// Serves twice: as the class id in the definitions and as the header of each node handle that
// nodeHandle makes.
const uint16_t kPeerNodeClassId = 0x21;
const uint16_t kPeerDomainClassId = 0x22;

using Frees = std::vector<std::function<void()>>;

// One record of an answer with the releases of what it points to.
template <typename R>
struct Rec {
  R r{};
  Frees frees;
};
template <typename R>
using Answer = std::vector<Rec<R>>;
// Builds an answer; non-zero is the call's code (the thread's error set).
template <typename R>
using Compute = std::function<int(Answer<R>&)>;

// A callback waiting for dispatch, and how to drop it unrun.
struct Pending {
  std::function<void()> run;
  std::function<void()> discard;
};

// State of one open session, guarded by Face::lock. It is held by shared_ptr, so a dispatch that
// is still running keeps it alive after rmacEndSession has taken it out of the map.
struct Session {
  mc_sess_hndl_t handle = 0;
  // Read end first, write end second. The read end is the descriptor the caller polls. Both become
  // -1 when the session ends, and signal then stops writing.
  int pipe[2] = {-1, -1};
  bool marked = false;  // a byte waits in the pipe
  // Set by rmacGetDescriptor and required by rmacFreeDescriptor, so freeing a descriptor that was
  // not handed out, or freeing it twice, gives MC_EINVAL.
  bool descriptorOut = false;
  // Set when the session is ended. The map entry is gone by then, so this flag is how a staying
  // dispatch, which holds its own pointer, learns that it must return.
  bool ended = false;
  // Set by the test hook to act out a lost session. The session stays in the map, so it can still
  // be ended, while liveSession refuses it for new work.
  bool dropped = false;
  // Number of threads now inside the staying loop of rmacDispatch. It goes up once on entry and
  // down once on either way out.
  unsigned staying = 0;
  std::deque<Pending> queue;
};

// An open command group. Entries are kept unrun, in the order of the calls, until sendGroup runs
// them. Cancelling a group therefore has no answers to free. The session is kept as a handle and
// looked up again when needed.
struct Group {
  mc_sess_hndl_t session;
  std::vector<std::function<void(Session&)>> entries;
};

// One event registration as stored under its id. Strings and names are copies, because the
// registration outlives the call that made it. A registration carries either eventStub or
// classStub, depending on which of the three builders filled it.
struct Registration {
  mc_sess_hndl_t session;
  std::string className;
  // Chooses how events are matched: by the handle bytes when true, by className when false.
  bool byHandle = false;
  qz_resource_handle_t handle{};
  // Attributes to send with a node event. Empty means the default list, kNodeAttrs.
  std::vector<std::string> attrs;
  std::string expression;
  std::string select;  // selection of a select registration, as given
  int32_t options = 0;
  mc_event_2_cb_t* eventStub = nullptr;
  // Class event registrations fill this one. It is what makes watches leave them out, so node
  // changes are not reported to them.
  mc_class_event_1_cb_t* classStub = nullptr;
  void* cookie = nullptr;
};

// One line of the node fixture. An absent number, id or name stays distinct from zero or empty
// text, because absent ones become empty arrays or null entries in the records.
struct Node {
  std::string key;
  std::optional<uint32_t> number;
  std::optional<uint64_t> id;
  uint32_t quorum = 0;
  std::vector<std::optional<std::string>> names;
  qz_resource_handle_t handle{};
  // Compares what a change event is about. The key is left out because reloadNodes pairs nodes by
  // key first, and the handle follows from the key.
  bool operator==(const Node& o) const {
    return number == o.number && id == o.id && quorum == o.quorum && names == o.names;
  }
};

// A resource with "OpState" that tests change; "AggregateResource" holds
// its aggregate's handle.
struct OpRes {
  std::string className;
  qz_resource_handle_t handle{};
  qz_resource_handle_t aggregate{};
  int32_t opState = 0;
};

// Description of a class as the definition queries report it. The position of an attribute in
// pattrs or dattrs is also the attribute id that qdefAttrs gives out.
struct ClassDef {
  std::string name;
  int32_t id;
  std::vector<std::pair<std::string, int32_t>> pattrs, dattrs;
  std::vector<std::string> actions;
};

// The shared state behind every entry point. Each public function takes the lock itself, while the
// helpers that receive a Face& expect the lock to be held already. The mutex is not recursive, so
// code running under it, such as a Compute, must reach the state through face() and must not lock
// again.
struct Face {
  std::mutex lock;
  // One condition for the sessions together, so it is notified with notify_all and each waiter
  // checks its own session again.
  std::condition_variable wake;
  std::map<mc_sess_hndl_t, std::shared_ptr<Session>> sessions;
  std::map<mc_cmdgrp_hndl_t, Group> groups;
  std::map<mc_registration_id_t, Registration> regs;
  // Sessions and groups count from separate starting values. sessionOf relies on this to tell from
  // a bare number which of the two it was given.
  uint32_t nextSession = 0x10001, nextGroup = 0x20001;
  int32_t nextReg = 0x30001;
  uint32_t nextResource = 0x500;
  // Codes for the next session starts, one used up per start, from the front.
  std::deque<int> startAnswers;
  // nodeText holds the fixture as last read. reloadNodes compares the file with it to see whether
  // anything has to be parsed.
  std::string nodeFile, nodeText;
  std::vector<Node> nodes;
  std::vector<ClassDef> extraClasses;
  std::vector<OpRes> opResources;
  bool critWithValue = false;
  uint32_t critValue = 0;
  // callsOut is the copy whose text mc_test_rmac_calls returns. Calls logged later grow calls and
  // do not move the text a test is reading.
  std::string calls, callsOut;
  // The caller's array pointer from the latest call that passed one. It is kept only to be
  // compared and must not be followed, since the array may be gone.
  const void* lastArray = nullptr;
};

Face& face() {
  static Face* f = new Face;  // outlives every caller
  return *f;
}

// Sets the thread's error and gives the code back, so a check can end in one return statement. The
// text travels as an argument of a fixed format, so a percent sign in it is not read as a
// conversion.
int fail(int rc, const char* text) {
  cu_set_error_1(rc, "qz_mc", nullptr, 0, 0, "%1$s", text);
  return rc;
}


// Hands p to the record. It must come from strdup or another malloc relative, because it is
// released with free.
template <typename R>
void ownText(Rec<R>& rec, char* p) {
  rec.frees.push_back([p] { free(p); });
}

// May be called on a record that already carries an error. The number and message are replaced,
// the earlier message stays in frees and is still released, and any error arguments set before
// remain as they are.
template <typename R>
void setError(Rec<R>& rec, int32_t num, const std::string& msg) {
  rec.r.mc_error.mc_errnum = num;
  rec.r.mc_error.mc_error_msg = strdup(msg.c_str());
  ownText(rec, rec.r.mc_error.mc_error_msg);
}

// The scripted error of the next response, if any, goes to this record.
template <typename R>
void scriptedError(Rec<R>& rec) {
  int32_t num;
  std::string msg;
  long long arg;
  // Taking the error also uses it up, so a single scripted error marks a single record. Event
  // records ask for it as well, so an event raised before the answer's first record takes it.
  if (!qz_mc_detail::takeNextError(&num, &msg, &arg)) return;
  setError(rec, num, msg);
  auto* a = static_cast<mc_error_arg_t*>(calloc(1, sizeof(mc_error_arg_t)));
  a->mc_arg_type = MC_ARG_LONG_LONG;
  a->mc_arg_value.mc_long_long = arg;
  rec.r.mc_error.mc_args = a;
  rec.r.mc_error.mc_arg_count = 1;
  rec.frees.push_back([a] { free(a); });
}

// Adds a zeroed record and returns a reference into the vector. The next add may move the vector,
// so finish with one record before asking for another.
template <typename R>
Rec<R>& add(Answer<R>& a) {
  a.emplace_back();
  scriptedError(a.back());
  return a.back();
}

// Records as the caller receives them: one block of all (response forms)
// or one block each (callback forms).
template <typename R>
R* block(Answer<R>& a) {
  // One record more than needed, so that an empty answer still asks calloc for memory and the
  // caller gets a block with a count of 0 rather than depending on what calloc does with a size of
  // zero.
  auto* p = static_cast<R*>(calloc(a.size() + 1, sizeof(R)));
  Frees all;
  for (size_t i = 0; i < a.size(); ++i) {
    // A shallow copy: the pointers inside the record now belong to the block, and their releases
    // move along with them. After this the answer must not run its own frees.
    p[i] = a[i].r;
    for (auto& f : a[i].frees) all.push_back(std::move(f));
  }
  // The release covers what the records point to. The block p itself is not among the things it
  // frees.
  keepResponse(p, [all = std::move(all)] {
    for (auto& f : all) f();
  });
  return p;
}

// Callback counterpart of block: each record is allocated alone, so a callback's receiver can free
// one without touching the others. It empties rec.frees, and the Rec must not be handed out a
// second time.
template <typename R>
R* single(Rec<R>& rec) {
  auto* p = static_cast<R*>(calloc(1, sizeof(R)));
  *p = rec.r;
  keepResponse(p, [frees = std::move(rec.frees)] {
    for (auto& f : frees) f();
  });
  return p;
}

// Turns a failed build into an answer of one error record, for the group forms, which have no
// caller left to return a code to. It does not go through add, so it leaves a scripted error for a
// later record.
template <typename R>
Answer<R> errorAnswer(int rc) {
  Answer<R> a(1);
  setError(a[0], rc, "the operation failed");
  return a;
}

void signal(Session& s) {
  // At most one byte is in the pipe however many entries wait. With three entries queued, the
  // first writes the byte and the other two find marked set. This keeps the pipe from filling up.
  if (!s.marked && !s.queue.empty() && s.pipe[1] >= 0) {
    char c = 1;
    if (write(s.pipe[1], &c, 1) == 1) s.marked = true;
  }
  // Wakes staying dispatches, which wait on the condition and not on the pipe. It runs even if no
  // byte was written, since they may have to look at the queue all the same.
  face().wake.notify_all();
}

// Takes the byte back once the queue is empty. While entries remain the byte stays, so a caller
// polling the descriptor still sees it readable. Call it after removing entries, under the same
// lock.
void unsignal(Session& s) {
  if (s.marked && s.queue.empty()) {
    char c;
    if (read(s.pipe[0], &c, 1) == 1) s.marked = false;
  }
}

// Queues one callback with one record. It must be called with the lock held, and it empties
// rec.frees.
template <typename R>
void queueStub(Session& s, void (*stub)(mc_sess_hndl_t, R*, void*), void* cookie, Rec<R>& rec) {
  R* p = single(rec);
  mc_sess_hndl_t h = s.handle;
  // run passes p to the callback, which from then on owns the record and has to free it. discard
  // frees it when the callback will not run. The session handle is captured by value, so the entry
  // does not depend on the Session object.
  s.queue.push_back(Pending{[stub, h, p, cookie] { stub(h, p, cookie); }, [p] { mc_free_response_1(p); }});
  signal(s);
}

// The session if it can take new work, otherwise null, which callers turn into MC_ESESSION. The
// pointer is good only while the lock is held.
Session* liveSession(Face& f, mc_sess_hndl_t h) {
  auto it = f.sessions.find(h);
  if (it == f.sessions.end() || it->second->ended || it->second->dropped) return nullptr;
  return it->second.get();
}

// Argument texts of the call log.
std::string txt(const char* s) { return s != nullptr ? std::string("\"") + s + "\"" : "null"; }
std::string num(long long v) { return std::to_string(v); }
std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%x", v);
  return b;
}
std::string handle(const qz_resource_handle_t& h) {
  return "H(" + hex(h.qz_header) + ":" + hex(h.qz_id.qz_id[0]) + "." + hex(h.qz_id.qz_id[1]) + "." +
         hex(h.qz_id.qz_id[2]) + "." + hex(h.qz_id.qz_id[3]) + ")";
}
// A null list keeps its count, as in null/3, while an empty list is logged as []. Null entries
// inside a list appear as null, as in ["Name",null].
std::string names(char* const* n, uint32_t count) {
  if (n == nullptr) return "null/" + num(count);
  std::string out = "[";
  for (uint32_t i = 0; i < count; ++i) out += (i ? "," : "") + txt(n[i]);
  return out + "]";
}
// Needed because some operations take char** and others const char**. The cast only lets both
// share one loop, which reads and does not write.
std::string names(const char* const* n, uint32_t count) { return names(const_cast<char* const*>(n), count); }
// Logs the element count and the values of the first two elements, each only if it is a QZ_UINT32.
// Three elements starting with 5 and 7 give sd(3:u5,u7). If only the second is a QZ_UINT32 of 7 in
// a pair, the text is sd(2,u7).
std::string sd(const qz_structured_data_t* p) {
  if (p == nullptr) return "sd(null)";
  std::string out = "sd(" + num(p->element_count);
  if (p->element_count > 0 && p->elements[0].data_type == QZ_UINT32)
    out += ":u" + num(p->elements[0].value.val_uint32);
  if (p->element_count > 1 && p->elements[1].data_type == QZ_UINT32)
    out += ",u" + num(p->elements[1].value.val_uint32);
  return out + ")";
}
// Logs the names of the attributes and not their values. A null array keeps its count, as names
// does.
std::string attrs(const mc_attribute_t* a, uint32_t count) {
  if (a == nullptr) return "attrs(null/" + num(count) + ")";
  std::string out = "attrs(";
  for (uint32_t i = 0; i < count; ++i) out += (i ? "," : "") + txt(a[i].mc_at_name);
  return out + ")";
}

// One line per call, with no trailing space when there are no arguments. Tests read these lines as
// text, so a change of format shows up in them.
void logCall(Face& f, const std::string& name, const std::string& args) {
  f.calls += name + (args.empty() ? "" : " ") + args + "\n";
}

// The four forms over one answer builder. bc and ac queue one stub call per
// record; bp and ap write one block and, where asked, the count. Group forms
// build their answer when the group is sent.
template <typename R>
int formBc(int op, const std::string& name, mc_sess_hndl_t h, void (*stub)(mc_sess_hndl_t, R*, void*),
           void* cookie, const std::string& args, Compute<R> c) {
  // The scripted failure is asked for before the lock and the log. A call that fails this way is
  // counted by enterSlot and does not appear in the call log. The other three forms keep the same
  // order.
  if (int rc = enterSlot(op)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  logCall(f, name, args);
  Session* s = liveSession(f, h);
  if (s == nullptr) return fail(MC_ESESSION, "no such session");
  if (stub == nullptr) return fail(MC_EINVAL, "no callback");
  Answer<R> a;
  // A failed build may have left records behind. Their releases have to be run here, because no
  // response took them over.
  if (int rc = c(a)) {
    for (auto& rec : a)
      for (auto& fr : rec.frees) fr();
    return rc;
  }
  // An answer without records queues nothing, so the callback is not called at all. Several
  // records give several callbacks, in record order.
  for (auto& rec : a) queueStub(*s, stub, cookie, rec);
  return MC_OK;
}

// The answer is built before the call returns. The caller's slots are written only on success;
// after any error rsp and count keep what they held.
template <typename R>
int formBp(int op, const std::string& name, mc_sess_hndl_t h, R** rsp, uint32_t* count, const std::string& args,
           Compute<R> c) {
  if (int rc = enterSlot(op)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  logCall(f, name, args);
  if (liveSession(f, h) == nullptr) return fail(MC_ESESSION, "no such session");
  if (rsp == nullptr) return fail(MC_EINVAL, "no response slot");
  Answer<R> a;
  if (int rc = c(a)) {
    for (auto& rec : a)
      for (auto& fr : rec.frees) fr();
    return rc;
  }
  *rsp = block(a);
  // count is null for operations that have no count argument, and also where a caller passed null.
  if (count != nullptr) *count = static_cast<uint32_t>(a.size());
  return MC_OK;
}

// The pointer leads into the map, so it holds only under the lock and until that group is erased.
Group* openGroup(Face& f, mc_cmdgrp_hndl_t grp) {
  auto it = f.groups.find(grp);
  return it != f.groups.end() ? &it->second : nullptr;
}

// Checks the group, its session and the callback now, but builds the answer only when the group is
// sent. The caller sees argument errors that the build finds as an error record in the callback,
// not as this call's return code.
template <typename R>
int formAc(int op, const std::string& name, mc_cmdgrp_hndl_t grp, void (*stub)(mc_sess_hndl_t, R*, void*),
           void* cookie, const std::string& args, Compute<R> c) {
  if (int rc = enterSlot(op)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  logCall(f, name, args);
  Group* gr = openGroup(f, grp);
  if (gr == nullptr) return fail(MC_ENOGROUP, "no such command group");
  if (liveSession(f, gr->session) == nullptr) return fail(MC_ESESSION, "no such session");
  if (stub == nullptr) return fail(MC_EINVAL, "no callback");
  // The builder c is copied into the entry. That is why the answer builders copy strings and name
  // lists out of the caller's memory: by the time the group is sent, the arrays may no longer
  // exist.
  gr->entries.push_back([stub, cookie, c](Session& s) {
    Answer<R> a;
    if (int rc = c(a)) {
      for (auto& rec : a)
        for (auto& fr : rec.frees) fr();
      a = errorAnswer<R>(rc);
    }
    for (auto& rec : a) queueStub(s, stub, cookie, rec);
  });
  return MC_OK;
}

// Like formAc, but the answer goes into the caller's slots. rsp and count are kept as plain
// pointers and written when the group is sent, so they must stay valid until then.
template <typename R>
int formAp(int op, const std::string& name, mc_cmdgrp_hndl_t grp, R** rsp, uint32_t* count,
           const std::string& args, Compute<R> c) {
  if (int rc = enterSlot(op)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  logCall(f, name, args);
  Group* gr = openGroup(f, grp);
  if (gr == nullptr) return fail(MC_ENOGROUP, "no such command group");
  if (liveSession(f, gr->session) == nullptr) return fail(MC_ESESSION, "no such session");
  if (rsp == nullptr) return fail(MC_EINVAL, "no response slot");
  gr->entries.push_back([rsp, count, c](Session&) {
    Answer<R> a;
    // A failed build still fills the slot, with one error record and a count of 1, so every entry
    // of a sent group gives its caller something to free.
    if (int rc = c(a)) {
      for (auto& rec : a)
        for (auto& fr : rec.frees) fr();
      a = errorAnswer<R>(rc);
    }
    *rsp = block(a);
    if (count != nullptr) *count = static_cast<uint32_t>(a.size());
  });
  return MC_OK;
}

// ---- classes and the node fixture ----------------------------------------

std::vector<ClassDef> classes(Face& f) {
  // The list is built anew for each call, the two fixed classes first and then those added by
  // tests, in order. findClass takes the first match, so an added class cannot replace a fixed one
  // of the same name there.
  std::vector<ClassDef> all{
      {kPeerNode,
       kPeerNodeClassId,
       {{"Name", QZ_CHAR_PTR},
        {"NodeList", QZ_UINT32_ARRAY},
        {"NodeIDs", QZ_UINT64_ARRAY},
        {"NodeNames", QZ_CHAR_PTR_ARRAY},
        {"IsQuorumNode", QZ_UINT32}},
       {{"ConfigChanged", QZ_INT32}},
       {}},
      {kPeerDomain, kPeerDomainClassId, {{"Name", QZ_CHAR_PTR}}, {{"OpState", QZ_INT32}}, {"InformCritRsrc"}}};
  for (const ClassDef& c : f.extraClasses) all.push_back(c);
  return all;
}

// Returns a pointer into the given vector. Callers keep that vector in a local variable for as
// long as they use the result.
const ClassDef* findClass(const std::vector<ClassDef>& all, const char* name) {
  if (name == nullptr) return nullptr;
  for (const ClassDef& c : all)
    if (c.name == name) return &c;
  return nullptr;
}

// 32-bit FNV-1a: the byte is mixed in with XOR before the multiplication, and the product wraps at
// 32 bits. The result is the same in each run, which keeps node handles stable.
uint32_t fnv(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// The handle depends on the key alone. A node keeps it when its line changes, and gets the same
// one back if it goes and later returns, so a registration by handle goes on matching.
qz_resource_handle_t nodeHandle(const std::string& key) {
  qz_resource_handle_t h{};
  h.qz_header = kPeerNodeClassId;
  h.qz_id.qz_id[0] = 0x504e0000;
  h.qz_id.qz_id[1] = fnv(key);
  return h;
}

// Reads lines of key, number, id, quorum value and any count of names, with # starting a comment
// and - meaning absent. The line "n1 1 0x1f 1 hostA -" gives key n1, number 1, id 31, quorum 1 and
// two names, the second one absent.
std::vector<Node> parseNodes(const std::string& text) {
  std::vector<Node> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string::size_type hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream ls(line);
    Node n;
    std::string number, id, quorum;
    // Fewer than four fields, which includes a blank line or a pure comment, skips the line
    // without an error.
    if (!(ls >> n.key >> number >> id >> quorum)) continue;  // blank or malformed
    char* end = nullptr;
    // Base 0 lets the fixture use decimal, 0x for hex or a leading 0 for octal. Text that is no
    // number reads as 0.
    if (number != "-") n.number = static_cast<uint32_t>(strtoul(number.c_str(), &end, 0));
    if (id != "-") n.id = strtoull(id.c_str(), &end, 0);
    n.quorum = static_cast<uint32_t>(strtoul(quorum.c_str(), &end, 0));
    std::string name;
    while (ls >> name) n.names.push_back(name == "-" ? std::nullopt : std::optional<std::string>(name));
    n.handle = nodeHandle(n.key);
    out.push_back(std::move(n));
  }
  return out;
}

// Copies a handle between the two struct types byte by byte. This needs both to have the same
// size, which the static_assert checks when compiling.
ct_resource_handle_t ct(const qz_resource_handle_t& h) {
  ct_resource_handle_t c;
  static_assert(sizeof c == sizeof h, "handles travel as 20 bytes");
  memcpy(&c, &h, sizeof c);
  return c;
}

// Makes a zeroed array and registers its release. The extra element keeps the allocation non-empty
// for n = 0. The release covers the array and its elements but not strings they point to, which
// need releases of their own.
ct_array_t* ctArray(uint32_t n, Frees& frees) {
  auto* a = static_cast<ct_array_t*>(calloc(1, sizeof(ct_array_t)));
  a->element_count = n;
  a->elements = static_cast<ct_value_t*>(calloc(n + 1, sizeof(ct_value_t)));
  frees.push_back([a] {
    free(a->elements);
    free(a);
  });
  return a;
}

// A persistent attribute of a node in the records' layout; false when the
// node has no such attribute.
bool nodeAttr(const Node& n, const std::string& name, mc_attribute_t& at, Frees& frees) {
  // Clears whatever the caller's variable held, since the branches below fill only some of the
  // fields.
  at = mc_attribute_t{};
  if (name == "NodeList") {
    at.mc_at_dtype = CT_UINT32_ARRAY;
    // A missing number becomes an array with no elements, not an array holding 0.
    ct_array_t* a = ctArray(n.number ? 1 : 0, frees);
    if (n.number) a->elements[0].val_uint32 = *n.number;
    at.mc_at_value.ptr_array = a;
  } else if (name == "NodeIDs") {
    at.mc_at_dtype = CT_UINT64_ARRAY;
    ct_array_t* a = ctArray(n.id ? 1 : 0, frees);
    if (n.id) a->elements[0].val_uint64 = *n.id;
    at.mc_at_value.ptr_array = a;
  } else if (name == "NodeNames") {
    at.mc_at_dtype = CT_CHAR_PTR_ARRAY;
    ct_array_t* a = ctArray(static_cast<uint32_t>(n.names.size()), frees);
    for (size_t i = 0; i < n.names.size(); ++i) {
      // An absent name leaves its element as the null pointer from calloc, so the later names keep
      // their positions.
      if (!n.names[i]) continue;
      char* p = strdup(n.names[i]->c_str());
      // The string is captured by its own pointer in its release, so it does not matter that the
      // array's release comes earlier in the list.
      a->elements[i].ptr_char = p;
      frees.push_back([p] { free(p); });
    }
    at.mc_at_value.ptr_array = a;
  } else if (name == "IsQuorumNode") {
    at.mc_at_dtype = CT_UINT32;
    at.mc_at_value.val_uint32 = n.quorum;
  } else if (name == "Name") {
    at.mc_at_dtype = CT_CHAR_PTR;
    char* p = strdup(n.key.c_str());
    at.mc_at_value.ptr_char = p;
    frees.push_back([p] { free(p); });
  } else if (name == "ConfigChanged") {
    // The value stays 0 from the reset above, in line with holdsNow, which treats a condition on a
    // changed configuration as false.
    at.mc_at_dtype = CT_INT32;
  } else {
    return false;
  }
  // The name is copied only after the attribute is known, so the path that returns false has
  // allocated nothing.
  at.mc_at_name = strdup(name.c_str());
  char* nm = at.mc_at_name;
  frees.push_back([nm] { free(nm); });
  return true;
}

std::vector<std::string> wantedNames(const char* const* names, uint32_t count,
                                     std::initializer_list<const char*> all) {
  std::vector<std::string> out;
  // No list, or a list of length 0, means the whole default list. Null entries in a given list are
  // skipped.
  if (names == nullptr || count == 0) {
    for (const char* a : all) out.push_back(a);
  } else {
    for (uint32_t i = 0; i < count; ++i)
      if (names[i] != nullptr) out.push_back(names[i]);
  }
  return out;
}

// Attributes the node does not have are left out without an error, so the count can be smaller
// than the number of names asked for. Asking for "NodeIDs" and an unknown name gives a count of 1.
void nodeAttrs(const Node& n, const std::vector<std::string>& want, mc_attribute_t** out, uint32_t* count,
               Frees& frees) {
  std::vector<mc_attribute_t> list;
  for (const std::string& w : want) {
    mc_attribute_t at;
    if (nodeAttr(n, w, at, frees)) list.push_back(at);
  }
  // The extra element gives a non-empty allocation when nothing matched. The attributes are copied
  // shallowly, and what they point to is already in frees.
  auto* a = static_cast<mc_attribute_t*>(calloc(list.size() + 1, sizeof(mc_attribute_t)));
  std::copy(list.begin(), list.end(), a);
  frees.push_back([a] { free(a); });
  *out = a;
  *count = static_cast<uint32_t>(list.size());
}

// The default list for node queries and events. "Name" is not in it, but nodeAttr answers it when
// it is asked for by name.
const std::initializer_list<const char*> kNodeAttrs = {"NodeList", "NodeIDs", "NodeNames", "IsQuorumNode"};

// An event of the registration about the node.
void raise(Face& f, mc_registration_id_t id, const Registration& reg, const Node& n, uint32_t flags, bool removed) {
  auto s = f.sessions.find(reg.session);
  // An ended session can no longer take entries, and a registration without this kind of callback
  // has nothing to call.
  if (s == f.sessions.end() || s->second->ended || reg.eventStub == nullptr) return;
  Rec<mc_event_2_t> rec;
  scriptedError(rec);
  rec.r.mc_event_flags = flags;
  rec.r.mc_reg_id = id;
  // A constant, so the records do not vary between runs.
  rec.r.mc_timestamp = 1767000000;
  rec.r.mc_rsrc_hndl = ct(n.handle);
  std::vector<std::string> want;
  // A removed node is reported without attributes. want stays empty, nodeAttrs then gives a count
  // of 0, and the handle says which node it was.
  if (!removed) {
    want = wantedNames(nullptr, 0, kNodeAttrs);
    // A list given at registration replaces the default and does not add to it.
    if (!reg.attrs.empty()) want = reg.attrs;
  }
  nodeAttrs(n, want, &rec.r.mc_attrs, &rec.r.mc_attr_count, rec.frees);
  // The event names the node by its first name. Without one, or if the first is absent, the field
  // stays null.
  if (!n.names.empty() && n.names[0]) {
    rec.r.mc_node_name = strdup(n.names[0]->c_str());
    ownText(rec, rec.r.mc_node_name);
  }
  queueStub(*s->second, reg.eventStub, reg.cookie, rec);
}

// Decides who hears of a node change. Neither the expression nor the selection text is looked at
// here, so any select registration on the node class hears about every node. Handles are compared
// over all their bytes.
bool watches(const Registration& r, const Node& n) {
  if (r.byHandle) return memcmp(&r.handle, &n.handle, sizeof n.handle) == 0;
  return r.className == kPeerNode && r.classStub == nullptr;
}

// Walks the registrations in the order of their ids, so the older registration gets its event
// first.
void raiseAll(Face& f, const Node& n, uint32_t flags, bool removed) {
  for (auto& [id, reg] : f.regs)
    if (watches(reg, n)) raise(f, id, reg, n, flags, removed);
}

const char* const kOpStateExpr = "OpState != OpState@P";

// The selection on "AggregateResource" that names the handle: the two
// 16-bit halves of the header as stored, then the four id words.
std::string aggregateSelection(const qz_resource_handle_t& h) {
  // The header is split by copying bytes, not by shifting, so the order of the halves follows the
  // machine. On a little-endian one, header 0x00220021 gives 0x21 first and then 0x22.
  uint16_t half[2];
  memcpy(half, &h.qz_header, sizeof half);
  char b[128];
  // The text must match a caller's selection character for character, because watchesOpState
  // compares the two as strings.
  snprintf(b, sizeof b, "AggregateResource == \"0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\"", half[0], half[1],
           h.qz_id.qz_id[0], h.qz_id.qz_id[1], h.qz_id.qz_id[2], h.qz_id.qz_id[3]);
  return b;
}

// The expression has to be exactly kOpStateExpr, spaces included. A class registration without a
// selection takes every resource of the class; one with a selection takes those whose aggregate's
// handle gives the same text.
bool watchesOpState(const Registration& r, const OpRes& o) {
  if (r.expression != kOpStateExpr || r.eventStub == nullptr) return false;
  if (r.byHandle) return memcmp(&r.handle, &o.handle, sizeof o.handle) == 0;
  return r.className == o.className && (r.select.empty() || r.select == aggregateSelection(o.aggregate));
}

// An "OpState" event of the registration about the resource.
void raiseOpState(Face& f, mc_registration_id_t id, const Registration& reg, const OpRes& o, uint32_t flags) {
  // The callback is not checked here, because watchesOpState refuses registrations without one.
  // Ask it before calling this.
  auto s = f.sessions.find(reg.session);
  if (s == f.sessions.end() || s->second->ended) return;
  Rec<mc_event_2_t> rec;
  scriptedError(rec);
  rec.r.mc_event_flags = flags;
  rec.r.mc_reg_id = id;
  rec.r.mc_timestamp = 1767000000;
  rec.r.mc_rsrc_hndl = ct(o.handle);
  auto* a = static_cast<mc_attribute_t*>(calloc(2, sizeof(mc_attribute_t)));
  a[0].mc_at_name = strdup("OpState");
  a[0].mc_at_dtype = CT_INT32;
  a[0].mc_at_value.val_int32 = o.opState;
  char* nm = a[0].mc_at_name;
  // The attribute's name and the array are released together, so the one entry has to keep both
  // pointers.
  rec.frees.push_back([a, nm] {
    free(nm);
    free(a);
  });
  rec.r.mc_attrs = a;
  rec.r.mc_attr_count = 1;
  queueStub(*s->second, reg.eventStub, reg.cookie, rec);
}

// Returns how many registrations matched, which the test hook passes on so that a test knows how
// many callbacks to expect.
int raiseOpStateAll(Face& f, const OpRes& o) {
  int told = 0;
  for (auto& [id, reg] : f.regs)
    if (watchesOpState(reg, o)) {
      raiseOpState(f, id, reg, o, 0);
      ++told;
    }
  return told;
}

// Reads the fixture again; with events, every node that appeared, went or
// changed is reported to the registrations on the class.
void reloadNodes(Face& f, bool events) {
  std::string text;
  // With no file set, or one that cannot be read, the text is empty. That counts as a fixture
  // without nodes, and with events on, each known node is reported as gone.
  if (!f.nodeFile.empty()) {
    std::ifstream in(f.nodeFile);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  // Makes the call cheap enough to repeat on each dispatch, and keeps one change from being
  // reported twice.
  if (text == f.nodeText) return;
  f.nodeText = text;
  std::vector<Node> next = parseNodes(text);
  if (events) {
    for (const Node& n : next) {
      const Node* old = nullptr;
      for (const Node& o : f.nodes)
        if (o.key == n.key) old = &o;
      // New nodes carry the assign flag and changed ones carry no flag. An edit that touches only
      // comments or spacing passes the text check above but raises nothing here, as the parsed
      // nodes are equal.
      if (old == nullptr) raiseAll(f, n, MC_EVENT_ASSIGN_NEW_RESOURCE, false);
      else if (!(*old == n)) raiseAll(f, n, 0, false);
    }
    for (const Node& o : f.nodes) {
      bool kept = false;
      for (const Node& n : next) kept = kept || n.key == o.key;
      // A node that is gone is reported from its old entry, the only place that still has its
      // handle and names.
      if (!kept) raiseAll(f, o, MC_EVENT_UNASSIGN_UNDEF, true);
    }
  }
  // The old list is replaced last, because the comparison above reads from it.
  f.nodes = std::move(next);
}

// Finds a node of the last read by its handle bytes, or null. The pointer is good until the next
// reloadNodes.
const Node* findNode(Face& f, const qz_resource_handle_t& h) {
  for (const Node& n : f.nodes)
    if (memcmp(&n.handle, &h, sizeof h) == 0) return &n;
  return nullptr;
}

// ---- answers ---------------------------------------------------------------

// Expressions the stand-in evaluates at registration: "ConfigChanged != 0"
// is false while nothing changes; anything else holds.
bool holdsNow(const std::string& expression) { return expression != "ConfigChanged != 0"; }

// Common end of the three kinds of registration. The checks and the new id belong to the returned
// builder, so a registration made in a command group comes into being when the group is sent.
Compute<mc_reg_rsp_t> registerEvents(Registration reg, const char* expression, const char* rearm, bool needClass) {
  reg.expression = expression != nullptr ? expression : "";
  (void)rearm;
  // A null expression is stored as empty text, so whether one was given has to be carried
  // separately. Empty text passes the check and null does not.
  return [reg, needClass, hasExpr = expression != nullptr](Answer<mc_reg_rsp_t>& a) {
    if ((needClass && reg.className.empty()) || !hasExpr) return fail(MC_EINVAL, "missing class or expression");
    if (reg.eventStub == nullptr && reg.classStub == nullptr) return fail(MC_EINVAL, "no event callback");
    Face& f = face();
    // An id is taken only after the checks, so a refused registration does not use one up.
    mc_registration_id_t id = f.nextReg++;
    f.regs[id] = reg;
    // The answer's record is made before any event, so a scripted error goes to the registration's
    // answer and not to its first event.
    add(a).r.mc_reg_id = id;
    // An immediate evaluation reports the present state without waiting for a change. Its events
    // are queued while the answer is still being built, so with the callback forms they stand in
    // the queue ahead of the registration's own callback.
    if ((reg.options & MC_REG_OPTS_IMMED_EVAL) != 0 && reg.expression == kOpStateExpr) {
      for (const OpRes& o : f.opResources)
        if (watchesOpState(reg, o)) raiseOpState(f, id, reg, o, MC_EVENT_IMMED_EVAL);
    } else if ((reg.options & MC_REG_OPTS_IMMED_EVAL) != 0 && holdsNow(reg.expression)) {
      // The fixture is read first, so the immediate events describe the nodes as they are now.
      reloadNodes(f, true);
      for (const Node& n : f.nodes)
        if (watches(reg, n)) raise(f, id, reg, n, MC_EVENT_IMMED_EVAL, false);
    }
    return 0;
  };
}

// Copies a caller's list so that it can be used after the call. A null list gives an empty one
// whatever the count, and null entries are dropped.
std::vector<std::string> copyNames(char* const* names, uint32_t count) {
  std::vector<std::string> out;
  for (uint32_t i = 0; names != nullptr && i < count; ++i)
    if (names[i] != nullptr) out.push_back(names[i]);
  return out;
}

Registration handleReg(mc_sess_hndl_t s, int32_t options, qz_resource_handle_t h, char** attrs, uint32_t n,
                       mc_event_2_cb_t* stub, void* cookie) {
  Registration r;
  r.session = s;
  r.className = kPeerNode;
  // From here on the handle alone decides what matches. className is filled in but not consulted
  // for a registration by handle.
  r.byHandle = true;
  r.handle = h;
  r.attrs = copyNames(attrs, n);
  r.options = options;
  r.eventStub = stub;
  r.cookie = cookie;
  return r;
}

Registration classReg(mc_sess_hndl_t s, int32_t options, const char* className, char** attrs, uint32_t n,
                      mc_class_event_1_cb_t* stub, void* cookie) {
  Registration r;
  r.session = s;
  // Null turns into empty text, which registerEvents refuses where a class is required.
  r.className = className != nullptr ? className : "";
  r.attrs = copyNames(attrs, n);
  r.options = options;
  r.classStub = stub;
  r.cookie = cookie;
  return r;
}

Registration selectReg(mc_sess_hndl_t s, int32_t options, const char* className, const char* select, char** attrs,
                       uint32_t n, mc_event_2_cb_t* stub, void* cookie) {
  Registration r;
  r.session = s;
  r.className = className != nullptr ? className : "";
  // An absent selection is stored as empty text, which watchesOpState reads as no restriction.
  r.select = select != nullptr ? select : "";
  r.attrs = copyNames(attrs, n);
  r.options = options;
  r.eventStub = stub;
  r.cookie = cookie;
  return r;
}

Compute<mc_unreg_rsp_t> unregister(mc_registration_id_t id) {
  return [id](Answer<mc_unreg_rsp_t>& a) {
    Face& f = face();
    // The id alone decides what is removed. Events already queued for the registration stay in the
    // queue and are still delivered.
    if (f.regs.erase(id) == 0) return fail(MC_EINVAL, "no such registration");
    add(a).r.mc_reg_id = id;
    return 0;
  };
}

Compute<mc_qdef_rsrc_class_rsp_t> qdefClass(const char* className) {
  // Null means all classes and is kept apart from a name, so empty text is looked up like any
  // other name and not taken as a request for the whole list.
  std::optional<std::string> name = className ? std::optional<std::string>(className) : std::nullopt;
  return [name](Answer<mc_qdef_rsrc_class_rsp_t>& a) {
    std::vector<ClassDef> all = classes(face());
    for (const ClassDef& c : all) {
      if (name && c.name != *name) continue;
      auto& rec = add(a);
      rec.r.mc_class_id = c.id;
      rec.r.mc_class_name = strdup(c.name.c_str());
      ownText(rec, rec.r.mc_class_name);
      rec.r.mc_p_attr_count = static_cast<int32_t>(c.pattrs.size());
      rec.r.mc_d_attr_count = static_cast<int32_t>(c.dattrs.size());
      rec.r.mc_action_count = static_cast<int32_t>(c.actions.size());
    }
    // An unknown class is an error inside the record, while the call itself succeeds with a count
    // of 1.
    if (name && a.empty()) setError(add(a), 1, "unknown resource class");
    return 0;
  };
}

// One record per attribute of the class asked for (all without names); a
// name the class lacks gets error number 1, an unknown class one record
// with error number 1.
template <typename R>
Compute<R> qdefAttrs(const char* className, const char* const* names, uint32_t count, bool persistent) {
  // A null class is treated like an unknown one here: the caller gets an error record, not
  // MC_EINVAL.
  std::string cls = className != nullptr ? className : "";
  std::vector<std::string> asked = copyNames(const_cast<char* const*>(names), count);
  return [cls, asked, persistent](Answer<R>& a) {
    std::vector<ClassDef> all = classes(face());
    const ClassDef* c = findClass(all, cls.c_str());
    if (c == nullptr) {
      setError(add(a), 1, "unknown resource class");
      return 0;
    }
    const auto& defs = persistent ? c->pattrs : c->dattrs;
    std::vector<std::string> want = asked;
    if (want.empty())
      for (auto& d : defs) want.push_back(d.first);
    int32_t id = 0;
    for (const std::string& w : want) {
      auto& rec = add(a);
      rec.r.mc_at_name = strdup(w.c_str());
      ownText(rec, rec.r.mc_at_name);
      bool found = false;
      for (size_t i = 0; i < defs.size(); ++i)
        if (defs[i].first == w) {
          found = true;
          // The id is the attribute's position in the class, not in the request. Asking the node
          // class for "NodeIDs" and then an unknown name gives id 2 in the first record and an
          // error in the second.
          rec.r.mc_at_id = static_cast<int32_t>(i);
          rec.r.mc_at_dtype = defs[i].second;
        }
      if (!found) setError(rec, 1, "unknown attribute");
      ++id;
    }
    return 0;
  };
}

// A canned record per call for the definitions with no model behind them.
template <typename R>
Compute<R> cannedOne() {
  // The one record is blank apart from a scripted error, if one is waiting.
  return [](Answer<R>& a) {
    add(a);
    return 0;
  };
}

Compute<mc_qdef_actions_rsp_t> qdefActions(const char* className) {
  std::string cls = className != nullptr ? className : "";
  return [cls](Answer<mc_qdef_actions_rsp_t>& a) {
    std::vector<ClassDef> all = classes(face());
    const ClassDef* c = findClass(all, cls.c_str());
    auto& rec = add(a);
    if (c == nullptr) {
      setError(rec, 1, "unknown resource class");
      return 0;
    }
    // The extra entry gives a class without actions a non-null array with a count of 0. An unknown
    // class leaves the pointer null and sets the error instead.
    auto* defs = static_cast<mc_action_def_t*>(calloc(c->actions.size() + 1, sizeof(mc_action_def_t)));
    rec.frees.push_back([defs] { free(defs); });
    for (size_t i = 0; i < c->actions.size(); ++i) {
      // Action ids start at 1, so 0 does not name an action.
      defs[i].mc_action_id = static_cast<int32_t>(i + 1);
      defs[i].mc_action_name = strdup(c->actions[i].c_str());
      ownText(rec, defs[i].mc_action_name);
    }
    rec.r.mc_actions = defs;
    rec.r.mc_action_count = static_cast<uint16_t>(c->actions.size());
    return 0;
  };
}

Compute<mc_enumerate_rsp_t> enumerate(const char* className) {
  std::string cls = className != nullptr ? className : "";
  // Remembered because the string cannot tell null from empty text. Only null is refused.
  bool missing = className == nullptr;
  return [cls, missing](Answer<mc_enumerate_rsp_t>& a) {
    if (missing) return fail(MC_EINVAL, "no resource class");
    Face& f = face();
    // Brings the node list up to date and queues events for what changed, so registrations hear of
    // a change that this answer already shows.
    reloadNodes(f, true);
    auto& rec = add(a);
    rec.r.mc_class_name = strdup(cls.c_str());
    ownText(rec, rec.r.mc_class_name);
    // One record carries all the handles; the count in the record is the number of nodes, while
    // the count of the response is 1. Other classes get a record with their name and no handles.
    if (cls == kPeerNode) {
      auto* h = static_cast<ct_resource_handle_t*>(calloc(f.nodes.size() + 1, sizeof(ct_resource_handle_t)));
      for (size_t i = 0; i < f.nodes.size(); ++i) h[i] = ct(f.nodes[i].handle);
      rec.r.mc_rsrc_hndls = h;
      rec.r.mc_count = static_cast<uint32_t>(f.nodes.size());
      rec.frees.push_back([h] { free(h); });
    }
    return 0;
  };
}

// Attribute queries of the node fixture; other classes have no resources.
Compute<mc_query_rsp_t> querySelect(const char* className, const char* const* names, uint32_t count,
                                    bool persistent) {
  std::string cls = className != nullptr ? className : "";
  bool missing = className == nullptr;
  std::vector<std::string> asked = copyNames(const_cast<char* const*>(names), count);
  return [cls, missing, asked, persistent](Answer<mc_query_rsp_t>& a) {
    if (missing) return fail(MC_EINVAL, "no resource class");
    Face& f = face();
    reloadNodes(f, true);
    // Success with no records. The response forms give a count of 0, and the callback forms call
    // nothing back.
    if (cls != kPeerNode) return 0;
    std::vector<std::string> want = asked;
    // The persistent flag only chooses the list used when no names are given. Names that are given
    // go to nodeAttr unchanged.
    if (want.empty()) want = persistent ? std::vector<std::string>(kNodeAttrs.begin(), kNodeAttrs.end()) : std::vector<std::string>{"ConfigChanged"};
    for (const Node& n : f.nodes) {
      auto& rec = add(a);
      rec.r.mc_rsrc_hndl = ct(n.handle);
      nodeAttrs(n, want, &rec.r.mc_attrs, &rec.r.mc_attr_count, rec.frees);
    }
    return 0;
  };
}

Compute<mc_query_rsp_t> queryHandle(qz_resource_handle_t h, char** names, uint32_t count, bool persistent) {
  std::vector<std::string> asked = copyNames(names, count);
  return [h, asked, persistent](Answer<mc_query_rsp_t>& a) {
    Face& f = face();
    reloadNodes(f, true);
    auto& rec = add(a);
    // The handle is put in before the lookup, so a caller can tell which one an error record is
    // about.
    rec.r.mc_rsrc_hndl = ct(h);
    const Node* n = findNode(f, h);
    if (n == nullptr) {
      setError(rec, 1, "unknown resource handle");
      return 0;
    }
    std::vector<std::string> want = asked;
    if (want.empty()) want = persistent ? std::vector<std::string>(kNodeAttrs.begin(), kNodeAttrs.end()) : std::vector<std::string>{"ConfigChanged"};
    nodeAttrs(*n, want, &rec.r.mc_attrs, &rec.r.mc_attr_count, rec.frees);
    return 0;
  };
}

template <typename R>
Compute<R> classNamed(const char* className, bool required) {
  // Copied for the same reason as in the other builders: a group may run this after the caller's
  // string is gone.
  std::string cls = className != nullptr ? className : "";
  bool missing = className == nullptr;
  return [cls, missing, required](Answer<R>& a) {
    if (missing && required) return fail(MC_EINVAL, "no resource class");
    auto& rec = add(a);
    if (!missing) {
      rec.r.mc_class_name = strdup(cls.c_str());
      ownText(rec, rec.r.mc_class_name);
    }
    return 0;
  };
}

// Answers with the handle it was given. The handle is not looked up, so any value succeeds.
Compute<mc_rsrc_hndl_rsp_t> handleEcho(qz_resource_handle_t h) {
  return [h](Answer<mc_rsrc_hndl_rsp_t>& a) {
    add(a).r.mc_rsrc_hndl = ct(h);
    return 0;
  };
}

Compute<mc_class_action_rsp_2_t> classAction(const char* className, const char* action, char** nodes,
                                             uint32_t nodeCount) {
  std::string cls = className != nullptr ? className : "", act = action != nullptr ? action : "";
  bool missing = className == nullptr || action == nullptr;
  std::vector<std::string> where = copyNames(nodes, nodeCount);
  return [cls, act, missing, where](Answer<mc_class_action_rsp_2_t>& a) {
    if (missing) return fail(MC_EINVAL, "no class or action name");
    Face& f = face();
    std::vector<ClassDef> all = classes(f);
    const ClassDef* c = findClass(all, cls.c_str());
    // Without a node list the answer comes from one made-up node. With a list there is one record
    // per node, in the caller's order, and names are not checked against the fixture.
    std::vector<std::string> at = where.empty() ? std::vector<std::string>{"node1"} : where;
    for (const std::string& node : at) {
      auto& rec = add(a);
      rec.r.mc_class_name = strdup(cls.c_str());
      rec.r.mc_action_name = strdup(act.c_str());
      rec.r.mc_node_name = strdup(node.c_str());
      ownText(rec, rec.r.mc_class_name);
      ownText(rec, rec.r.mc_action_name);
      ownText(rec, rec.r.mc_node_name);
      // An action has to belong to the named class. Otherwise each node's record carries the error
      // and no result data.
      bool known = c != nullptr && std::find(c->actions.begin(), c->actions.end(), act) != c->actions.end();
      if (!known) {
        setError(rec, 1, "unknown class action");
        continue;
      }
      // The answer's results: one structured data, with the scripted value.
      auto* data = static_cast<ct_structured_data_t*>(calloc(1, sizeof(ct_structured_data_t)));
      data->elements = static_cast<ct_sd_element_t*>(calloc(1, sizeof(ct_sd_element_t)));
      // The element is allocated either way but counted only when a value is scripted. With a
      // scripted value of 7 the data has one CT_UINT32 element of 7; without one it has
      // element_count 0.
      if (f.critWithValue) {
        data->element_count = 1;
        data->elements[0].data_type = CT_UINT32;
        data->elements[0].value.val_uint32 = f.critValue;
      }
      rec.r.mc_data = data;
      rec.r.mc_data_count = 1;
      rec.frees.push_back([data] {
        free(data->elements);
        free(data);
      });
    }
    return 0;
  };
}

// The action's name is only checked for null. What the action was shows in the call log and not in
// the answer.
Compute<mc_action_rsp_t> resourceAction(qz_resource_handle_t h, const char* action) {
  bool missing = action == nullptr;
  return [h, missing](Answer<mc_action_rsp_t>& a) {
    if (missing) return fail(MC_EINVAL, "no action name");
    auto& rec = add(a);
    rec.r.mc_rsrc_hndl = ct(h);
    return 0;
  };
}

Compute<mc_rsrc_hndl_rsp_t> validate(const qz_resource_handle_t* handles, uint32_t count) {
  std::vector<qz_resource_handle_t> hs;
  // The handles are copied because a group may use them long after the call.
  for (uint32_t i = 0; handles != nullptr && i < count; ++i) hs.push_back(handles[i]);
  // No array with a count of 0 is an empty request and succeeds without records. No array with a
  // larger count is refused.
  bool bad = handles == nullptr && count > 0;
  return [hs, bad](Answer<mc_rsrc_hndl_rsp_t>& a) {
    if (bad) return fail(MC_EINVAL, "no handles");
    Face& f = face();
    reloadNodes(f, true);
    for (const auto& h : hs) {
      auto& rec = add(a);
      rec.r.mc_rsrc_hndl = ct(h);
      // A handle counts as known only if it belongs to a node of the fixture. Handles set through
      // mc_test_set_op_state are not consulted.
      if (findNode(f, h) == nullptr) setError(rec, 1, "unknown resource handle");
    }
    return 0;
  };
}

Compute<mc_undefine_rsrc_rsp_t> undefineResource(qz_resource_handle_t h) {
  return [h](Answer<mc_undefine_rsrc_rsp_t>& a) {
    add(a).r.mc_rsrc_hndl = ct(h);
    return 0;
  };
}

Compute<mc_define_rsrc_rsp_t> defineResource(const char* className) {
  std::string cls = className != nullptr ? className : "";
  bool missing = className == nullptr;
  return [cls, missing](Answer<mc_define_rsrc_rsp_t>& a) {
    if (missing) return fail(MC_EINVAL, "no resource class");
    Face& f = face();
    auto& rec = add(a);
    rec.r.mc_class_name = strdup(cls.c_str());
    ownText(rec, rec.r.mc_class_name);
    rec.r.mc_rsrc_hndl.ct_header = 0x30;
    // Each resource defined gets the next id, 0x500 and then 0x501 after a reset. The resource is
    // not stored, so later queries do not find it.
    rec.r.mc_rsrc_hndl.ct_rsrc_id.ct_id[0] = f.nextResource++;
    return 0;
  };
}

Compute<mc_set_rsp_t> setHandle(qz_resource_handle_t h) {
  return [h](Answer<mc_set_rsp_t>& a) {
    add(a).r.mc_rsrc_hndl = ct(h);
    return 0;
  };
}

Compute<mc_set_rsp_t> setSelect(const char* className) {
  // Only whether a class was named matters to the answer, so the name itself is not kept.
  bool missing = className == nullptr;
  return [missing](Answer<mc_set_rsp_t>& a) {
    if (missing) return fail(MC_EINVAL, "no resource class");
    add(a);
    return 0;
  };
}

// Records the array's address and returns empty text, which lets it stand at the front of a log
// expression. The arguments are evaluated before a form's body runs, so the lock taken here is
// free again by then, and the address is noted even when the call goes on to fail.
std::string noteArray(const void* p) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  f.lastArray = p;
  return "";
}

// Tells whether a callback and a cookie were given, not their addresses, which would differ
// between runs.
std::string stubs(const void* stub, const void* cookie) {
  return std::string(stub != nullptr ? " stub" : " null") + (cookie != nullptr ? " cookie" : " null");
}

// The session of a form's first argument: itself, or the group's session.
mc_sess_hndl_t sessionOf(uint32_t first) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  if (f.sessions.count(first) != 0) return first;
  auto it = f.groups.find(first);
  return it != f.groups.end() ? it->second.session : 0;
}

}  // namespace

// ---- shared entry points handed over by qz_mc.cpp --------------------------

namespace qz_mc_detail {

// True for a dropped session as well, since it stays in the map until it is ended.
bool rmacOwns(mc_sess_hndl_t session) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  return f.sessions.count(session) != 0;
}

int rmacEndSession(mc_sess_hndl_t session) {
  // A scripted failure returns here, before anything is touched, so the session is still open
  // afterwards.
  if (int rc = enterSlot(MC_SLOT_END_SESSION)) return rc;
  Face& f = face();
  std::deque<Pending> dropped;
  bool wasDropped;
  {
    std::lock_guard<std::mutex> g(f.lock);
    logCall(f, "mc_end_session_1", "");
    auto it = f.sessions.find(session);
    if (it == f.sessions.end()) return fail(MC_ESESSION, "no such session");
    // Keeps the Session alive past the erase below. A staying dispatch may hold it too, and then
    // it lives until that thread has left.
    std::shared_ptr<Session> s = it->second;
    wasDropped = s->dropped;
    // Set before the wake-up, so that a waiting dispatch finds it when it looks again.
    s->ended = true;
    // The waiting entries are moved out under the lock and dropped after it is released, so their
    // records are not freed while the lock is held.
    dropped.swap(s->queue);
    // Closing the read end makes the descriptor the caller polled invalid. The -1 keeps signal
    // from writing to a number that the system may have given to another file.
    for (int& fd : s->pipe) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    // Registrations and groups refer to the session by handle, so they go with it and no later
    // event looks for a session that has ended.
    for (auto r = f.regs.begin(); r != f.regs.end();) r = r->second.session == session ? f.regs.erase(r) : std::next(r);
    for (auto gr = f.groups.begin(); gr != f.groups.end();)
      gr = gr->second.session == session ? f.groups.erase(gr) : std::next(gr);
    f.sessions.erase(it);
    f.wake.notify_all();
  }
  for (Pending& p : dropped) p.discard();
  // A lost session is cleaned up in full like any other. Only the return code tells the caller
  // that it had been lost.
  return wasDropped ? fail(MC_ESESSION, "the session was lost") : MC_OK;
}

int rmacGetDescriptor(mc_sess_hndl_t session, int32_t* fd) {
  if (int rc = enterSlot(MC_SLOT_GET_DESCRIPTOR)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  Session* s = liveSession(f, session);
  if (s == nullptr) return fail(MC_ESESSION, "no such session");
  if (fd == nullptr) return fail(MC_EINVAL, "no descriptor slot");
  s->descriptorOut = true;
  *fd = s->pipe[0];
  return MC_OK;
}

int rmacFreeDescriptor(mc_sess_hndl_t session, int32_t fd) {
  if (int rc = enterSlot(MC_SLOT_FREE_DESCRIPTOR)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  // Looks in the map directly and not through liveSession, so the descriptor of a lost session can
  // still be given back. The pipe itself stays open until the session ends.
  auto it = f.sessions.find(session);
  if (it == f.sessions.end()) return fail(MC_ESESSION, "no such session");
  if (!it->second->descriptorOut || fd != it->second->pipe[0]) return fail(MC_EINVAL, "not the session's descriptor");
  it->second->descriptorOut = false;
  return MC_OK;
}

int rmacDispatch(mc_sess_hndl_t session, int32_t flags) {
  if (int rc = enterSlot(MC_SLOT_DISPATCH)) return rc;
  Face& f = face();
  std::unique_lock<std::mutex> g(f.lock);
  auto it = f.sessions.find(session);
  if (it == f.sessions.end()) return fail(MC_ESESSION, "no such session");
  // The thread's own reference, needed because a callback or another thread may end the session
  // while the lock is released below.
  std::shared_ptr<Session> s = it->second;
  // Every flag value other than the staying one makes a single pass, which does not wait: with an
  // empty queue it returns MC_OK at once.
  if (flags != MC_DISPATCH_OPTS_ASSIGN) {
    if (s->dropped) return fail(MC_ESESSION, "the session was lost");
    reloadNodes(f, true);
    std::deque<Pending> work;
    // The pass takes what is queued now. Whatever the callbacks cause to be queued waits for the
    // next dispatch, so a pass always comes to an end.
    work.swap(s->queue);
    unsignal(*s);
    // Callbacks run without the lock, since they may call entry points that take it. Running them
    // under the lock would block the thread on itself.
    g.unlock();
    for (Pending& p : work) p.run();
    return MC_OK;
  }
  ++s->staying;
  for (;;) {
    // Ended is tested before dropped, so ending a lost session lets a staying dispatch leave the
    // normal way if it had not yet seen the loss.
    if (s->ended) break;
    if (s->dropped) {
      --s->staying;
      return fail(MC_ESESSION, "the session was lost");
    }
    reloadNodes(f, true);
    if (!s->queue.empty()) {
      // Takes one entry at a time, so that after each callback the loop looks again whether the
      // session was ended or lost. The entry is moved out first because the queue may change while
      // the lock is released.
      Pending p = std::move(s->queue.front());
      s->queue.pop_front();
      unsignal(*s);
      g.unlock();
      p.run();
      g.lock();
      continue;
    }
    // The time limit makes the loop read the fixture again about every 50 milliseconds, so an
    // edited file is noticed without any call. A notification ends the wait early, and a needless
    // wake-up only costs one more turn.
    f.wake.wait_for(g, std::chrono::milliseconds(50));
  }
  --s->staying;
  return MC_ENOEVENT;  // the normal end of a staying dispatch
}

void rmacReset() {
  Face& f = face();
  std::vector<std::shared_ptr<Session>> all;
  {
    // Collects the sessions first and releases the lock, because rmacEndSession takes it and also
    // erases from the map being walked.
    std::lock_guard<std::mutex> g(f.lock);
    for (auto& [h, s] : f.sessions) all.push_back(s);
  }
  for (auto& s : all) rmacEndSession(s->handle);
  std::lock_guard<std::mutex> g(f.lock);
  f.groups.clear();
  f.regs.clear();
  f.startAnswers.clear();
  f.nodeFile.clear();
  f.nodeText.clear();
  f.nodes.clear();
  f.extraClasses.clear();
  f.opResources.clear();
  f.critWithValue = false;
  f.critValue = 0;
  // Cleared after the sessions have ended, since ending each of them adds a line to the log.
  f.calls.clear();
  f.lastArray = nullptr;
  // Identifiers start again, so a test may know them.
  f.nextSession = 0x10001;
  f.nextGroup = 0x20001;
  f.nextReg = 0x30001;
  f.nextResource = 0x500;
}

// The single-response form is written out here because the entry point is shared with the other
// face and arrives through this function. The other rmac...Bp functions follow the same pattern:
// the log text and the builder are made first, then formBp does the rest.
int rmacUnregEventBp(mc_sess_hndl_t s, mc_unreg_rsp_t** rsp, mc_registration_id_t id) {
  return formBp<mc_unreg_rsp_t>(MC_OP_UNREG_EVENT, "mc_unreg_event_bp_1", s, rsp, nullptr, num(id), unregister(id));
}
int rmacQdefClassBp(mc_sess_hndl_t s, mc_qdef_rsrc_class_rsp_t** rsp, uint32_t* n, int32_t options,
                    const char* className) {
  return formBp<mc_qdef_rsrc_class_rsp_t>(MC_OP_QDEF_RESOURCE_CLASS, "mc_qdef_resource_class_bp_1", s, rsp, n,
                                          num(options) + " " + txt(className), qdefClass(className));
}
int rmacQdefPAttrBp(mc_sess_hndl_t s, mc_qdef_pattr_rsp_t** rsp, uint32_t* n, int32_t options,
                    const char* className, int32_t flag, const char** names, uint32_t count) {
  return formBp<mc_qdef_pattr_rsp_t>(
      MC_OP_QDEF_P_ATTRIBUTE, "mc_qdef_p_attribute_bp_1", s, rsp, n,
      num(options) + " " + txt(className) + " " + num(flag) + " " + ::names(names, count),
      qdefAttrs<mc_qdef_pattr_rsp_t>(className, names, count, true));
}
int rmacQdefDAttrBp(mc_sess_hndl_t s, mc_qdef_dattr_rsp_t** rsp, uint32_t* n, int32_t options,
                    const char* className, int32_t flag, const char** names, uint32_t count) {
  return formBp<mc_qdef_dattr_rsp_t>(
      MC_OP_QDEF_D_ATTRIBUTE, "mc_qdef_d_attribute_bp_1", s, rsp, n,
      num(options) + " " + txt(className) + " " + num(flag) + " " + ::names(names, count),
      qdefAttrs<mc_qdef_dattr_rsp_t>(className, names, count, false));
}
int rmacQdefSdBp(mc_sess_hndl_t s, mc_qdef_sd_rsp_t** rsp, uint32_t* n, int32_t options, const char* className,
                 int32_t usage, const char** names, uint32_t count) {
  return formBp<mc_qdef_sd_rsp_t>(MC_OP_QDEF_SD, "mc_qdef_sd_bp_1", s, rsp, n,
                                  num(options) + " " + txt(className) + " " + num(usage) + " " + ::names(names, count),
                                  cannedOne<mc_qdef_sd_rsp_t>());
}
int rmacQdefVvBp(mc_sess_hndl_t s, mc_qdef_valid_vals_rsp_t** rsp, uint32_t* n, int32_t options,
                 const char* className, int32_t usage, const char** names, uint32_t count) {
  return formBp<mc_qdef_valid_vals_rsp_t>(
      MC_OP_QDEF_VALID_VALUES, "mc_qdef_valid_values_bp_1", s, rsp, n,
      num(options) + " " + txt(className) + " " + num(usage) + " " + ::names(names, count),
      cannedOne<mc_qdef_valid_vals_rsp_t>());
}
int rmacQdefActionsBp(mc_sess_hndl_t s, mc_qdef_actions_rsp_t** rsp, uint32_t* n, int32_t options,
                      const char* className, int32_t flag, const char** names, uint32_t count) {
  return formBp<mc_qdef_actions_rsp_t>(
      MC_OP_QDEF_ACTIONS, "mc_qdef_actions_bp_1", s, rsp, n,
      num(options) + " " + txt(className) + " " + num(flag) + " " + ::names(names, count), qdefActions(className));
}
int rmacEnumerateBp(mc_sess_hndl_t s, mc_enumerate_rsp_t** rsp, uint32_t* n, const char* className,
                    const char* select) {
  return formBp<mc_enumerate_rsp_t>(MC_OP_ENUMERATE_RESOURCES, "mc_enumerate_resources_bp_1", s, rsp, n,
                                    txt(className) + " " + txt(select), enumerate(className));
}
int rmacQuerySelectBp(bool persistent, mc_sess_hndl_t s, mc_query_rsp_t** rsp, uint32_t* n, const char* className,
                      const char* select, const char** names, uint32_t count) {
  return formBp<mc_query_rsp_t>(persistent ? MC_OP_QUERY_P_SELECT : MC_OP_QUERY_D_SELECT,
                                persistent ? "mc_query_p_select_bp_1" : "mc_query_d_select_bp_1", s, rsp, n,
                                txt(className) + " " + txt(select) + " " + ::names(names, count),
                                querySelect(className, names, count, persistent));
}
int rmacRefreshBp(mc_sess_hndl_t s, mc_class_name_rsp_t** rsp, uint32_t* n, const char* className) {
  return formBp<mc_class_name_rsp_t>(MC_OP_REFRESH_CONFIG, "mc_refresh_config_bp_1", s, rsp, n, txt(className),
                                     classNamed<mc_class_name_rsp_t>(className, true));
}
int rmacSetSelectBp(mc_sess_hndl_t s, mc_set_rsp_t** rsp, uint32_t* n, const char* className, const char* select,
                    const mc_attribute_t* attrs, uint32_t count) {
  face().lastArray = attrs;
  return formBp<mc_set_rsp_t>(MC_OP_SET_SELECT, "mc_set_select_bp_1", s, rsp, n,
                              txt(className) + " " + txt(select) + " " + ::attrs(attrs, count) + " " + num(count),
                              setSelect(className));
}

}  // namespace qz_mc_detail

// ---- the access client's entry points --------------------------------------

extern "C" {

int mc_timed_start_session_2(const qz_contact_t* contacts, uint32_t count, int32_t options, uint32_t startTimeout,
                             uint32_t cmdTimeout, mc_sess_hndl_t* session) {
  if (int rc = enterSlot(MC_OP_TIMED_START_SESSION)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  std::string text;
  // Each contact becomes type:port:host, joined by commas. One contact of type 1, port 99 and host
  // a, with options 0 and timeouts 5 and 6, gives "1:99:a options 0 timeouts 5/6". A null host
  // leaves its place empty.
  for (uint32_t i = 0; contacts != nullptr && i < count; ++i) {
    if (i > 0) text += ",";
    text += std::to_string(contacts[i].qz_contact_type) + ":" + std::to_string(contacts[i].qz_port) + ":" +
            (contacts[i].qz_host != nullptr ? contacts[i].qz_host : "");
  }
  text += " options " + std::to_string(options) + " timeouts " + std::to_string(startTimeout) + "/" +
          std::to_string(cmdTimeout);
  qz_mc_detail::setLastContacts(text);
  logCall(f, "mc_timed_start_session_2", text);
  // Scripted answers come after the log and before the argument checks, so a failed start is still
  // logged and a start with bad arguments uses up an answer too.
  if (!f.startAnswers.empty()) {
    int rc = f.startAnswers.front();
    f.startAnswers.pop_front();
    return fail(rc, "the resource monitoring daemon is not available");
  }
  if (session == nullptr || (count > 0 && contacts == nullptr)) return fail(MC_EINVAL, "bad arguments");
  auto s = std::make_shared<Session>();
  s->handle = f.nextSession++;
  // Non-blocking, so that neither a write to the pipe nor a read from it can stop a thread that
  // holds the lock. The session enters the map only once it has its pipe.
  if (pipe2(s->pipe, O_NONBLOCK | O_CLOEXEC) != 0) return fail(MC_EINVAL, "no pipe");
  f.sessions[s->handle] = s;
  *session = s->handle;
  return MC_OK;
}

int mc_start_cmd_grp_1(mc_sess_hndl_t session, int32_t options, mc_cmdgrp_hndl_t* group) {
  if (int rc = enterSlot(MC_OP_START_CMD_GRP)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  logCall(f, "mc_start_cmd_grp_1", num(options));
  if (liveSession(f, session) == nullptr) return fail(MC_ESESSION, "no such session");
  if (group == nullptr) return fail(MC_EINVAL, "no group slot");
  *group = f.nextGroup++;
  // The group starts empty. Its handle stays good until it is sent or cancelled, or its session
  // ends.
  f.groups[*group] = Group{session, {}};
  return MC_OK;
}

namespace {
int sendGroup(int op, const char* name, mc_cmdgrp_hndl_t group, mc_completion_cb_t* completion, void* cookie,
              bool withCompletion) {
  if (int rc = enterSlot(op)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  logCall(f, name, "");
  auto it = f.groups.find(group);
  if (it == f.groups.end()) return fail(MC_ENOGROUP, "no such command group");
  Session* s = liveSession(f, it->second.session);
  if (s == nullptr) return fail(MC_ESESSION, "no such session");
  // The checks come before the group is taken out of the map, so a refused send leaves it as it
  // was and it can be sent again or cancelled.
  if (withCompletion && completion == nullptr) return fail(MC_EINVAL, "no completion callback");
  // The group leaves the map before its entries run. A handle is good for one send, and a second
  // one gets MC_ENOGROUP.
  Group gr = std::move(it->second);
  f.groups.erase(it);
  // Entries run in the order they were added, with the lock held. The slots of the ap forms are
  // filled by the time this call returns, while callbacks of the ac forms are only queued and wait
  // for a dispatch.
  for (auto& e : gr.entries) e(*s);
  if (withCompletion) {
    mc_sess_hndl_t h = s->handle;
    // Queued after the entries' callbacks, so in the queue's order the completion comes last. It
    // owns no record, so dropping it has nothing to free.
    s->queue.push_back(Pending{[completion, h, cookie] { completion(h, 0, cookie); }, [] {}});
    signal(*s);
  }
  return MC_OK;
}
}  // namespace

int mc_send_cmd_grp_1(mc_cmdgrp_hndl_t group, mc_completion_cb_t* completion, void* cookie) {
  return sendGroup(MC_OP_SEND_CMD_GRP, "mc_send_cmd_grp_1", group, completion, cookie, true);
}

// Has no completion callback: the return of the call is the sign that the entries have been run.
int mc_send_cmd_grp_wait_1(mc_cmdgrp_hndl_t group) {
  return sendGroup(MC_OP_SEND_CMD_GRP_WAIT, "mc_send_cmd_grp_wait_1", group, nullptr, nullptr, false);
}

int mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t group) {
  if (int rc = enterSlot(MC_OP_CANCEL_CMD_GRP)) return rc;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  logCall(f, "mc_cancel_cmd_grp_1", "");
  // Erasing drops the entries unrun. No callback comes, and the response slots given to the ap
  // forms are not written.
  if (f.groups.erase(group) == 0) return fail(MC_ENOGROUP, "no such command group");
  return MC_OK;
}

}  // extern "C"

// The forms of one operation: PARAMS are the operation's arguments, ARGS
// their log text, C the answer.
#define CNT_yes uint32_t *rspCount,
#define CNT_no
// Pairs with CNT_yes and CNT_no: the same yes or no in an operation's line adds the count
// parameter and passes it on. The comma belongs to CNT_yes, so that the parameter list stays
// correct when there is no count.
#define CNTARG_yes rspCount
#define CNTARG_no nullptr
// One line defines three functions: stem online with n 2 gives mc_online_bc_2, mc_online_ac_2 and
// mc_online_ap_2, each logged under its own name. PARAMS has to be the name of a P_ macro when
// there is more than one parameter, because commas written in place would split the macro's
// arguments.
#define RMAC_OP(op, stem, n, R, CB, cnt, PARAMS, ARGS, C)                                    \
  int mc_##stem##_bc_##n(mc_sess_hndl_t first, CB* stub, void* cookie, PARAMS) {             \
    return formBc<R>(op, "mc_" #stem "_bc_" #n, first, stub, cookie, ARGS, C);               \
  }                                                                                          \
  int mc_##stem##_ac_##n(mc_cmdgrp_hndl_t first, CB* stub, void* cookie, PARAMS) {           \
    return formAc<R>(op, "mc_" #stem "_ac_" #n, first, stub, cookie, ARGS, C);               \
  }                                                                                          \
  int mc_##stem##_ap_##n(mc_cmdgrp_hndl_t first, R** rsp, CNT_##cnt PARAMS) {                \
    return formAp<R>(op, "mc_" #stem "_ap_" #n, first, rsp, CNTARG_##cnt, ARGS, C);          \
  }
// The bp form stands alone because for some operations that entry point is shared and comes in
// through an rmac...Bp function instead, so not every operation may define it here.
#define RMAC_BP(op, stem, n, R, cnt, PARAMS, ARGS, C)                                        \
  int mc_##stem##_bp_##n(mc_sess_hndl_t first, R** rsp, CNT_##cnt PARAMS) {                  \
    return formBp<R>(op, "mc_" #stem "_bp_" #n, first, rsp, CNTARG_##cnt, ARGS, C);          \
  }

// The names in a P_ list are used by the matching A_ and C_ macros, and by builder expressions in
// the operations' lines. Rename a parameter in all of them together.
#define P_REGSEL                                                                                \
  int32_t options, const char *className, const char *select, char **attrs, uint32_t attrCount, \
      const char *expression, const char *rearm, mc_event_2_cb_t *eventStub, void *eventCookie
// Produces the text after the function's name. A call with options 0, the node class, no
// selection, no attributes, expression x and no rearm logs: 0 "Vantor.PeerNode" null null/0 "x"
// null stub cookie.
#define A_REGSEL                                                                                             \
  num(options) + " " + txt(className) + " " + txt(select) + " " + ::names(attrs, attrCount) + " " +            \
      txt(expression) + " " + txt(rearm) + stubs(reinterpret_cast<void*>(eventStub), eventCookie)
// first is the first parameter of the generated function, a session in the bc and bp forms and a
// group in the ac form and the ap form. sessionOf sorts this out before the form locks.
#define C_REGSEL                                                                                              \
  registerEvents(selectReg(sessionOf(first), options, className, select, attrs, attrCount, eventStub, eventCookie), \
                 expression, rearm, true)

#define P_REGHND                                                                                   \
  int32_t options, qz_resource_handle_t handle, char **attrs, uint32_t attrCount, const char *expression, \
      const char *rearm, mc_event_2_cb_t *eventStub, void *eventCookie
// The :: before handle and names reaches the helper functions, which the parameters of the same
// names would otherwise hide.
#define A_REGHND                                                                                 \
  num(options) + " " + ::handle(handle) + " " + ::names(attrs, attrCount) + " " + txt(expression) + " " + \
      txt(rearm) + stubs(reinterpret_cast<void*>(eventStub), eventCookie)
// Passes false for needClass, since a registration by handle has no class argument.
#define C_REGHND                                                                                           \
  registerEvents(handleReg(sessionOf(first), options, handle, attrs, attrCount, eventStub, eventCookie), \
                 expression, rearm, false)

// Takes the class event callback type, so the registration is stored with classStub set and
// eventStub null.
#define P_REGCLS                                                                                      \
  int32_t options, const char *className, char **attrs, uint32_t attrCount, const char *expression, \
      const char *rearm, mc_class_event_1_cb_t *eventStub, void *eventCookie
#define A_REGCLS                                                                                  \
  num(options) + " " + txt(className) + " " + ::names(attrs, attrCount) + " " + txt(expression) + " " + \
      txt(rearm) + stubs(reinterpret_cast<void*>(eventStub), eventCookie)
#define C_REGCLS                                                                                          \
  registerEvents(classReg(sessionOf(first), options, className, attrs, attrCount, eventStub, eventCookie), \
                 expression, rearm, true)

#define P_UNREG mc_registration_id_t id
#define P_QCLASS int32_t options, const char *className
#define P_QNAMES int32_t options, const char *className, int32_t flag, const char **names, uint32_t count
#define A_QNAMES num(options) + " " + txt(className) + " " + num(flag) + " " + ::names(names, count)
#define P_ENUM const char *className, const char *select
#define P_QHND qz_resource_handle_t handle, char **names, uint32_t count
#define A_QHND ::handle(handle) + " " + ::names(names, count)
#define P_QSEL const char *className, const char *select, const char **names, uint32_t count
// The selection text is logged only. The builders do not receive it, so it does not narrow the
// answer.
#define A_QSEL txt(className) + " " + txt(select) + " " + ::names(names, count)
#define P_CQ const char *className, char **names, uint32_t count
#define A_CQ txt(className) + " " + ::names(names, count)
#define P_DEF const char *className, mc_attribute_t *attrs, uint32_t count, qz_structured_data_t *options
// noteArray comes first and adds no text. It keeps the address of the caller's array for
// mc_test_rmac_last_array.
#define A_DEF noteArray(attrs) + txt(className) + " " + ::attrs(attrs, count) + " " + num(count) + " " + sd(options)
#define P_UNDEF qz_resource_handle_t handle, qz_structured_data_t *options
#define A_UNDEF ::handle(handle) + " " + sd(options)
#define P_CACT \
  const char *className, const char *action, char **nodes, uint32_t nodeCount, qz_structured_data_t *input
#define A_CACT \
  noteArray(nodes) + txt(className) + " " + txt(action) + " " + ::names(nodes, nodeCount) + " " + num(nodeCount) + " " + sd(input)
#define P_ACT qz_resource_handle_t handle, const char *action, qz_structured_data_t *input
#define A_ACT ::handle(handle) + " " + txt(action) + " " + sd(input)
#define P_ONL qz_resource_handle_t handle, char **nodes, uint32_t nodeCount, qz_structured_data_t *options
#define A_ONL noteArray(nodes) + ::handle(handle) + " " + ::names(nodes, nodeCount) + " " + num(nodeCount) + " " + sd(options)
#define P_OFFL int32_t offlineOptions, qz_resource_handle_t handle, qz_structured_data_t *options
#define A_OFFL num(offlineOptions) + " " + ::handle(handle) + " " + sd(options)
// Has the same parameter names as P_UNDEF, which is why the reset operations can use A_UNDEF for
// their log text.
#define P_RST qz_resource_handle_t handle, qz_structured_data_t *options
#define P_VAL qz_resource_handle_t *handles, uint32_t count
// Logs only whether an array was given and the count, as in "handles 2", not the handles
// themselves.
#define A_VAL noteArray(handles) + (handles ? std::string("handles ") : std::string("null ")) + num(count)
#define P_REFR const char *className
#define P_SETH qz_resource_handle_t handle, mc_attribute_t *attrs, uint32_t count
#define A_SETH noteArray(attrs) + ::handle(handle) + " " + ::attrs(attrs, count) + " " + num(count)
#define P_SETS const char *className, const char *select, const mc_attribute_t *attrs, uint32_t count
#define A_SETS noteArray(attrs) + txt(className) + " " + txt(select) + " " + ::attrs(attrs, count) + " " + num(count)
#define P_CSET const char *className, mc_attribute_t *attrs, uint32_t count
#define A_CSET noteArray(attrs) + txt(className) + " " + ::attrs(attrs, count) + " " + num(count)

extern "C" {

// An operation marked no has no count to give its caller, so its builder must produce exactly one
// record on success, as the builders used with no do. Operations that can give none or several
// records are marked yes.
RMAC_OP(MC_OP_REG_EVENT_SELECT, reg_event_select, 2, mc_reg_rsp_t, mc_reg_cb_t, no, P_REGSEL, A_REGSEL, C_REGSEL)
RMAC_BP(MC_OP_REG_EVENT_SELECT, reg_event_select, 2, mc_reg_rsp_t, no, P_REGSEL, A_REGSEL, C_REGSEL)
RMAC_OP(MC_OP_REG_EVENT_HANDLE, reg_event_handle, 2, mc_reg_rsp_t, mc_reg_cb_t, no, P_REGHND, A_REGHND, C_REGHND)
RMAC_BP(MC_OP_REG_EVENT_HANDLE, reg_event_handle, 2, mc_reg_rsp_t, no, P_REGHND, A_REGHND, C_REGHND)
RMAC_OP(MC_OP_REG_CLASS_EVENT, reg_class_event, 1, mc_reg_rsp_t, mc_reg_cb_t, no, P_REGCLS, A_REGCLS, C_REGCLS)
RMAC_OP(MC_OP_UNREG_EVENT, unreg_event, 1, mc_unreg_rsp_t, mc_unreg_cb_t, no, P_UNREG, num(id), unregister(id))

RMAC_OP(MC_OP_QDEF_RESOURCE_CLASS, qdef_resource_class, 1, mc_qdef_rsrc_class_rsp_t, mc_qdef_rsrc_class_cb_t, yes,
        P_QCLASS, num(options) + " " + txt(className), qdefClass(className))
RMAC_OP(MC_OP_QDEF_P_ATTRIBUTE, qdef_p_attribute, 1, mc_qdef_pattr_rsp_t, mc_qdef_pattr_cb_t, yes, P_QNAMES,
        A_QNAMES, qdefAttrs<mc_qdef_pattr_rsp_t>(className, names, count, true))
RMAC_OP(MC_OP_QDEF_D_ATTRIBUTE, qdef_d_attribute, 1, mc_qdef_dattr_rsp_t, mc_qdef_dattr_cb_t, yes, P_QNAMES,
        A_QNAMES, qdefAttrs<mc_qdef_dattr_rsp_t>(className, names, count, false))
RMAC_OP(MC_OP_QDEF_SD, qdef_sd, 1, mc_qdef_sd_rsp_t, mc_qdef_sd_cb_t, yes, P_QNAMES, A_QNAMES,
        cannedOne<mc_qdef_sd_rsp_t>())
RMAC_OP(MC_OP_QDEF_VALID_VALUES, qdef_valid_values, 1, mc_qdef_valid_vals_rsp_t, mc_qdef_valid_vals_cb_t, yes,
        P_QNAMES, A_QNAMES, cannedOne<mc_qdef_valid_vals_rsp_t>())
RMAC_OP(MC_OP_QDEF_ACTIONS, qdef_actions, 1, mc_qdef_actions_rsp_t, mc_qdef_actions_cb_t, yes, P_QNAMES, A_QNAMES,
        qdefActions(className))
RMAC_OP(MC_OP_ENUMERATE_RESOURCES, enumerate_resources, 1, mc_enumerate_rsp_t, mc_enumerate_cb_t, yes, P_ENUM,
        txt(className) + " " + txt(select), enumerate(className))
RMAC_OP(MC_OP_QUERY_P_HANDLE, query_p_handle, 1, mc_query_rsp_t, mc_query_cb_t, no, P_QHND, A_QHND,
        queryHandle(handle, names, count, true))
RMAC_OP(MC_OP_QUERY_D_HANDLE, query_d_handle, 1, mc_query_rsp_t, mc_query_cb_t, no, P_QHND, A_QHND,
        queryHandle(handle, names, count, false))
RMAC_OP(MC_OP_QUERY_P_SELECT, query_p_select, 1, mc_query_rsp_t, mc_query_cb_t, yes, P_QSEL, A_QSEL,
        querySelect(className, names, count, true))
RMAC_OP(MC_OP_QUERY_D_SELECT, query_d_select, 1, mc_query_rsp_t, mc_query_cb_t, yes, P_QSEL, A_QSEL,
        querySelect(className, names, count, false))
RMAC_OP(MC_OP_CLASS_QUERY_P, class_query_p, 1, mc_class_query_rsp_1_t, mc_class_query_1_cb_t, no, P_CQ, A_CQ,
        classNamed<mc_class_query_rsp_1_t>(className, true))
RMAC_OP(MC_OP_CLASS_QUERY_D, class_query_d, 1, mc_class_query_rsp_1_t, mc_class_query_1_cb_t, no, P_CQ, A_CQ,
        classNamed<mc_class_query_rsp_1_t>(className, true))

RMAC_OP(MC_OP_DEFINE_RESOURCE, define_resource, 1, mc_define_rsrc_rsp_t, mc_define_rsrc_cb_t, no, P_DEF, A_DEF,
        defineResource(className))
RMAC_OP(MC_OP_UNDEFINE_RESOURCE, undefine_resource, 1, mc_undefine_rsrc_rsp_t, mc_undefine_rsrc_cb_t, no, P_UNDEF,
        A_UNDEF, undefineResource(handle))
RMAC_OP(MC_OP_INVOKE_CLASS_ACTION, invoke_class_action, 2, mc_class_action_rsp_2_t, mc_class_action_2_cb_t, yes,
        P_CACT, A_CACT, classAction(className, action, nodes, nodeCount))
RMAC_BP(MC_OP_INVOKE_CLASS_ACTION, invoke_class_action, 2, mc_class_action_rsp_2_t, yes, P_CACT, A_CACT,
        classAction(className, action, nodes, nodeCount))
RMAC_OP(MC_OP_INVOKE_ACTION, invoke_action, 1, mc_action_rsp_t, mc_action_cb_t, yes, P_ACT, A_ACT,
        resourceAction(handle, action))
RMAC_OP(MC_OP_ONLINE, online, 2, mc_rsrc_hndl_rsp_t, mc_rsrc_hndl_cb_t, no, P_ONL, A_ONL, handleEcho(handle))
RMAC_BP(MC_OP_ONLINE, online, 2, mc_rsrc_hndl_rsp_t, no, P_ONL, A_ONL, handleEcho(handle))
RMAC_OP(MC_OP_OFFLINE, offline, 2, mc_rsrc_hndl_rsp_t, mc_rsrc_hndl_cb_t, no, P_OFFL, A_OFFL, handleEcho(handle))
RMAC_BP(MC_OP_OFFLINE, offline, 2, mc_rsrc_hndl_rsp_t, no, P_OFFL, A_OFFL, handleEcho(handle))
RMAC_OP(MC_OP_RESET, reset, 2, mc_rsrc_hndl_rsp_t, mc_rsrc_hndl_cb_t, no, P_RST, A_UNDEF, handleEcho(handle))
RMAC_BP(MC_OP_RESET, reset, 2, mc_rsrc_hndl_rsp_t, no, P_RST, A_UNDEF, handleEcho(handle))
RMAC_OP(MC_OP_VALIDATE_RSRC_HNDL, validate_rsrc_hndl, 1, mc_rsrc_hndl_rsp_t, mc_rsrc_hndl_cb_t, yes, P_VAL, A_VAL,
        validate(handles, count))
RMAC_OP(MC_OP_REFRESH_CONFIG, refresh_config, 1, mc_class_name_rsp_t, mc_class_name_cb_t, yes, P_REFR,
        txt(className), classNamed<mc_class_name_rsp_t>(className, true))
RMAC_OP(MC_OP_SET_HANDLE, set_handle, 1, mc_set_rsp_t, mc_set_cb_t, no, P_SETH, A_SETH, setHandle(handle))
RMAC_OP(MC_OP_SET_SELECT, set_select, 1, mc_set_rsp_t, mc_set_cb_t, yes, P_SETS, A_SETS, setSelect(className))
RMAC_OP(MC_OP_CLASS_SET, class_set, 1, mc_class_set_rsp_1_t, mc_class_set_1_cb_t, no, P_CSET, A_CSET,
        classNamed<mc_class_set_rsp_1_t>(className, true))

}  // extern "C"

// Session-response forms that overload qz_mc.h's names.
RMAC_BP(MC_OP_REG_CLASS_EVENT, reg_class_event, 1, mc_reg_rsp_t, no, P_REGCLS, A_REGCLS, C_REGCLS)
RMAC_BP(MC_OP_QUERY_P_HANDLE, query_p_handle, 1, mc_query_rsp_t, no, P_QHND, A_QHND,
        queryHandle(handle, names, count, true))
RMAC_BP(MC_OP_QUERY_D_HANDLE, query_d_handle, 1, mc_query_rsp_t, no, P_QHND, A_QHND,
        queryHandle(handle, names, count, false))
RMAC_BP(MC_OP_CLASS_QUERY_P, class_query_p, 1, mc_class_query_rsp_1_t, no, P_CQ, A_CQ,
        classNamed<mc_class_query_rsp_1_t>(className, true))
RMAC_BP(MC_OP_CLASS_QUERY_D, class_query_d, 1, mc_class_query_rsp_1_t, no, P_CQ, A_CQ,
        classNamed<mc_class_query_rsp_1_t>(className, true))
RMAC_BP(MC_OP_DEFINE_RESOURCE, define_resource, 1, mc_define_rsrc_rsp_t, no, P_DEF, A_DEF, defineResource(className))
RMAC_BP(MC_OP_UNDEFINE_RESOURCE, undefine_resource, 1, mc_undefine_rsrc_rsp_t, no, P_UNDEF, A_UNDEF,
        undefineResource(handle))
RMAC_BP(MC_OP_INVOKE_ACTION, invoke_action, 1, mc_action_rsp_t, yes, P_ACT, A_ACT, resourceAction(handle, action))
RMAC_BP(MC_OP_VALIDATE_RSRC_HNDL, validate_rsrc_hndl, 1, mc_rsrc_hndl_rsp_t, yes, P_VAL, A_VAL,
        validate(handles, count))
RMAC_BP(MC_OP_SET_HANDLE, set_handle, 1, mc_set_rsp_t, no, P_SETH, A_SETH, setHandle(handle))
RMAC_BP(MC_OP_CLASS_SET, class_set, 1, mc_class_set_rsp_1_t, no, P_CSET, A_CSET,
        classNamed<mc_class_set_rsp_1_t>(className, true))

// ---- hooks -------------------------------------------------------------------

extern "C" {

// Adds to the codes already waiting and does not replace them. Calling it with one code twice and
// then another once fails the next three starts in that order.
void mc_test_fail_starts(int rc, unsigned times) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  for (unsigned i = 0; i < times; ++i) f.startAnswers.push_back(rc);
}

void mc_test_drop_session(mc_sess_hndl_t session) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  auto it = f.sessions.find(session);
  // Only marks the session. It stays in the map, so the caller can still end it, and the wake-up
  // lets staying dispatches notice the loss at once.
  if (it != f.sessions.end()) it->second->dropped = true;
  f.wake.notify_all();
}

unsigned mc_test_staying_dispatchers(mc_sess_hndl_t session) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  auto it = f.sessions.find(session);
  // An ended session has left the map and gives 0, even if a dispatch has not yet returned from
  // it.
  return it != f.sessions.end() ? it->second->staying : 0;
}

const char* mc_test_rmac_calls(void) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  // The returned text stays as it is until the next call of this function, whatever is logged
  // meanwhile. Two threads must not use the result at the same time.
  f.callsOut = f.calls;
  return f.callsOut.c_str();
}

const void* mc_test_rmac_last_array(void) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  return f.lastArray;
}

void mc_test_set_node_file(const char* path) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  f.nodeFile = path != nullptr ? path : "";
  // Reads the new fixture without events, so it becomes the starting point against which later
  // changes are reported. A null path empties the node list.
  reloadNodes(f, false);
}

void mc_test_nodes_changed(void) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  // Reports changes right away, for a test that does not want to wait for the next dispatch or
  // query.
  reloadNodes(f, true);
}

int mc_test_raise_node_event(const char* line, uint32_t flags) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  std::vector<Node> one = parseNodes(line != nullptr ? line : "");
  // The line has the fixture's format and must hold exactly one node, otherwise nothing is raised.
  // The node is used for the events only and does not enter the fixture.
  if (one.size() != 1) return 0;
  int raised = 0;
  for (auto& [id, reg] : f.regs) {
    // The node's handle follows from its key, so a line with the key of a fixture node also
    // reaches registrations on that node's handle.
    if (!watches(reg, one[0])) continue;
    raise(f, id, reg, one[0], flags, false);
    ++raised;
  }
  return raised;
}

int mc_test_node_handle(const char* key, qz_resource_handle_t* handle) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  // Finds nodes of the last read only. The slot is written when 1 is returned and left alone
  // otherwise.
  for (const Node& n : f.nodes)
    if (key != nullptr && n.key == key) {
      *handle = n.handle;
      return 1;
    }
  return 0;
}

void mc_test_add_class(const char* className, int32_t classId) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  // className must not be null, as it becomes a string directly. The class gets one persistent and
  // one dynamic attribute and no actions, so class actions on it give error records.
  f.extraClasses.push_back(ClassDef{className, classId, {{"Name", QZ_CHAR_PTR}}, {{"OpState", QZ_INT32}}, {}});
}

void mc_test_crit_rsrc_answer(int withValue, uint32_t value) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  // Applies to each known class action answered from now on, until it is set again or reset.
  f.critWithValue = withValue != 0;
  f.critValue = value;
}

int mc_test_set_op_state(const char* className, const qz_resource_handle_t* handle,
                         const qz_resource_handle_t* aggregate, int32_t opState) {
  if (className == nullptr || handle == nullptr) return -1;
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  for (OpRes& o : f.opResources) {
    // The handle alone identifies a resource. For a known one, className and aggregate are ignored
    // and only the state changes.
    if (memcmp(&o.handle, handle, sizeof *handle) != 0) continue;
    // Setting the same state again is no change and raises nothing.
    if (o.opState == opState) return 0;
    o.opState = opState;
    return raiseOpStateAll(f, o);
  }
  OpRes o;
  o.className = className;
  o.handle = *handle;
  if (aggregate != nullptr) o.aggregate = *aggregate;
  o.opState = opState;
  // A resource seen for the first time is reported even if its state is 0, because it had no
  // earlier state to compare with.
  f.opResources.push_back(o);
  return raiseOpStateAll(f, o);
}

void mc_test_clear_op_resources(void) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  // Raises no events. Afterwards each resource counts as new again, so setting its former state is
  // reported.
  f.opResources.clear();
}

unsigned mc_test_rmac_registrations(void) {
  Face& f = face();
  std::lock_guard<std::mutex> g(f.lock);
  // Counts the registrations of all sessions together. Ending a session takes its own out, so a
  // test can see that none were left behind.
  return static_cast<unsigned>(f.regs.size());
}

}  // extern "C"
