/*
 * Answers a resource management client API from one in-memory model of sessions, resources,
 * registrations, events and command groups. Most calls lock the model, record themselves through
 * enter, check arguments and session, build a zeroed response and register its release with keep;
 * the caller later gives the response to mc_free_response_1. Calls on sessions claimed by rmacOwns
 * are passed on to other functions before the lock is taken. The mc_test functions fill the model,
 * script failures and queue events, which reach callbacks through mc_dispatch_1. Clients can call
 * the functions directly or through the slot table.
 */
#include "qz_mc.h"

#include "qz_mc_internal.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// A constraint as its resource stores it. The members are a copy of the caller's array; type and
// target alone identify the constraint when it is removed.
struct Constraint {
  int32_t type;
  int32_t options;
  ct_resource_handle_t target;
  int32_t priority;
  std::vector<ct_resource_handle_t> members;
};

// One resource of the model. Calls find it by handle or by class name, and a class exists just as
// long as some resource carries its name. opState is 1 after online, 2 after offline or reset, and
// -1 after an injected error.
struct Resource {
  std::string className;
  ct_resource_handle_t handle;
  std::string name;
  int32_t opState;
  std::vector<Constraint> constraints = {};
  std::vector<int32_t> log = {};  // control operations, oldest first
};

// One event registration. Either callback or classCallback is set, and mc_dispatch_1 chooses the
// kind of event to build by whether classCallback is null.
struct Registration {
  mc_sess_hndl_t session;
  std::string className;
  mc_event_cb_t* callback;
  void* arg;
  mc_class_event_cb_t* classCallback = nullptr;  // set for class events
};

// An event waiting for mc_dispatch_1. It refers to its registration by id, so the registration is
// looked up again at delivery and may be gone by then.
struct QueuedEvent {
  mc_reg_id_t id;
  ct_resource_handle_t handle;
  int32_t opState;  // the generation of a class event
};

// A sent command group whose callback is still to run. mc_dispatch_1 delivers it on the session
// that owns the group.
struct Completion {
  mc_cmdgrp_hndl_t group;
  mc_cmdgrp_cb_t* callback;
  void* arg;
};

// An error to be placed inside a response, while the call itself still succeeds. The set flag
// marks it as pending, so an errnum of 0 can be scripted too.
struct ScriptedError {
  bool set = false;
  int32_t errnum = 0;
  std::string message;
  long long argument = 0;
};

// The state behind the calls here, guarded by lock. The mutex is not recursive: code that holds it
// must use helpers taking a Model, not the public calls, which would block on it.
struct Model {
  std::mutex lock;
  // Shared by sessions, registrations and command groups, so no two of them get the same number
  // here. It starts at 1, which leaves 0 free to mean none.
  uint32_t nextId = 1;
  std::set<mc_sess_hndl_t> sessions;
  // Maps an open group to its session. An entry goes when the group is cancelled, waited for or
  // completed by a dispatch.
  std::map<mc_cmdgrp_hndl_t, mc_sess_hndl_t> groups;
  std::vector<Resource> resources;
  std::map<mc_reg_id_t, Registration> registrations;
  std::vector<QueuedEvent> events;
  std::vector<Completion> completions;
  std::map<int, unsigned> calls;
  // At most one pending failure per slot: the return code and the error text.
  std::map<int, std::pair<int, std::string>> failures;
  std::map<void*, std::function<void()>> live;  // response -> how to free it
  std::map<const void*, unsigned> frees;         // free calls by address
  ScriptedError nextError;
  std::string lastContacts;
  std::map<std::string, int32_t> generations;  // class -> dynamic "Generation"
  // Last word of the next handle made by mc_define_resource_bp_1.
  uint32_t nextResource = 0x100;
  std::string lastAdvisory;
  mc_sess_hndl_t heldSession = 0;  // 0: none held
  // Number of threads waiting inside mc_dispatch_1, which lets a test find out that a dispatcher
  // has reached the hold.
  unsigned heldCount = 0;
  std::condition_variable released;
};

Model& model() {
  static Model* m = new Model;  // outlives every caller
  return *m;
}

// Records the call and answers a scripted failure (0 for none); the lock is held.
int enter(Model& m, int slot) {
  // Counted before anything can fail, so calls with bad arguments and scripted failures show up in
  // mc_test_calls as well.
  ++m.calls[slot];
  auto f = m.failures.find(slot);
  if (f == m.failures.end()) return MC_OK;
  int rc = f->second.first;
  // Copied because erasing the entry destroys its string. The erase makes the failure apply to one
  // call.
  std::string text = f->second.second;
  m.failures.erase(f);
  // The text is passed as a value and not as the format, so percent signs in it are printed as
  // they are.
  cu_set_error_1(rc, "qz_mc", nullptr, 0, 0, "%1$s", text.c_str());
  return rc;
}

// A copy made with malloc, as the release functions use free() and not delete.
char* dup(const std::string& s) { return strdup(s.c_str()); }

// Moves a pending scripted error into the record. The first record to ask takes it, so in a
// response of several records just one carries the error. With nothing pending the record stays
// zero.
void fillError(Model& m, mc_errnum_t* e, std::vector<std::function<void()>>& frees) {
  *e = mc_errnum_t{};
  if (!m.nextError.set) return;
  e->mc_errnum = m.nextError.errnum;
  e->mc_error_msg = dup(m.nextError.message);
  e->mc_args = static_cast<mc_error_arg_t*>(calloc(1, sizeof(mc_error_arg_t)));
  e->mc_args[0].mc_arg_type = MC_ARG_LONG_LONG;
  e->mc_args[0].mc_arg_value.mc_long_long = m.nextError.argument;
  e->mc_arg_count = 1;
  frees.push_back([e] {
    free(e->mc_error_msg);
    free(e->mc_args);
  });
  m.nextError = ScriptedError{};
  m.generations.clear();
  m.lastAdvisory.clear();
}

// Tells whether an attribute was asked for. A null list or a count of zero asks for everything;
// null entries in a list are skipped.
bool wanted(const char* name, const char** names, uint32_t count) {
  if (names == nullptr || count == 0) return true;
  for (uint32_t i = 0; i < count; ++i)
    if (names[i] != nullptr && strcmp(names[i], name) == 0) return true;
  return false;
}

// Copies n bytes into a block one byte larger, so a length of zero still gives a block of nonzero
// size. The extra byte is not set, and memcpy is skipped for zero because p may be null then.
char* bytes(const void* p, size_t n) {
  auto* b = static_cast<char*>(malloc(n + 1));
  if (n > 0) memcpy(b, p, n);
  return b;
}

// Builds a binary value that owns its data. An empty list gives length 0 with a data block that
// must still be freed.
ct_binary_t* binary(std::initializer_list<unsigned char> b) {
  auto* v = static_cast<ct_binary_t*>(calloc(1, sizeof(ct_binary_t)));
  v->length = static_cast<uint32_t>(b.size());
  v->data = reinterpret_cast<unsigned char*>(bytes(b.begin(), b.size()));
  return v;
}

// Builds structured data around the elements. They are copied flat, so texts and nested values in
// them now belong to the result and are freed by freeStructured or keepStructured. One spare
// element keeps the allocation above zero for an empty list.
ct_structured_data_t* structured(std::vector<ct_sd_element_t> e) {
  auto* sd = static_cast<ct_structured_data_t*>(calloc(1, sizeof(ct_structured_data_t)));
  sd->element_count = static_cast<uint32_t>(e.size());
  sd->elements = static_cast<ct_sd_element_t*>(calloc(e.size() + 1, sizeof(ct_sd_element_t)));
  std::copy(e.begin(), e.end(), sd->elements);
  return sd;
}

// Like structured, for an array: the pointers in the values pass to the array. The element type is
// not stored, so whoever frees it must know the array type.
ct_array_t* array(std::vector<ct_value_t> e) {
  auto* a = static_cast<ct_array_t*>(calloc(1, sizeof(ct_array_t)));
  a->element_count = static_cast<uint32_t>(e.size());
  a->elements = static_cast<ct_value_t*>(calloc(e.size() + 1, sizeof(ct_value_t)));
  std::copy(e.begin(), e.end(), a->elements);
  return a;
}

// Makes a value with one chosen member set, for example val_int32 = 7. The value does not record
// which member that was; the type code next to it must say so, or freeValue will read the wrong
// member.
template <typename T>
ct_value_t valueOf(T ct_value_t::*member, T v) {
  ct_value_t x{};
  x.*member = v;
  return x;
}

// The element type of an array type.
int32_t elementType(int32_t arrayType) {
  // Lets freeValue and copyValue treat array elements like single values. CT_NONE for other types
  // makes freeValue release nothing for an element.
  switch (arrayType) {
    case CT_INT32_ARRAY: return CT_INT32;
    case CT_UINT32_ARRAY: return CT_UINT32;
    case CT_INT64_ARRAY: return CT_INT64;
    case CT_UINT64_ARRAY: return CT_UINT64;
    case CT_FLOAT32_ARRAY: return CT_FLOAT32;
    case CT_FLOAT64_ARRAY: return CT_FLOAT64;
    case CT_CHAR_PTR_ARRAY: return CT_CHAR_PTR;
    case CT_BINARY_PTR_ARRAY: return CT_BINARY_PTR;
    case CT_RSRC_HANDLE_PTR_ARRAY: return CT_RSRC_HANDLE_PTR;
    case CT_SD_PTR_ARRAY: return CT_SD_PTR;
    default: return CT_NONE;
  }
}

// Declared ahead because freeStructured and freeValue call each other for nested data.
void freeValue(int32_t type, ct_value_t& v);

// Frees the elements' values, the element block and sd itself. sd must therefore be a block of its
// own; for one inside a larger array keepStructured is used.
void freeStructured(ct_structured_data_t* sd) {
  if (sd == nullptr) return;
  for (uint32_t i = 0; i < sd->element_count; ++i) freeValue(sd->elements[i].data_type, sd->elements[i].value);
  free(sd->elements);
  free(sd);
}

// Frees what a value points to, nested values included.
void freeValue(int32_t type, ct_value_t& v) {
  switch (type) {
    case CT_CHAR_PTR: free(v.ptr_char); break;
    case CT_BINARY_PTR:
      if (v.ptr_binary != nullptr) free(v.ptr_binary->data);
      free(v.ptr_binary);
      break;
    case CT_RSRC_HANDLE_PTR: free(v.ptr_rsrc_handle); break;
    case CT_SD_PTR: freeStructured(v.ptr_sd); break;
    case CT_SBS_PTR:
      if (v.ptr_sbs != nullptr) {
        for (uint32_t i = 0; i < v.ptr_sbs->field_count; ++i) free(v.ptr_sbs->fields[i].data);
        free(v.ptr_sbs->fields);
      }
      free(v.ptr_sbs);
      break;
    default:
      // Depends on the array types being numbered without a gap between these two constants. Each
      // element is freed by its own type before the block that holds it.
      if (type >= CT_INT32_ARRAY && type <= CT_SD_PTR_ARRAY && v.ptr_array != nullptr) {
        for (uint32_t i = 0; i < v.ptr_array->element_count; ++i) freeValue(elementType(type), v.ptr_array->elements[i]);
        free(v.ptr_array->elements);
        free(v.ptr_array);
      }
  }
  // Drops the freed pointers, so freeing the same value again finds nothing to release.
  v = ct_value_t{};
}

// Gives a response its own copy of a handle, which stays good after the resource is removed from
// the model.
ct_resource_handle_t* handleCopy(const ct_resource_handle_t& h) {
  auto* p = static_cast<ct_resource_handle_t*>(malloc(sizeof(ct_resource_handle_t)));
  *p = h;
  return p;
}

// The fixed value of a sample attribute "Sample<type>" of a resource.
ct_value_t sampleValue(int32_t type, const Resource& r) {
  ct_value_t v{};
  switch (type) {
    case CT_BINARY_PTR: v.ptr_binary = binary({1, 2, 0xFF}); break;
    case CT_SD_PTR:
      // Holds a text, a number and a handle, so both plain and pointer elements occur. The handle
      // is the resource's own.
      v.ptr_sd = structured({{CT_CHAR_PTR, valueOf(&ct_value_t::ptr_char, dup("sd"))},
                             {CT_INT32, valueOf(&ct_value_t::val_int32, 7)},
                             {CT_RSRC_HANDLE_PTR, valueOf(&ct_value_t::ptr_rsrc_handle, handleCopy(r.handle))}});
      break;
    case CT_SBS_PTR: {
      v.ptr_sbs = static_cast<ct_sbs_t*>(calloc(1, sizeof(ct_sbs_t)));
      v.ptr_sbs->fields = static_cast<ct_sbs_field_t*>(calloc(2, sizeof(ct_sbs_field_t)));
      v.ptr_sbs->fields[0] = ct_sbs_field_t{CT_INT32, 1, 4, reinterpret_cast<unsigned char*>(bytes("\0\0\0\5", 4))};
      v.ptr_sbs->fields[1] = ct_sbs_field_t{CT_CHAR_PTR, 2, 2, reinterpret_cast<unsigned char*>(bytes("ab", 2))};
      v.ptr_sbs->field_count = 2;
      // The sum of the field lengths, 4 + 2.
      v.ptr_sbs->total_length = 6;
      break;
    }
    case CT_INT32_ARRAY:
      v.ptr_array = array({valueOf(&ct_value_t::val_int32, -1), valueOf(&ct_value_t::val_int32, 2)});
      break;
    case CT_UINT32_ARRAY:
      v.ptr_array = array({valueOf(&ct_value_t::val_uint32, 0xFFFFFFFFu), valueOf(&ct_value_t::val_uint32, 1u)});
      break;
    case CT_INT64_ARRAY:
      v.ptr_array = array({valueOf(&ct_value_t::val_int64, int64_t{1} << 40), valueOf(&ct_value_t::val_int64, int64_t{-3})});
      break;
    // The largest 64-bit value, which a client that goes through a signed or floating type would
    // change.
    case CT_UINT64_ARRAY: v.ptr_array = array({valueOf(&ct_value_t::val_uint64, UINT64_MAX)}); break;
    case CT_FLOAT32_ARRAY: v.ptr_array = array({valueOf(&ct_value_t::val_float32, 1.5f)}); break;
    case CT_FLOAT64_ARRAY:
      v.ptr_array = array({valueOf(&ct_value_t::val_float64, 2.25), valueOf(&ct_value_t::val_float64, -0.5)});
      break;
    case CT_CHAR_PTR_ARRAY:
      v.ptr_array = array({valueOf(&ct_value_t::ptr_char, dup("a")), valueOf(&ct_value_t::ptr_char, dup("bc"))});
      break;
    case CT_BINARY_PTR_ARRAY:
      // The second element is a binary of length 0, to cover empty data inside an array.
      v.ptr_array = array({valueOf(&ct_value_t::ptr_binary, binary({9})), valueOf(&ct_value_t::ptr_binary, binary({}))});
      break;
    case CT_RSRC_HANDLE_PTR_ARRAY:
      v.ptr_array = array({valueOf(&ct_value_t::ptr_rsrc_handle, handleCopy(r.handle))});
      break;
    case CT_SD_PTR_ARRAY:
      // An array of two structured values, the second one without elements.
      v.ptr_array = array({valueOf(&ct_value_t::ptr_sd, structured({{CT_INT32, valueOf(&ct_value_t::val_int32, 1)}})),
                           valueOf(&ct_value_t::ptr_sd, structured({}))});
      break;
    default: break;  // no value: a type nobody knows
  }
  return v;
}

// The persistent ("Name") or dynamic ("OpState") attributes of a resource;
// persistent "Sample<type>" attributes, asked by name, hold a fixed value of
// that type.
void fillAttributes(const Resource& r, bool persistent, const char** names, uint32_t count, mc_attribute_t** attrs,
                    uint32_t* n, std::vector<std::function<void()>>& frees) {
  std::vector<mc_attribute_t> out;
  // At most one of the two fixed attributes is added. OpState is reported as a number, and Name as
  // a copy that the response owns.
  if (persistent && wanted("Name", names, count)) {
    out.push_back(mc_attribute_t{dup("Name"), 0, CT_CHAR_PTR, valueOf(&ct_value_t::ptr_char, dup(r.name))});
  } else if (!persistent && wanted("OpState", names, count)) {
    out.push_back(mc_attribute_t{dup("OpState"), 0, CT_INT32, valueOf(&ct_value_t::val_int32, r.opState)});
  }
  // Samples need a name list, so asking for everything with a null list does not return them.
  // "Sample" must be followed by a digit: with "Sample19" the type is 19. A name listed twice is
  // answered twice.
  for (uint32_t i = 0; persistent && names != nullptr && i < count; ++i)
    if (names[i] != nullptr && strncmp(names[i], "Sample", 6) == 0 && isdigit(static_cast<unsigned char>(names[i][6]))) {
      auto type = static_cast<int32_t>(atoi(names[i] + 6));
      out.push_back(mc_attribute_t{dup(names[i]), 0, type, sampleValue(type, r)});
    }
  *attrs = static_cast<mc_attribute_t*>(calloc(out.size() + 1, sizeof(mc_attribute_t)));
  std::copy(out.begin(), out.end(), *attrs);
  *n = static_cast<uint32_t>(out.size());
  // Pointer and count are captured by value, so the release does not depend on the record's
  // fields, nor on attrs and n, which may be the caller's variables.
  mc_attribute_t* a = *attrs;
  uint32_t k = *n;
  frees.push_back([a, k] {
    for (uint32_t i = 0; i < k; ++i) {
      free(a[i].mc_at_name);
      freeValue(a[i].mc_at_dtype, a[i].mc_at_value);
    }
    free(a);
  });
}

// Registers the response under its address and hands its release functions over. The record itself
// goes last, since some of them, such as those of the events in mc_dispatch_1, read their pointers
// out of it.
void keep(Model& m, void* rsp, std::vector<std::function<void()>> frees) {
  m.live[rsp] = [rsp, frees = std::move(frees)] {
    for (auto& f : frees) f();
    free(rsp);
  };
}

// First resource with this handle, or null. The pointer is good while the lock is held and the
// resource list is unchanged.
const Resource* findResource(Model& m, const ct_resource_handle_t& h) {
  for (const Resource& r : m.resources)
    if (cu_rsrcs_are_same_1(r.handle, h) == 1) return &r;
  return nullptr;
}

// Answers a query for one handle, with persistent choosing between Name and OpState. An unknown
// handle is no failure: the call returns MC_OK with the handle echoed and no attributes.
int queryHandle(int slot, bool persistent, mc_sess_hndl_t session, mc_query_rsp_t** rsp, ct_resource_handle_t handle,
                const char** names, uint32_t count) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  // Comes before the argument checks, so a scripted failure wins over them and leaves the caller's
  // output untouched.
  if (int rc = enter(m, slot)) return rc;
  if (rsp == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = static_cast<mc_query_rsp_t*>(calloc(1, sizeof(mc_query_rsp_t)));
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_rsrc_hndl = handle;
  const Resource* res = findResource(m, handle);
  if (res != nullptr) fillAttributes(*res, persistent, names, count, &r->mc_attrs, &r->mc_attr_count, frees);
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Answers one record per resource of the class, in the order the resources were added. A null or
// unknown class gives a count of 0.
int querySelect(int slot, bool persistent, mc_sess_hndl_t session, mc_query_rsp_t** rsp, uint32_t* count,
                const char* className, const char** names, uint32_t nameCount) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, slot)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  std::vector<const Resource*> hits;
  for (const Resource& r : m.resources)
    if (className != nullptr && r.className == className) hits.push_back(&r);
  // The spare record makes the pointer worth freeing even without hits, so a caller can release
  // the response in the same way for any count.
  auto* a = static_cast<mc_query_rsp_t*>(calloc(hits.size() + 1, sizeof(mc_query_rsp_t)));
  std::vector<std::function<void()>> frees;
  for (size_t i = 0; i < hits.size(); ++i) {
    fillError(m, &a[i].mc_error, frees);
    a[i].mc_rsrc_hndl = hits[i]->handle;
    fillAttributes(*hits[i], persistent, names, nameCount, &a[i].mc_attrs, &a[i].mc_attr_count, frees);
  }
  // The records form a single block, so there is one entry in live and one mc_free_response_1 call
  // for the whole array.
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = static_cast<uint32_t>(hits.size());
  return MC_OK;
}

// Fills the table slots that have no function of their own. It sets an error and returns
// MC_ENOTSUPPORTED without recording a call, as it does not know its slot.
int unsupported(void) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  cu_set_error_1(MC_ENOTSUPPORTED, "qz_mc", nullptr, 0, 0, "%1$s", "not served by this client");
  return MC_ENOTSUPPORTED;
}

// Gives functions of different signatures the one pointer type of the table. A caller has to cast
// the slot back to the function's real type before calling it.
template <typename F>
mc_api_fn slotOf(F* f) {
  return reinterpret_cast<mc_api_fn>(f);
}

}  // namespace

namespace qz_mc_detail {

// Gives code outside this unit the same call counting and scripted failures. It takes the lock
// itself, so it must be called without it.
int enterSlot(int slot) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return enter(m, slot);
}

// Like keep, with one release function from the caller. rsp must come from malloc or calloc,
// because it is passed to free() after release has run.
void keepResponse(void* rsp, std::function<void()> release) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.live[rsp] = [rsp, release = std::move(release)] {
    release();
    free(rsp);
  };
}

// Takes the pending error and clears it, so it is reported once. When none is pending it returns
// false and leaves the outputs as they were.
bool takeNextError(int32_t* errnum, std::string* message, long long* argument) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (!m.nextError.set) return false;
  *errnum = m.nextError.errnum;
  *message = m.nextError.message;
  *argument = m.nextError.argument;
  m.nextError = ScriptedError{};
  return true;
}

// Replaces the text that mc_test_last_contacts returns, as mc_start_session_1 does for its own
// sessions.
void setLastContacts(const std::string& text) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.lastContacts = text;
}

}  // namespace qz_mc_detail

extern "C" {

// Opens a session and notes how it was asked for. The contacts are just written down, and no
// connection is made.
int mc_start_session_1(const mc_contact_t* contacts, uint32_t count, int32_t options, mc_sess_hndl_t* session) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_START_SESSION)) return rc;
  if (session == nullptr || (count > 0 && contacts == nullptr)) return MC_EINVAL;
  // Joins the contacts as type:port:host with commas: types 1 and 2, ports 0 and 5 and hosts "a"
  // and "b" with options 3 give "1:0:a,2:5:b options 3". A null host is left empty.
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += std::to_string(contacts[i].mc_type) + ":" + std::to_string(contacts[i].mc_port) + ":" +
            (contacts[i].mc_host != nullptr ? contacts[i].mc_host : "");
  }
  m.lastContacts = text + " options " + std::to_string(options);
  *session = m.nextId++;
  m.sessions.insert(*session);
  return MC_OK;
}

// Closes a session. The owner check comes before the lock, so the other code is entered without
// it. A session that is unknown or already closed gives MC_ESESSION.
int mc_end_session_1(mc_sess_hndl_t session) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacEndSession(session);
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_END_SESSION)) return rc;
  if (m.sessions.erase(session) == 0) return MC_ESESSION;
  // Drops the session's registrations too, so events still queued for them find no receiver. The
  // iterator is taken from erase because the erased one is no longer valid.
  for (auto it = m.registrations.begin(); it != m.registrations.end();)
    it = it->second.session == session ? m.registrations.erase(it) : std::next(it);
  return MC_OK;
}

// An unknown or closed session is an answer here and not an error: the status is 0 and the call
// returns MC_OK.
int mc_session_status_1(mc_sess_hndl_t session, int32_t* status) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_SESSION_STATUS)) return rc;
  if (status == nullptr) return MC_EINVAL;
  *status = m.sessions.count(session) != 0 ? 1 : 0;
  return MC_OK;
}

// The descriptor is computed as 100 plus the session number, so session 1 gets 101. No file is
// opened for it, and asking again gives the same number.
int mc_get_descriptor_1(mc_sess_hndl_t session, int32_t* fd) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacGetDescriptor(session, fd);
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_GET_DESCRIPTOR)) return rc;
  if (fd == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  *fd = static_cast<int32_t>(100 + session);
  return MC_OK;
}

// Accepts just the number mc_get_descriptor_1 computes for this session. It does not look the
// session up, so it also works after the session has ended.
int mc_free_descriptor_1(mc_sess_hndl_t session, int32_t fd) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacFreeDescriptor(session, fd);
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_FREE_DESCRIPTOR)) return rc;
  return fd == static_cast<int32_t>(100 + session) ? MC_OK : MC_EINVAL;
}

// Releases a response of any kind by its address. The count goes up even for null, an unknown
// address or a second free, which lets tests notice such calls while nothing is freed twice.
void mc_free_response_1(void* rsp) {
  std::function<void()> f;
  {
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    ++m.calls[MC_SLOT_FREE_RESPONSE];
    ++m.frees[rsp];
    auto it = m.live.find(rsp);
    if (it == m.live.end()) return;  // not ours, or freed already
    // Moved out so that the entry can be erased under the lock and the release run after it.
    f = std::move(it->second);
    m.live.erase(it);
  }
  // Runs without the lock, so a release function given to keepResponse may itself call functions
  // that take it.
  f();
}

// Delivers what is due for one session in two steps: under the lock it takes events and
// completions out of the queues and builds the records, and after unlocking it runs the callbacks.
// The events are not freed here; the receiver gives them to mc_free_response_1. Without anything
// to deliver it returns MC_ENOEVENT.
int mc_dispatch_1(mc_sess_hndl_t session, int32_t flags) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacDispatch(session, flags);
  std::vector<std::pair<Registration, mc_event_t*>> deliver;
  std::vector<std::pair<Registration, mc_class_event_t*>> deliverClass;
  std::vector<Completion> done;
  {
    Model& m = model();
    // A unique_lock, because the wait below has to give the lock up while it sleeps.
    std::unique_lock<std::mutex> g(m.lock);
    if (int rc = enter(m, MC_SLOT_DISPATCH)) return rc;
    if (m.sessions.count(session) == 0) return MC_ESESSION;
    if (m.heldSession != 0 && m.heldSession == session) {
      ++m.heldCount;
      // Sleeps until the session is no longer held. The condition is tested again after each
      // wakeup, so a spurious one does not end the hold. Queues are read after the wait and
      // include events added during it.
      m.released.wait(g, [&] { return m.heldSession != session; });
      --m.heldCount;
    }
    for (auto it = m.events.begin(); it != m.events.end();) {
      auto reg = m.registrations.find(it->id);
      // Events of other sessions stay in the queue for their own dispatch.
      if (reg == m.registrations.end() || reg->second.session != session) {
        ++it;
        continue;
      }
      if (reg->second.classCallback != nullptr) {
        auto* c = static_cast<mc_class_event_t*>(calloc(1, sizeof(mc_class_event_t)));
        std::vector<std::function<void()>> frees;
        fillError(m, &c->mc_error, frees);
        c->mc_reg_id = it->id;
        // Class events carry the flags 2 and resource events 1, so a test can tell the two records
        // apart.
        c->mc_event_flags = 2;
        c->mc_timestamp = 1767000001;
        c->mc_class_name = dup(reg->second.className);
        c->mc_node_name = dup("node1");
        c->mc_attrs = static_cast<mc_attribute_t*>(calloc(1, sizeof(mc_attribute_t)));
        c->mc_attrs[0].mc_at_name = dup("Generation");
        c->mc_attrs[0].mc_at_dtype = CT_INT32;
        // For class events the queued opState field holds the generation number.
        c->mc_attrs[0].mc_at_value.val_int32 = it->opState;
        c->mc_attr_count = 1;
        frees.push_back([c] {
          free(c->mc_class_name);
          free(c->mc_node_name);
          free(c->mc_attrs[0].mc_at_name);
          free(c->mc_attrs);
        });
        keep(m, c, std::move(frees));
        // Stores a copy of the registration, so a callback that unregisters itself or another one
        // does not disturb the deliveries already gathered.
        deliverClass.emplace_back(reg->second, c);
        it = m.events.erase(it);
        continue;
      }
      auto* e = static_cast<mc_event_t*>(calloc(1, sizeof(mc_event_t)));
      std::vector<std::function<void()>> frees;
      fillError(m, &e->mc_error, frees);
      e->mc_reg_id = it->id;
      e->mc_event_flags = 1;
      e->mc_timestamp = 1767000000;
      e->mc_rsrc_hndl = it->handle;
      // A temporary resource with the state queued for the event, so the callback sees that state
      // even if the model's resource has changed or was removed.
      Resource r{reg->second.className, it->handle, "", it->opState};
      // With no name list and persistent off, the event carries exactly the OpState attribute.
      fillAttributes(r, false, nullptr, 0, &e->mc_attrs, &e->mc_attr_count, frees);
      e->mc_node_name = dup("node1");
      frees.push_back([e] { free(e->mc_node_name); });
      keep(m, e, std::move(frees));
      deliver.emplace_back(reg->second, e);
      it = m.events.erase(it);
    }
    for (auto it = m.completions.begin(); it != m.completions.end();) {
      auto grp = m.groups.find(it->group);
      // The group must still exist. One cancelled after sending is not completed, and erasing it
      // here keeps a group from completing twice.
      if (grp != m.groups.end() && grp->second == session) {
        done.push_back(*it);
        m.groups.erase(grp);
        it = m.completions.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Callbacks run on this thread, without the model's lock.
  for (auto& [reg, e] : deliver) reg.callback(session, e, reg.arg);
  for (auto& [reg, e] : deliverClass) reg.classCallback(session, e, reg.arg);
  // Completions come after resource events and class events, whatever the order in which they were
  // queued. The last argument, 0, is the same for each group.
  for (Completion& c : done) c.callback(c.group, c.arg, 0);
  return deliver.empty() && deliverClass.empty() && done.empty() ? MC_ENOEVENT : MC_OK;
}

// Registers a callback for resource events of a class. The select text and the expressions are not
// evaluated: an event arrives when a test queues one for the returned id. The class need not have
// any resources yet.
int mc_reg_event_select_bp_1(mc_sess_hndl_t session, mc_reg_rsp_t** rsp, int32_t flags, const char* className,
                             const char* select, const char** names, uint32_t nameCount, const char* expression,
                             const char* rearm, int32_t options, mc_event_cb_t* callback, void* arg) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_REG_EVENT_SELECT)) return rc;
  if (rsp == nullptr || callback == nullptr || className == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = static_cast<mc_reg_rsp_t*>(calloc(1, sizeof(mc_reg_rsp_t)));
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  // Taken from the shared counter, so an id is not used again after mc_unreg_event_bp_1, and old
  // queued events cannot reach a new registration.
  r->mc_reg_id = static_cast<mc_reg_id_t>(m.nextId++);
  m.registrations[r->mc_reg_id] = Registration{session, className, callback, arg};
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Registers for one resource. An unknown handle is accepted, with an empty class name in the
// registration, and still gets an id for which events can be queued.
int mc_reg_event_handle_bp_1(mc_sess_hndl_t session, mc_reg_rsp_t** rsp, int32_t flags, ct_resource_handle_t handle,
                             const char** names, uint32_t nameCount, const char* expression, const char* rearm,
                             int32_t options, mc_event_cb_t* callback, void* arg) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_REG_EVENT_HANDLE)) return rc;
  if (rsp == nullptr || callback == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  const Resource* res = findResource(m, handle);
  auto* r = static_cast<mc_reg_rsp_t*>(calloc(1, sizeof(mc_reg_rsp_t)));
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_reg_id = static_cast<mc_reg_id_t>(m.nextId++);
  m.registrations[r->mc_reg_id] = Registration{session, res != nullptr ? res->className : "", callback, arg};
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Registers for events of the class itself. The names and expressions are not evaluated;
// mc_test_queue_class_event supplies the events.
int mc_reg_class_event_bp_1(mc_sess_hndl_t session, mc_reg_rsp_t** rsp, int32_t flags, const char* className,
                            const char** names, uint32_t nameCount, const char** names2, uint32_t nameCount2,
                            const char* expression, const char* rearm, int32_t options, mc_class_event_cb_t* callback,
                            void* arg) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_REG_CLASS_EVENT)) return rc;
  if (rsp == nullptr || callback == nullptr || className == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = static_cast<mc_reg_rsp_t*>(calloc(1, sizeof(mc_reg_rsp_t)));
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_reg_id = static_cast<mc_reg_id_t>(m.nextId++);
  // callback stays null and classCallback is set, which is what marks this as a class registration
  // for dispatch and for the queue functions.
  Registration reg{session, className, nullptr, arg};
  reg.classCallback = callback;
  m.registrations[r->mc_reg_id] = reg;
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Removes a registration and confirms with its id. Events already queued for it are not delivered
// afterwards, since dispatch no longer finds the id.
int mc_unreg_event_bp_1(mc_sess_hndl_t session, mc_unreg_rsp_t** rsp, mc_reg_id_t id) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacUnregEventBp(session, rsp, id);
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_UNREG_EVENT)) return rc;
  if (rsp == nullptr) return MC_EINVAL;
  auto it = m.registrations.find(id);
  // An id of another session counts as unknown. No separate session check is needed, because
  // ending a session removes its registrations.
  if (it == m.registrations.end() || it->second.session != session) return MC_EINVAL;
  m.registrations.erase(it);
  auto* r = static_cast<mc_unreg_rsp_t*>(calloc(1, sizeof(mc_unreg_rsp_t)));
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_reg_id = id;
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Reports how many events wait for a registration, without taking them from the queue.
int mc_query_event_bp_1(mc_sess_hndl_t session, mc_query_event_rsp_t** rsp, mc_reg_id_t id) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_QUERY_EVENT)) return rc;
  if (rsp == nullptr) return MC_EINVAL;
  auto it = m.registrations.find(id);
  if (it == m.registrations.end() || it->second.session != session) return MC_EINVAL;
  auto* r = static_cast<mc_query_event_rsp_t*>(calloc(1, sizeof(mc_query_event_rsp_t)));
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_reg_id = id;
  // Counts the matching entries: the ids 4, 6 and 4 in the queue give 2 for id 4.
  for (const QueuedEvent& e : m.events) r->mc_events_pending += e.id == id ? 1 : 0;
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Lists the handles of a class in a single record. The select text matters just for sessions
// passed on; here the class name alone decides.
int mc_enumerate_resources_bp_1(mc_sess_hndl_t session, mc_enumerate_rsp_t** rsp, uint32_t* count,
                                const char* className, const char* select) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacEnumerateBp(session, rsp, count, className, select);
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_ENUMERATE_RESOURCES)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  // One response per class asked: the class's handles.
  std::vector<ct_resource_handle_t> handles;
  for (const Resource& r : m.resources)
    if (className != nullptr && r.className == className) handles.push_back(r.handle);
  // A class without resources gives no record at all, not one with an empty list. The calloc below
  // then still returns a block that has to be freed.
  uint32_t n = className != nullptr && !handles.empty() ? 1 : 0;
  auto* a = static_cast<mc_enumerate_rsp_t*>(calloc(n + 1, sizeof(mc_enumerate_rsp_t)));
  std::vector<std::function<void()>> frees;
  if (n == 1) {
    fillError(m, &a[0].mc_error, frees);
    a[0].mc_class_name = dup(className);
    a[0].mc_rsrc_hndls = static_cast<ct_resource_handle_t*>(calloc(handles.size(), sizeof(ct_resource_handle_t)));
    memcpy(a[0].mc_rsrc_hndls, handles.data(), handles.size() * sizeof(ct_resource_handle_t));
    a[0].mc_count = static_cast<uint32_t>(handles.size());
    frees.push_back([a] {
      free(a[0].mc_class_name);
      free(a[0].mc_rsrc_hndls);
    });
  }
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = n;
  return MC_OK;
}

// The persistent query for one handle. It shares queryHandle with the dynamic one and differs in
// its slot and in returning Name in place of OpState.
int mc_query_p_handle_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, ct_resource_handle_t handle,
                           const char** names, uint32_t nameCount) {
  return queryHandle(MC_SLOT_QUERY_P_HANDLE, true, session, rsp, handle, names, nameCount);
}

int mc_query_d_handle_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, ct_resource_handle_t handle,
                           const char** names, uint32_t nameCount) {
  return queryHandle(MC_SLOT_QUERY_D_HANDLE, false, session, rsp, handle, names, nameCount);
}

// For sessions of this model the select text is dropped and the resources are matched by class
// alone; just the passed-on call receives it.
int mc_query_p_select_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, uint32_t* count, const char* className,
                           const char* select, const char** names, uint32_t nameCount) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacQuerySelectBp(true, session, rsp, count, className, select, names, nameCount);
  return querySelect(MC_SLOT_QUERY_P_SELECT, true, session, rsp, count, className, names, nameCount);
}

int mc_query_d_select_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, uint32_t* count, const char* className,
                           const char* select, const char** names, uint32_t nameCount) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacQuerySelectBp(false, session, rsp, count, className, select, names, nameCount);
  return querySelect(MC_SLOT_QUERY_D_SELECT, false, session, rsp, count, className, names, nameCount);
}

// Lists the known class names, or the one asked for. A null className stands for all classes here,
// while the select queries treat it as no match.
int mc_refresh_config_bp_1(mc_sess_hndl_t session, mc_class_name_rsp_t** rsp, uint32_t* count,
                           const char* className) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacRefreshBp(session, rsp, count, className);
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_REFRESH_CONFIG)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  // Keeps the order in which the classes first appear: resources of A, B and A give A, B. The
  // search before each insert removes the repeats.
  std::vector<std::string> classes;
  for (const Resource& r : m.resources)
    if ((className == nullptr || r.className == className) &&
        std::find(classes.begin(), classes.end(), r.className) == classes.end())
      classes.push_back(r.className);
  auto* a = static_cast<mc_class_name_rsp_t*>(calloc(classes.size() + 1, sizeof(mc_class_name_rsp_t)));
  std::vector<std::function<void()>> frees;
  for (size_t i = 0; i < classes.size(); ++i) {
    fillError(m, &a[i].mc_error, frees);
    a[i].mc_class_name = dup(classes[i]);
    char* name = a[i].mc_class_name;
    frees.push_back([name] { free(name); });
  }
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = static_cast<uint32_t>(classes.size());
  return MC_OK;
}

// Answers one record per handle, in the order given, so a caller can match them by position. Known
// handles have error number 0 and unknown ones 1; the call itself succeeds either way.
int mc_validate_rsrc_hndl_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, uint32_t* count,
                               const ct_resource_handle_t* handles, uint32_t handleCount) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_VALIDATE_RSRC_HANDLE)) return rc;
  if (rsp == nullptr || count == nullptr || (handleCount > 0 && handles == nullptr)) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* a = static_cast<mc_rsrc_hndl_rsp_t*>(calloc(handleCount + 1, sizeof(mc_rsrc_hndl_rsp_t)));
  std::vector<std::function<void()>> frees;
  for (uint32_t i = 0; i < handleCount; ++i) {
    a[i].mc_rsrc_hndl = handles[i];
    if (findResource(m, handles[i]) != nullptr) continue;
    a[i].mc_error.mc_errnum = 1;
    a[i].mc_error.mc_error_msg = dup("unknown resource");
    char* msg = a[i].mc_error.mc_error_msg;
    frees.push_back([msg] { free(msg); });
  }
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = handleCount;
  return MC_OK;
}

namespace {

// Applies the attributes to one resource (or none: error number 1) into r.
void setOne(Model& m, Resource* res, const mc_attribute_t* attrs, uint32_t count, mc_set_rsp_t* r,
            std::vector<std::function<void()>>& frees) {
  fillError(m, &r->mc_error, frees);
  if (res == nullptr) {
    r->mc_error.mc_errnum = 1;
    return;
  }
  r->mc_rsrc_hndl = res->handle;
  // Sized for the case that each attribute is refused.
  r->mc_err_attrs = static_cast<mc_error_attr_t*>(calloc(count + 1, sizeof(mc_error_attr_t)));
  mc_error_attr_t* errs = r->mc_err_attrs;
  for (uint32_t i = 0; i < count; ++i) {
    const mc_attribute_t& a = attrs[i];
    const char* name = a.mc_at_name != nullptr ? a.mc_at_name : "";
    // Name and type must both fit; a Name with a null text is refused like an unknown attribute.
    // Attributes that fit are applied even when others in the same call are refused.
    if (strcmp(name, "Name") == 0 && a.mc_at_dtype == CT_CHAR_PTR && a.mc_at_value.ptr_char != nullptr) {
      res->name = a.mc_at_value.ptr_char;
    } else if (strcmp(name, "OpState") == 0 && a.mc_at_dtype == CT_INT32) {
      res->opState = a.mc_at_value.val_int32;
    } else {
      // Refused attributes are packed at the front: if the second of three fails, it becomes entry
      // 0 and the count is 1.
      mc_error_attr_t& e = errs[r->mc_err_attr_count++];
      e.mc_error.mc_errnum = 2;
      e.mc_error.mc_error_msg = dup("cannot set");
      e.mc_at_name = dup(name);
    }
  }
  // Read after the loop, when the count is final, as the release needs to know how many entries
  // hold texts.
  uint32_t n = r->mc_err_attr_count;
  frees.push_back([errs, n] {
    for (uint32_t i = 0; i < n; ++i) {
      free(errs[i].mc_error.mc_error_msg);
      free(errs[i].mc_at_name);
    }
    free(errs);
  });
}

}  // namespace

// Sets attributes on one resource. The result of each attribute is in the response, so MC_OK alone
// does not mean that they were applied.
int mc_set_handle_bp_1(mc_sess_hndl_t session, mc_set_rsp_t** rsp, ct_resource_handle_t handle,
                       const mc_attribute_t* attrs, uint32_t count) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_SET_HANDLE)) return rc;
  if (rsp == nullptr || (count > 0 && attrs == nullptr)) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = static_cast<mc_set_rsp_t*>(calloc(1, sizeof(mc_set_rsp_t)));
  std::vector<std::function<void()>> frees;
  Resource* res = nullptr;
  for (Resource& x : m.resources)
    if (cu_rsrcs_are_same_1(x.handle, handle) == 1) res = &x;
  setOne(m, res, attrs, count, r, frees);
  // setOne fills the handle just for a known resource; this echoes it for an unknown one too.
  r->mc_rsrc_hndl = handle;
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Applies the same attributes to each resource of the class and answers one record per resource.
// The select text is used just by passed-on sessions.
int mc_set_select_bp_1(mc_sess_hndl_t session, mc_set_rsp_t** rsp, uint32_t* count, const char* className,
                       const char* select, const mc_attribute_t* attrs, uint32_t attrCount) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacSetSelectBp(session, rsp, count, className, select, attrs, attrCount);
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_SET_SELECT)) return rc;
  if (rsp == nullptr || count == nullptr || (attrCount > 0 && attrs == nullptr)) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  // Pointers into m.resources stay good here because the lock is held and setOne does not add or
  // remove resources.
  std::vector<Resource*> hits;
  for (Resource& x : m.resources)
    if (className != nullptr && x.className == className) hits.push_back(&x);
  auto* a = static_cast<mc_set_rsp_t*>(calloc(hits.size() + 1, sizeof(mc_set_rsp_t)));
  std::vector<std::function<void()>> frees;
  for (size_t i = 0; i < hits.size(); ++i) setOne(m, hits[i], attrs, attrCount, &a[i], frees);
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = static_cast<uint32_t>(hits.size());
  return MC_OK;
}

}  // extern "C"

namespace {

// Zeroed array with one record to spare, so records(0) is enough for a response of a single
// record. The extern "C" block ends before this point because a template cannot have C linkage.
template <typename R>
R* records(size_t n) {
  return static_cast<R*>(calloc(n + 1, sizeof(R)));
}

// A class has no entry of its own: it is known while at least one resource belongs to it.
// Undefining the last resource makes it unknown again.
bool knownClass(Model& m, const char* className) {
  if (className == nullptr) return false;
  for (const Resource& r : m.resources)
    if (r.className == className) return true;
  return false;
}

// The nodes to answer for. An empty or null list stands for the one node "node1", and a null entry
// becomes an empty name, so positions still match the caller's list.
std::vector<std::string> nodesOf(const char** nodes, uint32_t count) {
  std::vector<std::string> out;
  for (uint32_t i = 0; nodes != nullptr && i < count; ++i) out.push_back(nodes[i] != nullptr ? nodes[i] : "");
  if (out.empty()) out.push_back("node1");
  return out;
}

// Allocates a number list and stores its length through n at the same time, so a record's count
// always fits its array. The caller frees the list.
int32_t* ints(std::initializer_list<int32_t> v, uint32_t* n) {
  auto* p = static_cast<int32_t*>(calloc(v.size() + 1, sizeof(int32_t)));
  std::copy(v.begin(), v.end(), p);
  *n = static_cast<uint32_t>(v.size());
  return p;
}

// Names asked (all of the defined ones for none), in the order asked.
std::vector<std::string> asked(const char** names, uint32_t count, std::initializer_list<const char*> defined) {
  std::vector<std::string> out;
  // A null entry becomes an empty name, which the callers then treat as an unknown one.
  for (uint32_t i = 0; names != nullptr && i < count; ++i) out.push_back(names[i] != nullptr ? names[i] : "");
  if (out.empty()) out.assign(defined.begin(), defined.end());
  return out;
}

// Marks a definition record as unknown with error number 1 and a message of its own, which is
// freed with the response.
void unknownName(mc_errnum_t* e, std::vector<std::function<void()>>& frees) {
  e->mc_errnum = 1;
  e->mc_error_msg = dup("no such definition");
  char* msg = e->mc_error_msg;
  frees.push_back([msg] { free(msg); });
}

// Frees the texts of a record when the response goes.
void texts(std::vector<std::function<void()>>& frees, std::initializer_list<char*> t) {
  // The initializer_list's array ends with the call, so the pointers are copied. As they are plain
  // values by then, a block and the texts it points to may be listed in any order. Null entries do
  // no harm to free().
  std::vector<char*> v(t);
  frees.push_back([v] {
    for (char* p : v) free(p);
  });
}

// Answers a class attribute once per node. The model keeps no state per node, so each record
// carries the same value and differs in the node name.
int classQuery(int slot, bool persistent, mc_sess_hndl_t session, mc_class_query_rsp_t** rsp, uint32_t* count,
               const char* className, const char** names, uint32_t nameCount, const char** nodes, uint32_t nodeCount) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, slot)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  std::vector<std::string> on = nodesOf(nodes, nodeCount);
  auto* a = records<mc_class_query_rsp_t>(on.size());
  std::vector<std::function<void()>> frees;
  bool known = knownClass(m, className);
  const char* attr = persistent ? "ResourceCount" : "Generation";
  int32_t value = 0;
  // ResourceCount is counted from the resources at each call. Generation is the last number set
  // for the class, and 0 when none was set.
  if (persistent) {
    for (const Resource& r : m.resources) value += className != nullptr && r.className == className ? 1 : 0;
  } else if (known) {
    value = m.generations[className];
  }
  for (size_t i = 0; i < on.size(); ++i) {
    fillError(m, &a[i].mc_error, frees);
    a[i].mc_class_name = dup(className != nullptr ? className : "");
    a[i].mc_node_name = dup(on[i]);
    texts(frees, {a[i].mc_class_name, a[i].mc_node_name});
    // An unknown class still gets one record per node, with error number 1 and no attributes.
    if (!known) {
      a[i].mc_error.mc_errnum = 1;
      continue;
    }
    // When the attribute was not asked for, the record is left without attributes and without an
    // error.
    if (!wanted(attr, names, nameCount)) continue;
    a[i].mc_attrs = records<mc_attribute_t>(1);
    a[i].mc_attrs[0] = mc_attribute_t{dup(attr), 0, CT_INT32, valueOf(&ct_value_t::val_int32, value)};
    a[i].mc_attr_count = 1;
    mc_attribute_t* at = a[i].mc_attrs;
    frees.push_back([at] {
      free(at[0].mc_at_name);
      free(at);
    });
  }
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = static_cast<uint32_t>(on.size());
  return MC_OK;
}

// The common frame of the definition queries: lock, record, check, then
// fill(n) answers the responses of a known class.
template <typename R, typename Fill>
int definitions(int slot, mc_sess_hndl_t session, R** rsp, uint32_t* count, const char* className, Fill fill) {
  // The lock is held while fill runs, so fill must work on the Model it is given and not call the
  // public functions.
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, slot)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  std::vector<std::function<void()>> frees;
  std::vector<R> out;
  // For an unknown class fill is not run, and the call returns MC_OK with a count of 0.
  if (knownClass(m, className)) fill(m, out, frees);
  auto* a = records<R>(out.size());
  // Copies the records flat; the texts they point to are not copied again and are released through
  // frees.
  std::copy(out.begin(), out.end(), a);
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = static_cast<uint32_t>(out.size());
  return MC_OK;
}

}  // namespace

extern "C" {

// The persistent class query, which reports ResourceCount. The dynamic one below reports
// Generation from the same frame.
int mc_class_query_p_bp_1(mc_sess_hndl_t session, mc_class_query_rsp_t** rsp, uint32_t* count, const char* className,
                          const char** names, uint32_t nameCount, const char** nodes, uint32_t nodeCount) {
  return classQuery(MC_SLOT_CLASS_QUERY_P, true, session, rsp, count, className, names, nameCount, nodes, nodeCount);
}

int mc_class_query_d_bp_1(mc_sess_hndl_t session, mc_class_query_rsp_t** rsp, uint32_t* count, const char* className,
                          const char** names, uint32_t nameCount, const char** nodes, uint32_t nodeCount) {
  return classQuery(MC_SLOT_CLASS_QUERY_D, false, session, rsp, count, className, names, nameCount, nodes, nodeCount);
}

// Describes a class with fixed data in one record. Apart from the two texts built from className,
// the answer is the same for each known class.
int mc_qdef_resource_class_bp_1(mc_sess_hndl_t session, mc_qdef_rsrc_class_rsp_t** rsp, uint32_t* count,
                                int32_t options, const char* className) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacQdefClassBp(session, rsp, count, options, className);
  return definitions(MC_SLOT_QDEF_RESOURCE_CLASS, session, rsp, count, className,
                     [&](Model& m, std::vector<mc_qdef_rsrc_class_rsp_t>& out, std::vector<std::function<void()>>& frees) {
                       mc_qdef_rsrc_class_rsp_t r{};
                       fillError(m, &r.mc_error, frees);
                       r.mc_class_id = 7;
                       r.mc_class_name = dup(className);
                       r.mc_class_version = 3;
                       r.mc_display_name = dup(std::string(className) + " devices");
                       r.mc_description = dup("a resource class");
                       r.mc_locator = dup("NodeNameList");
                       r.mc_class_properties = 0x11;
                       r.mc_display_properties = 0x22;
                       // These counts agree with what the other queries define by default: Name
                       // and Samples, OpState, Restart and Probe, and DiskFull. Change them
                       // together.
                       r.mc_p_attr_count = 2;
                       r.mc_d_attr_count = 1;
                       r.mc_action_count = 2;
                       r.mc_error_inject_count = 1;
                       r.mc_rsrc_mgr_count = 2;
                       r.mc_rsrc_mgrs = records<mc_rsrc_mgr_t>(2);
                       r.mc_rsrc_mgrs[0] = mc_rsrc_mgr_t{dup("StorageRM"), 1, 2};
                       r.mc_rsrc_mgrs[1] = mc_rsrc_mgr_t{dup("BackupRM"), 3, 4};
                       mc_rsrc_mgr_t* mg = r.mc_rsrc_mgrs;
                       // The names inside the manager array are listed along with the array
                       // itself.
                       texts(frees, {r.mc_class_name, r.mc_display_name, r.mc_description, r.mc_locator,
                                     mg[0].mc_mgr_name, mg[1].mc_mgr_name, reinterpret_cast<char*>(mg)});
                       out.push_back(r);
                     });
}

// Defines the persistent attributes Name and Samples, one record for each name asked, in that
// order. The properties argument does not filter the answer here.
int mc_qdef_p_attribute_bp_1(mc_sess_hndl_t session, mc_qdef_p_attr_rsp_t** rsp, uint32_t* count, int32_t options,
                             const char* className, int32_t properties, const char** names, uint32_t nameCount) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacQdefPAttrBp(session, rsp, count, options, className, properties, names, nameCount);
  return definitions(MC_SLOT_QDEF_P_ATTRIBUTE, session, rsp, count, className,
                     [&](Model& m, std::vector<mc_qdef_p_attr_rsp_t>& out, std::vector<std::function<void()>>& frees) {
                       int32_t id = 0;
                       for (const std::string& n : asked(names, nameCount, {"Name", "Samples"})) {
                         mc_qdef_p_attr_rsp_t r{};
                         fillError(m, &r.mc_error, frees);
                         r.mc_at_name = dup(n);
                         texts(frees, {r.mc_at_name});
                         ++id;
                         // An unknown name keeps its record, with the name echoed and an error, so
                         // the number of records still equals the number of names asked.
                         if (n != "Name" && n != "Samples") {
                           unknownName(&r.mc_error, frees);
                           out.push_back(r);
                           continue;
                         }
                         bool name = n == "Name";
                         r.mc_at_id = name ? 0 : 1;
                         r.mc_display_name = dup(name ? "Resource name" : "Sample values");
                         r.mc_group_name = dup("General");
                         r.mc_description = dup(name ? "the resource's name" : "values of every type");
                         r.mc_properties = name ? 0x3 : 0x1;
                         r.mc_at_dtype = name ? CT_CHAR_PTR : CT_INT32_ARRAY;
                         r.mc_group_id = 4;
                         // The sample array does not read the resource, so an empty one will do.
                         // Both kinds of default are allocated and belong to the response.
                         r.mc_default_value = name ? valueOf(&ct_value_t::ptr_char, dup("unnamed"))
                                                   : sampleValue(CT_INT32_ARRAY, Resource{});
                         r.mc_varieties = ints({1, 5}, &r.mc_variety_count);
                         texts(frees, {r.mc_display_name, r.mc_group_name, r.mc_description,
                                       reinterpret_cast<char*>(r.mc_varieties)});
                         int32_t t = r.mc_at_dtype;
                         ct_value_t v = r.mc_default_value;
                         // Type and value are captured by copy, so the release frees nested data
                         // as well. The lambda is mutable because freeValue clears the value it is
                         // given.
                         frees.push_back([t, v]() mutable { freeValue(t, v); });
                         out.push_back(r);
                       }
                     });
}

// Defines the single dynamic attribute, OpState. Its id 2 follows the ids 0 and 1 of the
// persistent attributes, and mc_qdef_valid_values_bp_1 uses the same id.
int mc_qdef_d_attribute_bp_1(mc_sess_hndl_t session, mc_qdef_d_attr_rsp_t** rsp, uint32_t* count, int32_t options,
                             const char* className, int32_t properties, const char** names, uint32_t nameCount) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacQdefDAttrBp(session, rsp, count, options, className, properties, names, nameCount);
  return definitions(MC_SLOT_QDEF_D_ATTRIBUTE, session, rsp, count, className,
                     [&](Model& m, std::vector<mc_qdef_d_attr_rsp_t>& out, std::vector<std::function<void()>>& frees) {
                       for (const std::string& n : asked(names, nameCount, {"OpState"})) {
                         mc_qdef_d_attr_rsp_t r{};
                         fillError(m, &r.mc_error, frees);
                         r.mc_at_name = dup(n);
                         texts(frees, {r.mc_at_name});
                         if (n != "OpState") {
                           unknownName(&r.mc_error, frees);
                           out.push_back(r);
                           continue;
                         }
                         r.mc_at_id = 2;
                         r.mc_display_name = dup("Operational state");
                         r.mc_group_name = dup("State");
                         r.mc_description = dup("online or offline");
                         r.mc_properties = 0x8;
                         r.mc_at_dtype = CT_INT32;
                         r.mc_variable_type = 3;
                         r.mc_group_id = 5;
                         r.mc_varieties = ints({1}, &r.mc_variety_count);
                         // The range covers the states that the calls here set: -1 for an injected
                         // error, 0 for a new or repaired resource, 1 for online and 2 for
                         // offline.
                         r.mc_init_value.val_int32 = 0;
                         r.mc_min_value.val_int32 = -1;
                         r.mc_max_value.val_int32 = 2;
                         r.mc_expression = dup("OpState != 1");
                         r.mc_rearm_expression = dup("OpState == 1");
                         texts(frees, {r.mc_display_name, r.mc_group_name, r.mc_description,
                                       reinterpret_cast<char*>(r.mc_varieties), r.mc_expression,
                                       r.mc_rearm_expression});
                         out.push_back(r);
                       }
                     });
}

// Defines the fields of the structured byte string "Layout". There is no passing on here, so the
// session must be one of this model. An unknown name gives a record with an error and no fields.
int mc_qdef_sbs_bp_1(mc_sess_hndl_t session, mc_qdef_sbs_rsp_t** rsp, uint32_t* count, int32_t options,
                     const char* className, int32_t properties, const char** names, uint32_t nameCount) {
  return definitions(MC_SLOT_QDEF_SBS, session, rsp, count, className,
                     [&](Model& m, std::vector<mc_qdef_sbs_rsp_t>& out, std::vector<std::function<void()>>& frees) {
                       for (const std::string& n : asked(names, nameCount, {"Layout"})) {
                         mc_qdef_sbs_rsp_t r{};
                         fillError(m, &r.mc_error, frees);
                         if (n != "Layout") {
                           unknownName(&r.mc_error, frees);
                           out.push_back(r);
                           continue;
                         }
                         r.mc_fields = records<mc_sbs_field_def_t>(2);
                         r.mc_fields[0] = mc_sbs_field_def_t{dup("Sector"), dup("First sector"), dup("where it starts"),
                                                             CT_INT64, valueOf(&ct_value_t::val_int64, int64_t{0}),
                                                             valueOf(&ct_value_t::val_int64, int64_t{1} << 40), 1};
                         // The default and the maximum of a text field are allocated, unlike the
                         // numbers of the first field, and so appear in the list of texts to free.
                         r.mc_fields[1] = mc_sbs_field_def_t{dup("Label"), dup("Label"), dup("the label"), CT_CHAR_PTR,
                                                             valueOf(&ct_value_t::ptr_char, dup("none")),
                                                             valueOf(&ct_value_t::ptr_char, dup("zzzz")), -2};
                         r.mc_field_count = 2;
                         mc_sbs_field_def_t* f = r.mc_fields;
                         texts(frees, {f[0].mc_field_name, f[0].mc_display_name, f[0].mc_description,
                                       f[1].mc_field_name, f[1].mc_display_name, f[1].mc_description,
                                       f[1].mc_default_value.ptr_char, f[1].mc_max_value.ptr_char,
                                       reinterpret_cast<char*>(f)});
                         out.push_back(r);
                       }
                     });
}

// Describes the input of the action "Restart" as two elements, a number Force and a text Reason.
int mc_qdef_sd_bp_1(mc_sess_hndl_t session, mc_qdef_sd_rsp_t** rsp, uint32_t* count, int32_t options,
                    const char* className, int32_t properties, const char** names, uint32_t nameCount) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacQdefSdBp(session, rsp, count, options, className, properties, names, nameCount);
  return definitions(MC_SLOT_QDEF_SD, session, rsp, count, className,
                     [&](Model& m, std::vector<mc_qdef_sd_rsp_t>& out, std::vector<std::function<void()>>& frees) {
                       for (const std::string& n : asked(names, nameCount, {"Restart"})) {
                         mc_qdef_sd_rsp_t r{};
                         fillError(m, &r.mc_error, frees);
                         r.mc_at_name = dup(n);
                         texts(frees, {r.mc_at_name});
                         if (n != "Restart") {
                           unknownName(&r.mc_error, frees);
                           out.push_back(r);
                           continue;
                         }
                         r.mc_elements = records<mc_sd_element_def_t>(2);
                         r.mc_elements[0] = mc_sd_element_def_t{dup("Force"), dup("Force"), dup("without waiting"), CT_INT32, 0};
                         r.mc_elements[1] = mc_sd_element_def_t{dup("Reason"), dup("Reason"), dup("why"), CT_CHAR_PTR, 1};
                         r.mc_element_count = 2;
                         r.mc_sd_usage = 2;
                         r.mc_at_id = 11;
                         // The element block is reached through its own pointer. r is a local that
                         // gets copied into the vector, while the block stays where it is.
                         mc_sd_element_def_t* e = r.mc_elements;
                         texts(frees, {e[0].mc_element_name, e[0].mc_display_name, e[0].mc_description,
                                       e[1].mc_element_name, e[1].mc_display_name, e[1].mc_description,
                                       reinterpret_cast<char*>(e)});
                         out.push_back(r);
                       }
                     });
}

// Gives the labels for OpState values. The names are handled as in the attribute queries: one
// record per name, with an error for unknown ones.
int mc_qdef_valid_values_bp_1(mc_sess_hndl_t session, mc_qdef_valid_values_rsp_t** rsp, uint32_t* count,
                              int32_t options, const char* className, int32_t properties, const char** names,
                              uint32_t nameCount) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacQdefVvBp(session, rsp, count, options, className, properties, names, nameCount);
  return definitions(MC_SLOT_QDEF_VALID_VALUES, session, rsp, count, className,
                     [&](Model& m, std::vector<mc_qdef_valid_values_rsp_t>& out,
                         std::vector<std::function<void()>>& frees) {
                       for (const std::string& n : asked(names, nameCount, {"OpState"})) {
                         mc_qdef_valid_values_rsp_t r{};
                         fillError(m, &r.mc_error, frees);
                         r.mc_at_name = dup(n);
                         texts(frees, {r.mc_at_name});
                         if (n != "OpState") {
                           unknownName(&r.mc_error, frees);
                           out.push_back(r);
                           continue;
                         }
                         r.mc_values = records<mc_valid_value_t>(2);
                         // Each entry has the same number twice, 1 for Online and 2 for Offline.
                         // They are the states that mc_online_bp_1 and mc_offline_bp_1 set.
                         r.mc_values[0] = mc_valid_value_t{valueOf(&ct_value_t::val_int32, 1),
                                                           valueOf(&ct_value_t::val_int32, 1), dup("Online"), 0, CT_INT32};
                         r.mc_values[1] = mc_valid_value_t{valueOf(&ct_value_t::val_int32, 2),
                                                           valueOf(&ct_value_t::val_int32, 2), dup("Offline"), 0, CT_INT32};
                         r.mc_value_count = 2;
                         r.mc_at_dtype = CT_INT32;
                         r.mc_properties = 6;
                         r.mc_at_id = 2;
                         mc_valid_value_t* v = r.mc_values;
                         texts(frees, {v[0].mc_label, v[1].mc_label, reinterpret_cast<char*>(v)});
                         out.push_back(r);
                       }
                     });
}

// Defines the actions Restart and Probe, the two names mc_invoke_action_bp_1 accepts. Unlike the
// attribute queries it answers one record whatever the number of names.
int mc_qdef_actions_bp_1(mc_sess_hndl_t session, mc_qdef_actions_rsp_t** rsp, uint32_t* count, int32_t options,
                         const char* className, int32_t properties, const char** names, uint32_t nameCount) {
  if (qz_mc_detail::rmacOwns(session)) return qz_mc_detail::rmacQdefActionsBp(session, rsp, count, options, className, properties, names, nameCount);
  return definitions(MC_SLOT_QDEF_ACTIONS, session, rsp, count, className,
                     [&](Model& m, std::vector<mc_qdef_actions_rsp_t>& out, std::vector<std::function<void()>>& frees) {
                       // One response holding every action asked.
                       mc_qdef_actions_rsp_t r{};
                       fillError(m, &r.mc_error, frees);
                       std::vector<std::string> want = asked(names, nameCount, {"Restart", "Probe"});
                       r.mc_actions = records<mc_action_def_t>(want.size());
                       uint16_t k = 0;
                       for (const std::string& n : want) {
                         // Unknown names are left out and k does not advance, so the actions found
                         // stand together at the front of an array sized for all names.
                         if (n != "Restart" && n != "Probe") continue;
                         mc_action_def_t& a = r.mc_actions[k++];
                         bool restart = n == "Restart";
                         a.mc_action_id = restart ? 0 : 1;
                         a.mc_action_name = dup(n);
                         a.mc_display_name = dup(restart ? "Restart the disk" : "Probe the disk");
                         a.mc_description = dup(restart ? "stops and starts" : "reads a block");
                         a.mc_confirm_prompt = dup(restart ? "Restart?" : "");
                         a.mc_properties = restart ? 1 : 0;
                         a.mc_varieties = ints({1, 2, 3}, &a.mc_variety_count);
                         a.mc_timeout = restart ? 60 : 5;
                         a.mc_permissions = 0x4;
                         texts(frees, {a.mc_action_name, a.mc_display_name, a.mc_description, a.mc_confirm_prompt,
                                       reinterpret_cast<char*>(a.mc_varieties)});
                       }
                       // Fewer actions than names means that some were unknown. Asking for
                       // "Restart" and "Nope" gives one action and the error in the same record.
                       if (k < want.size()) unknownName(&r.mc_error, frees);
                       r.mc_action_count = k;
                       // Added after the loop; the array must be freed even if no action was
                       // found.
                       texts(frees, {reinterpret_cast<char*>(r.mc_actions)});
                       out.push_back(r);
                     });
}

// Defines one injectable error in a single record. The class must be known, or the count is 0.
int mc_qdef_err_inject_bp_1(mc_sess_hndl_t session, mc_qdef_err_inject_rsp_t** rsp, uint32_t* count, int32_t options,
                            const char* className) {
  return definitions(MC_SLOT_QDEF_ERR_INJECT, session, rsp, count, className,
                     [&](Model& m, std::vector<mc_qdef_err_inject_rsp_t>& out,
                         std::vector<std::function<void()>>& frees) {
                       mc_qdef_err_inject_rsp_t r{};
                       fillError(m, &r.mc_error, frees);
                       r.mc_errors = records<mc_error_injection_def_t>(1);
                       mc_error_injection_def_t& e = r.mc_errors[0];
                       e.mc_error_id = 3;
                       // The one name mc_inject_error_bp_1 accepts.
                       e.mc_error_name = dup("DiskFull");
                       e.mc_display_name = dup("Disk full");
                       e.mc_description = dup("no space left");
                       e.mc_properties = 2;
                       e.mc_varieties = ints({1}, &e.mc_variety_count);
                       e.mc_permissions = 8;
                       r.mc_error_count = 1;
                       texts(frees, {e.mc_error_name, e.mc_display_name, e.mc_description,
                                     reinterpret_cast<char*>(e.mc_varieties), reinterpret_cast<char*>(r.mc_errors)});
                       out.push_back(r);
                     });
}

// Answers a fixed list of two class ids, one of them negative, so that clients reading them as
// unsigned are noticed.
int mc_qdef_dependencies_bp_1(mc_sess_hndl_t session, mc_qdef_rsrc_deps_rsp_t** rsp, uint32_t* count,
                              const char* className) {
  return definitions(MC_SLOT_QDEF_DEPENDENCIES, session, rsp, count, className,
                     [&](Model& m, std::vector<mc_qdef_rsrc_deps_rsp_t>& out,
                         std::vector<std::function<void()>>& frees) {
                       mc_qdef_rsrc_deps_rsp_t r{};
                       fillError(m, &r.mc_error, frees);
                       r.mc_class_ids = static_cast<int16_t*>(calloc(2, sizeof(int16_t)));
                       r.mc_class_ids[0] = 1;
                       r.mc_class_ids[1] = -2;
                       r.mc_class_count = 2;
                       texts(frees, {reinterpret_cast<char*>(r.mc_class_ids)});
                       out.push_back(r);
                     });
}

// Adds a resource, and with it the class if it is new. Attributes are read first and the resource
// is stored at the end, so a refused one leaves the model unchanged.
int mc_define_resource_bp_1(mc_sess_hndl_t session, mc_define_rsrc_rsp_t** rsp, const char* className,
                            const mc_attribute_t* attrs, uint32_t count, const ct_structured_data_t* options) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_DEFINE_RESOURCE)) return rc;
  if (rsp == nullptr || className == nullptr || (count > 0 && attrs == nullptr)) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = records<mc_define_rsrc_rsp_t>(0);
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_class_name = dup(className);
  texts(frees, {r->mc_class_name});
  // The handle differs between defined resources in its last word alone, which starts at 0x100.
  Resource res{className, ct_resource_handle_t{0x25, {{9, 9, 9, m.nextResource}}}, "", 0};
  bool named = false, bad = false;
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = attrs[i].mc_at_name != nullptr ? attrs[i].mc_at_name : "";
    if (strcmp(name, "Name") == 0 && attrs[i].mc_at_dtype == CT_CHAR_PTR && attrs[i].mc_at_value.ptr_char != nullptr) {
      res.name = attrs[i].mc_at_value.ptr_char;
      named = true;
    } else if (strcmp(name, "OpState") == 0 && attrs[i].mc_at_dtype == CT_INT32) {
      res.opState = attrs[i].mc_at_value.val_int32;
    } else {
      // One attribute that cannot be set refuses the whole definition, while setOne skips such an
      // attribute and applies the rest.
      bad = true;
    }
  }
  // Without a Name attribute, a text in the first option element names the resource. If that is
  // missing too, the name stays empty.
  if (!named && options != nullptr && options->element_count > 0 && options->elements[0].data_type == CT_CHAR_PTR &&
      options->elements[0].value.ptr_char != nullptr)
    res.name = options->elements[0].value.ptr_char;
  if (bad) {
    r->mc_error.mc_errnum = 2;
  } else {
    // The number advances just when the resource is stored, so the next definition after a refused
    // one gets the same handle.
    ++m.nextResource;
    m.resources.push_back(res);
    r->mc_rsrc_hndl = res.handle;
  }
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Removes a resource by handle. An unknown handle is reported as error number 1 inside the
// response, and the call still returns MC_OK.
int mc_undefine_resource_bp_1(mc_sess_hndl_t session, mc_undefine_rsrc_rsp_t** rsp, ct_resource_handle_t handle,
                              const ct_structured_data_t* options) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_UNDEFINE_RESOURCE)) return rc;
  if (rsp == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = records<mc_undefine_rsrc_rsp_t>(0);
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_rsrc_hndl = handle;
  auto it = std::find_if(m.resources.begin(), m.resources.end(),
                         [&](const Resource& x) { return cu_rsrcs_are_same_1(x.handle, handle) == 1; });
  if (it == m.resources.end()) {
    r->mc_error.mc_errnum = 1;
  } else {
    // Copied before the erase, which destroys the resource and its strings.
    r->mc_class_name = dup(it->className);
    texts(frees, {r->mc_class_name});
    m.resources.erase(it);
  }
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Checks the resources of one class, or of all classes for a null name, and answers one record per
// class with the counts.
int mc_do_integrity_check_bp_1(mc_sess_hndl_t session, mc_integrity_check_rsp_t** rsp, uint32_t* count, int32_t mode,
                               int32_t options, const char* className) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_DO_INTEGRITY_CHECK)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  std::vector<std::string> classes;
  for (const Resource& r : m.resources)
    if ((className == nullptr || r.className == className) &&
        std::find(classes.begin(), classes.end(), r.className) == classes.end())
      classes.push_back(r.className);
  auto* a = records<mc_integrity_check_rsp_t>(classes.size());
  std::vector<std::function<void()>> frees;
  for (size_t i = 0; i < classes.size(); ++i) {
    fillError(m, &a[i].mc_error, frees);
    a[i].mc_class_name = dup(classes[i]);
    texts(frees, {a[i].mc_class_name});
    for (Resource& r : m.resources) {
      if (r.className != classes[i]) continue;
      ++a[i].mc_checked;
      // Mode 1 also repairs: a negative state is set to 0. States 1 and -1 in a class give 2
      // checked and 1 repaired. In other modes the bad state is counted as checked and left as it
      // is.
      if (mode == 1 && r.opState < 0) {
        r.opState = 0;
        ++a[i].mc_repaired;
      }
    }
  }
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = static_cast<uint32_t>(classes.size());
  return MC_OK;
}

// Sets attributes of a class and answers one record per node. Generation with a 32-bit integer is
// the one that can be set; others come back in the record's list of refused attributes.
int mc_class_set_bp_1(mc_sess_hndl_t session, mc_class_set_rsp_t** rsp, uint32_t* count, const char* className,
                      const char** nodes, uint32_t nodeCount, const mc_attribute_t* attrs, uint32_t attrCount) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_CLASS_SET)) return rc;
  if (rsp == nullptr || count == nullptr || (attrCount > 0 && attrs == nullptr)) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  std::vector<std::string> on = nodesOf(nodes, nodeCount);
  auto* a = records<mc_class_set_rsp_t>(on.size());
  std::vector<std::function<void()>> frees;
  bool known = knownClass(m, className);
  for (size_t i = 0; i < on.size(); ++i) {
    fillError(m, &a[i].mc_error, frees);
    a[i].mc_class_name = dup(className != nullptr ? className : "");
    a[i].mc_node_name = dup(on[i]);
    texts(frees, {a[i].mc_class_name, a[i].mc_node_name});
    if (!known) {
      a[i].mc_error.mc_errnum = 1;
      continue;
    }
    a[i].mc_err_attrs = records<mc_error_attr_t>(attrCount);
    mc_error_attr_t* errs = a[i].mc_err_attrs;
    for (uint32_t k = 0; k < attrCount; ++k) {
      const char* name = attrs[k].mc_at_name != nullptr ? attrs[k].mc_at_name : "";
      if (strcmp(name, "Generation") == 0 && attrs[k].mc_at_dtype == CT_INT32) {
        // The number is kept per class and not per node, so with several nodes the same value is
        // stored again for each.
        m.generations[className] = attrs[k].mc_at_value.val_int32;
        continue;
      }
      mc_error_attr_t& e = errs[a[i].mc_err_attr_count++];
      e.mc_error.mc_errnum = 2;
      e.mc_error.mc_error_msg = dup("cannot set");
      e.mc_at_name = dup(name);
    }
    uint32_t n = a[i].mc_err_attr_count;
    // errs and n are copied into the release after the inner loop, when the number of filled
    // entries is known.
    frees.push_back([errs, n] {
      for (uint32_t k = 0; k < n; ++k) {
        free(errs[k].mc_error.mc_error_msg);
        free(errs[k].mc_at_name);
      }
      free(errs);
    });
  }
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = static_cast<uint32_t>(on.size());
  return MC_OK;
}

}  // extern "C"

namespace {

ct_value_t copyValue(int32_t type, const ct_value_t& v);

// Copies the elements with their values. A null sd gives an empty structure and not null, so
// callers can use the result without a check.
ct_structured_data_t* copyStructured(const ct_structured_data_t* sd) {
  std::vector<ct_sd_element_t> e;
  for (uint32_t i = 0; sd != nullptr && i < sd->element_count; ++i)
    e.push_back(ct_sd_element_t{sd->elements[i].data_type, copyValue(sd->elements[i].data_type, sd->elements[i].value)});
  return structured(e);
}

// A deep copy of a value.
ct_value_t copyValue(int32_t type, const ct_value_t& v) {
  // Starts as a flat copy, which is all that plain numbers need. The cases below replace each
  // pointer that is not null with a copy of its own, and a null pointer stays null.
  ct_value_t c = v;
  switch (type) {
    case CT_CHAR_PTR: c.ptr_char = v.ptr_char != nullptr ? dup(v.ptr_char) : nullptr; break;
    case CT_BINARY_PTR:
      if (v.ptr_binary != nullptr) {
        c.ptr_binary = static_cast<ct_binary_t*>(calloc(1, sizeof(ct_binary_t)));
        c.ptr_binary->length = v.ptr_binary->length;
        c.ptr_binary->data = reinterpret_cast<unsigned char*>(bytes(v.ptr_binary->data, v.ptr_binary->length));
      }
      break;
    case CT_RSRC_HANDLE_PTR: c.ptr_rsrc_handle = v.ptr_rsrc_handle != nullptr ? handleCopy(*v.ptr_rsrc_handle) : nullptr; break;
    case CT_SD_PTR: c.ptr_sd = v.ptr_sd != nullptr ? copyStructured(v.ptr_sd) : nullptr; break;
    case CT_SBS_PTR:
      if (v.ptr_sbs != nullptr) {
        c.ptr_sbs = static_cast<ct_sbs_t*>(calloc(1, sizeof(ct_sbs_t)));
        *c.ptr_sbs = *v.ptr_sbs;
        // The flat copy still points to the source's fields, so the field block and then the data
        // of each field get their own memory.
        c.ptr_sbs->fields = records<ct_sbs_field_t>(v.ptr_sbs->field_count);
        for (uint32_t i = 0; i < v.ptr_sbs->field_count; ++i) {
          c.ptr_sbs->fields[i] = v.ptr_sbs->fields[i];
          c.ptr_sbs->fields[i].data =
              reinterpret_cast<unsigned char*>(bytes(v.ptr_sbs->fields[i].data, v.ptr_sbs->fields[i].length));
        }
      }
      break;
    default:
      if (type >= CT_INT32_ARRAY && type <= CT_SD_PTR_ARRAY && v.ptr_array != nullptr) {
        std::vector<ct_value_t> e;
        // Elements are copied by their own type, so arrays of texts, binaries or structures are
        // copied in depth too.
        for (uint32_t i = 0; i < v.ptr_array->element_count; ++i)
          e.push_back(copyValue(elementType(type), v.ptr_array->elements[i]));
        c.ptr_array = array(e);
      }
  }
  return c;
}

// Registers the release of n structures that lie in one block. freeStructured would not do,
// because it frees each structure as a block of its own.
void keepStructured(std::vector<std::function<void()>>& frees, ct_structured_data_t* sd, uint32_t n) {
  frees.push_back([sd, n] {
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t k = 0; k < sd[i].element_count; ++k) freeValue(sd[i].elements[k].data_type, sd[i].elements[k].value);
      free(sd[i].elements);
    }
    free(sd);
  });
}

// Like findResource, for callers that change the resource. The pointer may not be used after
// resources are added or removed.
Resource* resourceOf(Model& m, const ct_resource_handle_t& h) {
  for (Resource& r : m.resources)
    if (cu_rsrcs_are_same_1(r.handle, h) == 1) return &r;
  return nullptr;
}

// The frame of the calls answering one mc_rsrc_hndl_rsp_t: apply(resource)
// answers the error number (0 for done); an unknown resource gets 1.
template <typename Apply>
int handleCall(int slot, mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, const ct_resource_handle_t& handle,
               Apply apply) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, slot)) return rc;
  if (rsp == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = records<mc_rsrc_hndl_rsp_t>(0);
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_rsrc_hndl = handle;
  Resource* res = resourceOf(m, handle);
  // apply runs under the lock and just for a known resource, so it can change the resource
  // directly but must not call the public functions.
  int32_t errnum = res != nullptr ? apply(m, *res) : 1;
  // A zero from apply leaves a scripted error in the record, although the change has been made.
  if (errnum != 0) r->mc_error.mc_errnum = errnum;
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Options, priority and members are not compared, so two constraints that differ in those alone
// count as the same.
bool sameConstraint(const Constraint& c, const mc_constraint_t& x) {
  return c.type == x.mc_type && cu_rsrcs_are_same_1(c.target, x.mc_target) == 1;
}

}  // namespace

extern "C" {

// Runs an action on one resource and answers one record with two structures: a copy of the input,
// and the action name with the resulting state. An unknown resource or action gives error number 1
// and no data.
int mc_invoke_action_bp_1(mc_sess_hndl_t session, mc_action_rsp_t** rsp, uint32_t* count, ct_resource_handle_t handle,
                          const char* action, const ct_structured_data_t* input) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_INVOKE_ACTION)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = records<mc_action_rsp_t>(1);
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_rsrc_hndl = handle;
  Resource* res = resourceOf(m, handle);
  std::string a = action != nullptr ? action : "";
  if (res == nullptr || (a != "Restart" && a != "Probe")) {
    r->mc_error.mc_errnum = 1;
  } else {
    // Restart on a resource in state 2 answers "Restart" and 1; Probe reports the state without
    // changing it.
    if (a == "Restart") res->opState = 1;
    r->mc_data = records<ct_structured_data_t>(2);
    // The structure's header is moved into the record's array, and then just the emptied shell is
    // freed; its elements now belong to the array. The second structure is handled the same way.
    ct_structured_data_t* in = copyStructured(input);
    r->mc_data[0] = *in;
    free(in);
    ct_structured_data_t* out = structured({{CT_CHAR_PTR, valueOf(&ct_value_t::ptr_char, dup(a))},
                                            {CT_INT32, valueOf(&ct_value_t::val_int32, res->opState)}});
    r->mc_data[1] = *out;
    free(out);
    r->mc_data_count = 2;
    keepStructured(frees, r->mc_data, 2);
  }
  keep(m, r, std::move(frees));
  *rsp = r;
  *count = 1;
  return MC_OK;
}

// Runs a class action for each node and returns the input as its data. The action name is echoed
// and not checked, so any name succeeds on a known class.
int mc_invoke_class_action_bp_1(mc_sess_hndl_t session, mc_class_action_rsp_t** rsp, uint32_t* count,
                                const char* className, const char* action, const char** nodes, uint32_t nodeCount,
                                int32_t options, const ct_structured_data_t* input) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_INVOKE_CLASS_ACTION)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  std::vector<std::string> on = nodesOf(nodes, nodeCount);
  auto* a = records<mc_class_action_rsp_t>(on.size());
  std::vector<std::function<void()>> frees;
  bool known = knownClass(m, className);
  for (size_t i = 0; i < on.size(); ++i) {
    fillError(m, &a[i].mc_error, frees);
    a[i].mc_class_name = dup(className != nullptr ? className : "");
    a[i].mc_action_name = dup(action != nullptr ? action : "");
    a[i].mc_node_name = dup(on[i]);
    texts(frees, {a[i].mc_class_name, a[i].mc_action_name, a[i].mc_node_name});
    if (!known) {
      a[i].mc_error.mc_errnum = 1;
      continue;
    }
    // Each node gets its own copy, since each is released separately. The single allocated
    // structure serves as an array of one.
    a[i].mc_data = copyStructured(input);
    a[i].mc_data_count = 1;
    keepStructured(frees, a[i].mc_data, 1);
  }
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = static_cast<uint32_t>(on.size());
  return MC_OK;
}

// Lists a resource's constraints in the order they were defined, as copies that stay good when the
// constraints change later.
int mc_enum_constraints_bp_1(mc_sess_hndl_t session, mc_constraint_rsp_t** rsp, ct_resource_handle_t handle) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_ENUM_CONSTRAINTS)) return rc;
  if (rsp == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = records<mc_constraint_rsp_t>(0);
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_rsrc_hndl = handle;
  Resource* res = resourceOf(m, handle);
  if (res == nullptr) {
    r->mc_error.mc_errnum = 1;
  } else {
    size_t n = res->constraints.size();
    r->mc_constraints = records<mc_constraint_t>(n);
    for (size_t i = 0; i < n; ++i) {
      const Constraint& c = res->constraints[i];
      mc_constraint_t& x = r->mc_constraints[i];
      // The owner's handle is filled in from the call, as a stored constraint does not hold it.
      // The member array is allocated even for zero members.
      x = mc_constraint_t{c.type, handle, c.options, c.target, c.priority, static_cast<uint32_t>(c.members.size()),
                          records<ct_resource_handle_t>(c.members.size())};
      std::copy(c.members.begin(), c.members.end(), x.mc_members);
      texts(frees, {reinterpret_cast<char*>(x.mc_members)});
    }
    r->mc_constraint_count = static_cast<uint32_t>(n);
    texts(frees, {reinterpret_cast<char*>(r->mc_constraints)});
  }
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Adds a constraint to a resource. The argument check comes before handleCall, so a refused call
// is not counted and does not use up a scripted failure.
int mc_define_constraint_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, ct_resource_handle_t handle,
                              const mc_constraint_t* constraint) {
  if (constraint == nullptr || (constraint->mc_member_count > 0 && constraint->mc_members == nullptr)) return MC_EINVAL;
  return handleCall(MC_SLOT_DEFINE_CONSTRAINT, session, rsp, handle, [&](Model&, Resource& r) {
    const mc_constraint_t& x = *constraint;
    // The members are copied, so the caller may free its array afterwards. An equal constraint may
    // be added twice, and both are kept.
    r.constraints.push_back(Constraint{x.mc_type, x.mc_options, x.mc_target, x.mc_priority,
                                       std::vector<ct_resource_handle_t>(x.mc_members, x.mc_members + x.mc_member_count)});
    return 0;
  });
}

// Removes the oldest constraint with the same type and target. Without a match the record gets
// error number 1.
int mc_undefine_constraint_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, ct_resource_handle_t handle,
                                const mc_constraint_t* constraint) {
  if (constraint == nullptr) return MC_EINVAL;
  return handleCall(MC_SLOT_UNDEFINE_CONSTRAINT, session, rsp, handle, [&](Model&, Resource& r) {
    auto it = std::find_if(r.constraints.begin(), r.constraints.end(),
                           [&](const Constraint& c) { return sameConstraint(c, *constraint); });
    if (it == r.constraints.end()) return 1;
    r.constraints.erase(it);
    return 0;
  });
}

// Sets the state to 1 and adds its slot number to the control log. The nodes and options are not
// used.
int mc_online_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, ct_resource_handle_t handle, const char** nodes,
                   uint32_t nodeCount, const ct_structured_data_t* options) {
  return handleCall(MC_SLOT_ONLINE, session, rsp, handle, [&](Model&, Resource& r) {
    r.opState = 1;
    r.log.push_back(MC_SLOT_ONLINE);
    return 0;
  });
}

// Sets the state to 2, whatever it was before, and logs the operation. The flags and options have
// no effect.
int mc_offline_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, int32_t flags, ct_resource_handle_t handle,
                    const ct_structured_data_t* options) {
  return handleCall(MC_SLOT_OFFLINE, session, rsp, handle, [&](Model&, Resource& r) {
    r.opState = 2;
    r.log.push_back(MC_SLOT_OFFLINE);
    return 0;
  });
}

// Leaves the same state as offline, 2, but is logged under its own slot, so the log tells the two
// apart.
int mc_reset_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, ct_resource_handle_t handle,
                  const ct_structured_data_t* options) {
  return handleCall(MC_SLOT_RESET, session, rsp, handle, [&](Model&, Resource& r) {
    r.opState = 2;
    r.log.push_back(MC_SLOT_RESET);
    return 0;
  });
}

// Stores the advice for mc_test_last_advisory and logs the call. The state of the resource does
// not change, and null advice is stored as an empty text.
int mc_constraint_advisory_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, ct_resource_handle_t handle,
                                const char* advice) {
  return handleCall(MC_SLOT_CONSTRAINT_ADVISORY, session, rsp, handle, [&](Model& m, Resource& r) {
    m.lastAdvisory = advice != nullptr ? advice : "";
    r.log.push_back(MC_SLOT_CONSTRAINT_ADVISORY);
    return 0;
  });
}

// "DiskFull" puts the resource in state -1, which an integrity check in mode 1 repairs. Another
// name returns before the state or the log is touched.
int mc_inject_error_bp_1(mc_sess_hndl_t session, mc_rsrc_hndl_rsp_t** rsp, ct_resource_handle_t handle,
                         const char* name, const ct_structured_data_t* options) {
  return handleCall(MC_SLOT_INJECT_ERROR, session, rsp, handle, [&](Model&, Resource& r) {
    if (name == nullptr || strcmp(name, "DiskFull") != 0) return 1;
    r.opState = -1;
    r.log.push_back(MC_SLOT_INJECT_ERROR);
    return 0;
  });
}

// Returns the logged operations of a resource, oldest first. The log belongs to the resource and
// goes when it is undefined.
int mc_get_control_log_bp_1(mc_sess_hndl_t session, mc_control_log_rsp_t** rsp, ct_resource_handle_t handle) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_GET_CONTROL_LOG)) return rc;
  if (rsp == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  auto* r = records<mc_control_log_rsp_t>(0);
  std::vector<std::function<void()>> frees;
  fillError(m, &r->mc_error, frees);
  r->mc_rsrc_hndl = handle;
  Resource* res = resourceOf(m, handle);
  if (res == nullptr) {
    r->mc_error.mc_errnum = 1;
  } else {
    r->mc_entries = records<mc_control_log_entry_t>(res->log.size());
    // The entry's position is added to a fixed time, so the times rise by one per entry and are
    // the same in each run.
    for (size_t i = 0; i < res->log.size(); ++i)
      r->mc_entries[i] = mc_control_log_entry_t{{}, res->log[i], 1767000100 + static_cast<int64_t>(i)};
    r->mc_entry_count = static_cast<uint32_t>(res->log.size());
    texts(frees, {reinterpret_cast<char*>(r->mc_entries)});
  }
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

// Opens a command group on a session. The group holds no commands here; it is a handle that is
// later sent, waited for or cancelled.
int mc_start_cmdgrp_1(mc_sess_hndl_t session, int32_t options, mc_cmdgrp_hndl_t* group) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_START_CMDGRP)) return rc;
  if (group == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  *group = m.nextId++;
  m.groups[*group] = session;
  return MC_OK;
}

// Closes a group and sets the caller's handle to 0. It also works on a group already sent, whose
// callback then does not run.
int mc_cancel_cmdgrp_1(mc_cmdgrp_hndl_t* group) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_CANCEL_CMDGRP)) return rc;
  if (group == nullptr || m.groups.erase(*group) == 0) return MC_EINVAL;
  *group = 0;
  return MC_OK;
}

// Queues the callback and returns at once. The group stays open until mc_dispatch_1 on its session
// delivers the completion.
int mc_send_cmdgrp_1(mc_cmdgrp_hndl_t group, mc_cmdgrp_cb_t* callback, void* arg) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_SEND_CMDGRP)) return rc;
  if (callback == nullptr || m.groups.count(group) == 0) return MC_EINVAL;
  m.completions.push_back(Completion{group, callback, arg});
  return MC_OK;
}

// Finishes the group without a callback. There is no work to wait for, so it returns immediately,
// and a second call for the same group gives MC_EINVAL.
int mc_send_cmdgrp_wait_1(mc_cmdgrp_hndl_t group) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_SEND_CMDGRP_WAIT)) return rc;
  return m.groups.erase(group) != 0 ? MC_OK : MC_EINVAL;
}

// Returns one table for the whole process. It is built on the first call, which C++ makes
// thread-safe for a local static, and it is not freed, so clients may keep the pointer.
mc_api_tb* getMCFunctionTablePtr(void) {
  static mc_api_tb* table = [] {
    auto* t = new mc_api_tb;
    // Fills each slot first, so that none stays unset when a slot constant has no line below. A
    // new function needs its line here to be reached through the table.
    for (mc_api_fn& s : t->slot) s = slotOf(unsupported);
    t->slot[MC_SLOT_CANCEL_CMDGRP] = slotOf(mc_cancel_cmdgrp_1);
    t->slot[MC_SLOT_CLASS_QUERY_D] = slotOf(mc_class_query_d_bp_1);
    t->slot[MC_SLOT_CLASS_QUERY_P] = slotOf(mc_class_query_p_bp_1);
    t->slot[MC_SLOT_DEFINE_RESOURCE] = slotOf(mc_define_resource_bp_1);
    t->slot[MC_SLOT_DO_INTEGRITY_CHECK] = slotOf(mc_do_integrity_check_bp_1);
    t->slot[MC_SLOT_QDEF_ACTIONS] = slotOf(mc_qdef_actions_bp_1);
    t->slot[MC_SLOT_QDEF_D_ATTRIBUTE] = slotOf(mc_qdef_d_attribute_bp_1);
    t->slot[MC_SLOT_QDEF_DEPENDENCIES] = slotOf(mc_qdef_dependencies_bp_1);
    t->slot[MC_SLOT_QDEF_ERR_INJECT] = slotOf(mc_qdef_err_inject_bp_1);
    t->slot[MC_SLOT_QDEF_P_ATTRIBUTE] = slotOf(mc_qdef_p_attribute_bp_1);
    t->slot[MC_SLOT_QDEF_RESOURCE_CLASS] = slotOf(mc_qdef_resource_class_bp_1);
    t->slot[MC_SLOT_QDEF_SBS] = slotOf(mc_qdef_sbs_bp_1);
    t->slot[MC_SLOT_QDEF_SD] = slotOf(mc_qdef_sd_bp_1);
    t->slot[MC_SLOT_QDEF_VALID_VALUES] = slotOf(mc_qdef_valid_values_bp_1);
    t->slot[MC_SLOT_UNDEFINE_RESOURCE] = slotOf(mc_undefine_resource_bp_1);
    t->slot[MC_SLOT_CLASS_SET] = slotOf(mc_class_set_bp_1);
    t->slot[MC_SLOT_INVOKE_ACTION] = slotOf(mc_invoke_action_bp_1);
    t->slot[MC_SLOT_INVOKE_CLASS_ACTION] = slotOf(mc_invoke_class_action_bp_1);
    t->slot[MC_SLOT_ENUM_CONSTRAINTS] = slotOf(mc_enum_constraints_bp_1);
    t->slot[MC_SLOT_DEFINE_CONSTRAINT] = slotOf(mc_define_constraint_bp_1);
    t->slot[MC_SLOT_UNDEFINE_CONSTRAINT] = slotOf(mc_undefine_constraint_bp_1);
    t->slot[MC_SLOT_ONLINE] = slotOf(mc_online_bp_1);
    t->slot[MC_SLOT_OFFLINE] = slotOf(mc_offline_bp_1);
    t->slot[MC_SLOT_RESET] = slotOf(mc_reset_bp_1);
    t->slot[MC_SLOT_CONSTRAINT_ADVISORY] = slotOf(mc_constraint_advisory_bp_1);
    t->slot[MC_SLOT_GET_CONTROL_LOG] = slotOf(mc_get_control_log_bp_1);
    t->slot[MC_SLOT_INJECT_ERROR] = slotOf(mc_inject_error_bp_1);
    t->slot[MC_SLOT_DISPATCH] = slotOf(mc_dispatch_1);
    t->slot[MC_SLOT_END_SESSION] = slotOf(mc_end_session_1);
    t->slot[MC_SLOT_ENUMERATE_RESOURCES] = slotOf(mc_enumerate_resources_bp_1);
    t->slot[MC_SLOT_FREE_DESCRIPTOR] = slotOf(mc_free_descriptor_1);
    t->slot[MC_SLOT_FREE_RESPONSE] = slotOf(mc_free_response_1);
    t->slot[MC_SLOT_GET_DESCRIPTOR] = slotOf(mc_get_descriptor_1);
    t->slot[MC_SLOT_QUERY_D_HANDLE] = slotOf(mc_query_d_handle_bp_1);
    t->slot[MC_SLOT_QUERY_D_SELECT] = slotOf(mc_query_d_select_bp_1);
    t->slot[MC_SLOT_QUERY_EVENT] = slotOf(mc_query_event_bp_1);
    t->slot[MC_SLOT_QUERY_P_HANDLE] = slotOf(mc_query_p_handle_bp_1);
    t->slot[MC_SLOT_QUERY_P_SELECT] = slotOf(mc_query_p_select_bp_1);
    t->slot[MC_SLOT_UNREG_EVENT] = slotOf(mc_unreg_event_bp_1);
    t->slot[MC_SLOT_REFRESH_CONFIG] = slotOf(mc_refresh_config_bp_1);
    t->slot[MC_SLOT_SET_HANDLE] = slotOf(mc_set_handle_bp_1);
    t->slot[MC_SLOT_SET_SELECT] = slotOf(mc_set_select_bp_1);
    t->slot[MC_SLOT_VALIDATE_RSRC_HANDLE] = slotOf(mc_validate_rsrc_hndl_bp_1);
    t->slot[MC_SLOT_REG_EVENT_SELECT] = slotOf(mc_reg_event_select_bp_1);
    t->slot[MC_SLOT_REG_EVENT_HANDLE] = slotOf(mc_reg_event_handle_bp_1);
    t->slot[MC_SLOT_REG_CLASS_EVENT] = slotOf(mc_reg_class_event_bp_1);
    t->slot[MC_SLOT_SEND_CMDGRP] = slotOf(mc_send_cmdgrp_1);
    t->slot[MC_SLOT_SEND_CMDGRP_WAIT] = slotOf(mc_send_cmdgrp_wait_1);
    t->slot[MC_SLOT_SESSION_STATUS] = slotOf(mc_session_status_1);
    t->slot[MC_SLOT_START_CMDGRP] = slotOf(mc_start_cmdgrp_1);
    t->slot[MC_SLOT_START_SESSION] = slotOf(mc_start_session_1);
    return t;
  }();
  return table;
}

// Writes the table's address as a command line definition, such as "-Dx=4096" for the name "x" and
// the address 4096. The buffer must have room for 64 bytes.
char* getMCFunctionTablePtrOption(const char* name, char* buffer) {
  if (name == nullptr || buffer == nullptr) return nullptr;
  int n = snprintf(buffer, 64, "-D%s=%li", name, static_cast<long>(reinterpret_cast<intptr_t>(getMCFunctionTablePtr())));
  // snprintf returns the length it needed, so 64 or more means that the text was cut. Null is
  // returned then, although the buffer has been written to.
  return n > 0 && n < 64 ? buffer : nullptr;
}

// Empties the model between tests. Responses still live are not freed, so they can and must still
// be given to mc_free_response_1.
void mc_test_reset(void) {
  // Called before the lock is taken, because the mutex is not recursive and the other code may use
  // helpers here that lock it.
  qz_mc_detail::rmacReset();
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  // The id counter is not reset with the sessions, so a handle kept from before cannot name a
  // session opened later.
  m.sessions.clear();
  m.groups.clear();
  m.resources.clear();
  m.registrations.clear();
  m.events.clear();
  m.completions.clear();
  m.calls.clear();
  m.frees.clear();
  m.failures.clear();
  m.nextError = ScriptedError{};
}

// Number of calls recorded for a slot since the last reset, failed ones included. It uses find, so
// asking does not add an entry.
unsigned mc_test_calls(int slot) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.calls.find(slot);
  return it != m.calls.end() ? it->second : 0;
}

// How often an address was given to mc_free_response_1. The allocator may use an address again,
// and the count then covers the earlier response too.
unsigned mc_test_frees(const void* rsp) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.frees.find(rsp);
  return it == m.frees.end() ? 0 : it->second;
}

// Responses and delivered events not yet freed. A test compares it before and after a call
// sequence to find leaks.
long mc_test_live_responses(void) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return static_cast<long>(m.live.size());
}

// The pointer leads into the model's own string and is good until the next session start or
// setLastContacts call changes it.
const char* mc_test_last_contacts(void) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return m.lastContacts.c_str();
}

// Adds a resource and thereby makes its class known. The handle is not checked against existing
// ones, so tests have to use distinct handles.
void mc_test_add_resource(const char* className, ct_resource_handle_t handle, const char* name, int32_t opState) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.resources.push_back(Resource{className != nullptr ? className : "", handle, name != nullptr ? name : "", opState});
}

// Makes the next call of the slot fail with rc and the text as its error. A second script for the
// same slot replaces the first; scripts for other slots are independent.
void mc_test_fail_next(int slot, int rc, const char* text) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.failures[slot] = {rc, text != nullptr ? text : ""};
}

// Scripts an error inside the next response built, whichever call builds it, while
// mc_test_fail_next makes the call itself fail. Just one can be pending, and a later one replaces
// it.
void mc_test_next_response_error(int32_t errnum, const char* message, long long argument) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.nextError.set = true;
  m.nextError.errnum = errnum;
  m.nextError.message = message != nullptr ? message : "";
  m.nextError.argument = argument;
}

// Queues a generation number for a class registration and returns 1, or 0 when the id is unknown
// or belongs to resource events. The callback runs at the session's next dispatch.
int mc_test_queue_class_event(mc_reg_id_t id, int32_t generation) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.registrations.find(id);
  if (it == m.registrations.end() || it->second.classCallback == nullptr) return 0;
  m.events.push_back(QueuedEvent{id, ct_resource_handle_t{}, generation});
  return 1;
}

// The counterpart for resource events; ids of class registrations are refused, as dispatch would
// build the wrong record. The handle is not checked against the resources.
int mc_test_queue_event(mc_reg_id_t id, ct_resource_handle_t handle, int32_t opState) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  auto reg = m.registrations.find(id);
  if (reg == m.registrations.end() || reg->second.classCallback != nullptr) return 0;
  m.events.push_back(QueuedEvent{id, handle, opState});
  return 1;
}

// The generation set for a class, or 0 when none is stored.
int32_t mc_test_class_generation(const char* className) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.generations.find(className != nullptr ? className : "");
  return it != m.generations.end() ? it->second : 0;
}

// Counts the resources of a class; a null name matches nothing and gives 0.
unsigned mc_test_resource_count(const char* className) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  unsigned n = 0;
  for (const Resource& r : m.resources) n += className != nullptr && r.className == className ? 1 : 0;
  return n;
}

// Points into the model's string, so a caller that needs the text after the advisory changes has
// to copy it.
const char* mc_test_last_advisory(void) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return m.lastAdvisory.c_str();
}

// Makes later mc_dispatch_1 calls on this session wait until the release. Other sessions are not
// held, and just one session can be held at a time.
void mc_test_hold_dispatch(mc_sess_hndl_t session) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.heldSession = session;
}

// A test can poll this until it is 1 to know that its dispatching thread is waiting, and then
// queue events or end the session.
unsigned mc_test_held_dispatchers(void) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return m.heldCount;
}

// Clears the hold under the lock, so a dispatcher cannot miss the change between its test and its
// sleep. The waiters are woken after unlocking and need not wait for this thread to give the lock
// up.
void mc_test_release_dispatch(void) {
  Model& m = model();
  {
    std::lock_guard<std::mutex> g(m.lock);
    m.heldSession = 0;
  }
  m.released.notify_all();
}

}  // extern "C"
