#include "qz_mc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Resource {
  std::string className;
  ct_resource_handle_t handle;
  std::string name;
  int32_t opState;
};

struct Registration {
  mc_sess_hndl_t session;
  std::string className;
  mc_event_cb_t* callback;
  void* arg;
};

struct QueuedEvent {
  mc_reg_id_t id;
  ct_resource_handle_t handle;
  int32_t opState;
};

struct Completion {
  mc_cmdgrp_hndl_t group;
  mc_cmdgrp_cb_t* callback;
  void* arg;
};

struct ScriptedError {
  bool set = false;
  int32_t errnum = 0;
  std::string message;
  long long argument = 0;
};

struct Model {
  std::mutex lock;
  uint32_t nextId = 1;
  std::set<mc_sess_hndl_t> sessions;
  std::map<mc_cmdgrp_hndl_t, mc_sess_hndl_t> groups;
  std::vector<Resource> resources;
  std::map<mc_reg_id_t, Registration> registrations;
  std::vector<QueuedEvent> events;
  std::vector<Completion> completions;
  std::map<int, unsigned> calls;
  std::map<int, std::pair<int, std::string>> failures;
  std::map<void*, std::function<void()>> live;  // response -> how to free it
  ScriptedError nextError;
  std::string lastContacts;
};

Model& model() {
  static Model* m = new Model;  // outlives every caller
  return *m;
}

// Records the call and answers a scripted failure (0 for none); the lock is held.
int enter(Model& m, int slot) {
  ++m.calls[slot];
  auto f = m.failures.find(slot);
  if (f == m.failures.end()) return MC_OK;
  int rc = f->second.first;
  std::string text = f->second.second;
  m.failures.erase(f);
  cu_set_error_1(rc, "qz_mc", nullptr, 0, 0, "%1$s", text.c_str());
  return rc;
}

char* dup(const std::string& s) { return strdup(s.c_str()); }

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
}

bool wanted(const char* name, const char** names, uint32_t count) {
  if (names == nullptr || count == 0) return true;
  for (uint32_t i = 0; i < count; ++i)
    if (names[i] != nullptr && strcmp(names[i], name) == 0) return true;
  return false;
}

// The persistent ("Name") or dynamic ("OpState") attributes of a resource.
void fillAttributes(const Resource& r, bool persistent, const char** names, uint32_t count, mc_attribute_t** attrs,
                    uint32_t* n, std::vector<std::function<void()>>& frees) {
  *attrs = static_cast<mc_attribute_t*>(calloc(1, sizeof(mc_attribute_t)));
  *n = 0;
  mc_attribute_t* a = *attrs;
  if (persistent && wanted("Name", names, count)) {
    a->mc_at_name = dup("Name");
    a->mc_at_dtype = CT_CHAR_PTR;
    a->mc_at_value.ptr_char = dup(r.name);
    *n = 1;
  } else if (!persistent && wanted("OpState", names, count)) {
    a->mc_at_name = dup("OpState");
    a->mc_at_dtype = CT_INT32;
    a->mc_at_value.val_int32 = r.opState;
    *n = 1;
  }
  frees.push_back([a] {
    free(a->mc_at_name);
    if (a->mc_at_dtype == CT_CHAR_PTR) free(a->mc_at_value.ptr_char);
    free(a);
  });
}

void keep(Model& m, void* rsp, std::vector<std::function<void()>> frees) {
  m.live[rsp] = [rsp, frees = std::move(frees)] {
    for (auto& f : frees) f();
    free(rsp);
  };
}

const Resource* findResource(Model& m, const ct_resource_handle_t& h) {
  for (const Resource& r : m.resources)
    if (cu_rsrcs_are_same_1(r.handle, h) == 1) return &r;
  return nullptr;
}

int queryHandle(int slot, bool persistent, mc_sess_hndl_t session, mc_query_rsp_t** rsp, ct_resource_handle_t handle,
                const char** names, uint32_t count) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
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
  auto* a = static_cast<mc_query_rsp_t*>(calloc(hits.size() + 1, sizeof(mc_query_rsp_t)));
  std::vector<std::function<void()>> frees;
  for (size_t i = 0; i < hits.size(); ++i) {
    fillError(m, &a[i].mc_error, frees);
    a[i].mc_rsrc_hndl = hits[i]->handle;
    fillAttributes(*hits[i], persistent, names, nameCount, &a[i].mc_attrs, &a[i].mc_attr_count, frees);
  }
  keep(m, a, std::move(frees));
  *rsp = a;
  *count = static_cast<uint32_t>(hits.size());
  return MC_OK;
}

int unsupported(void) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  cu_set_error_1(MC_ENOTSUPPORTED, "qz_mc", nullptr, 0, 0, "%1$s", "not served by this client");
  return MC_ENOTSUPPORTED;
}

template <typename F>
mc_api_fn slotOf(F* f) {
  return reinterpret_cast<mc_api_fn>(f);
}

}  // namespace

extern "C" {

int mc_start_session_1(const mc_contact_t* contacts, uint32_t count, int32_t options, mc_sess_hndl_t* session) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_START_SESSION)) return rc;
  if (session == nullptr || (count > 0 && contacts == nullptr)) return MC_EINVAL;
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

int mc_end_session_1(mc_sess_hndl_t session) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_END_SESSION)) return rc;
  if (m.sessions.erase(session) == 0) return MC_ESESSION;
  for (auto it = m.registrations.begin(); it != m.registrations.end();)
    it = it->second.session == session ? m.registrations.erase(it) : std::next(it);
  return MC_OK;
}

int mc_session_status_1(mc_sess_hndl_t session, int32_t* status) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_SESSION_STATUS)) return rc;
  if (status == nullptr) return MC_EINVAL;
  *status = m.sessions.count(session) != 0 ? 1 : 0;
  return MC_OK;
}

int mc_get_descriptor_1(mc_sess_hndl_t session, int32_t* fd) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_GET_DESCRIPTOR)) return rc;
  if (fd == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  *fd = static_cast<int32_t>(100 + session);
  return MC_OK;
}

int mc_free_descriptor_1(mc_sess_hndl_t session, int32_t fd) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_FREE_DESCRIPTOR)) return rc;
  return fd == static_cast<int32_t>(100 + session) ? MC_OK : MC_EINVAL;
}

void mc_free_response_1(void* rsp) {
  std::function<void()> f;
  {
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    ++m.calls[MC_SLOT_FREE_RESPONSE];
    auto it = m.live.find(rsp);
    if (it == m.live.end()) return;  // not ours, or freed already
    f = std::move(it->second);
    m.live.erase(it);
  }
  f();
}

int mc_dispatch_1(mc_sess_hndl_t session, int32_t flags) {
  std::vector<std::pair<Registration, mc_event_t*>> deliver;
  std::vector<Completion> done;
  {
    Model& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    if (int rc = enter(m, MC_SLOT_DISPATCH)) return rc;
    if (m.sessions.count(session) == 0) return MC_ESESSION;
    for (auto it = m.events.begin(); it != m.events.end();) {
      auto reg = m.registrations.find(it->id);
      if (reg == m.registrations.end() || reg->second.session != session) {
        ++it;
        continue;
      }
      auto* e = static_cast<mc_event_t*>(calloc(1, sizeof(mc_event_t)));
      std::vector<std::function<void()>> frees;
      fillError(m, &e->mc_error, frees);
      e->mc_reg_id = it->id;
      e->mc_event_flags = 1;
      e->mc_timestamp = 1767000000;
      e->mc_rsrc_hndl = it->handle;
      Resource r{reg->second.className, it->handle, "", it->opState};
      fillAttributes(r, false, nullptr, 0, &e->mc_attrs, &e->mc_attr_count, frees);
      e->mc_node_name = dup("node1");
      frees.push_back([e] { free(e->mc_node_name); });
      keep(m, e, std::move(frees));
      deliver.emplace_back(reg->second, e);
      it = m.events.erase(it);
    }
    for (auto it = m.completions.begin(); it != m.completions.end();) {
      auto grp = m.groups.find(it->group);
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
  for (Completion& c : done) c.callback(c.group, c.arg, 0);
  return deliver.empty() && done.empty() ? MC_ENOEVENT : MC_OK;
}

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
  r->mc_reg_id = static_cast<mc_reg_id_t>(m.nextId++);
  m.registrations[r->mc_reg_id] = Registration{session, className, callback, arg};
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

int mc_unreg_event_bp_1(mc_sess_hndl_t session, mc_unreg_rsp_t** rsp, mc_reg_id_t id) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_UNREG_EVENT)) return rc;
  if (rsp == nullptr) return MC_EINVAL;
  auto it = m.registrations.find(id);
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
  for (const QueuedEvent& e : m.events) r->mc_events_pending += e.id == id ? 1 : 0;
  keep(m, r, std::move(frees));
  *rsp = r;
  return MC_OK;
}

int mc_enumerate_resources_bp_1(mc_sess_hndl_t session, mc_enumerate_rsp_t** rsp, uint32_t* count,
                                const char* className, const char* select) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_ENUMERATE_RESOURCES)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
  // One response per class asked: the class's handles.
  std::vector<ct_resource_handle_t> handles;
  for (const Resource& r : m.resources)
    if (className != nullptr && r.className == className) handles.push_back(r.handle);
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

int mc_query_p_handle_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, ct_resource_handle_t handle,
                           const char** names, uint32_t nameCount) {
  return queryHandle(MC_SLOT_QUERY_P_HANDLE, true, session, rsp, handle, names, nameCount);
}

int mc_query_d_handle_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, ct_resource_handle_t handle,
                           const char** names, uint32_t nameCount) {
  return queryHandle(MC_SLOT_QUERY_D_HANDLE, false, session, rsp, handle, names, nameCount);
}

int mc_query_p_select_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, uint32_t* count, const char* className,
                           const char* select, const char** names, uint32_t nameCount) {
  return querySelect(MC_SLOT_QUERY_P_SELECT, true, session, rsp, count, className, names, nameCount);
}

int mc_query_d_select_bp_1(mc_sess_hndl_t session, mc_query_rsp_t** rsp, uint32_t* count, const char* className,
                           const char* select, const char** names, uint32_t nameCount) {
  return querySelect(MC_SLOT_QUERY_D_SELECT, false, session, rsp, count, className, names, nameCount);
}

int mc_refresh_config_bp_1(mc_sess_hndl_t session, mc_class_name_rsp_t** rsp, uint32_t* count,
                           const char* className) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_REFRESH_CONFIG)) return rc;
  if (rsp == nullptr || count == nullptr) return MC_EINVAL;
  if (m.sessions.count(session) == 0) return MC_ESESSION;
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

int mc_cancel_cmdgrp_1(mc_cmdgrp_hndl_t* group) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_CANCEL_CMDGRP)) return rc;
  if (group == nullptr || m.groups.erase(*group) == 0) return MC_EINVAL;
  *group = 0;
  return MC_OK;
}

int mc_send_cmdgrp_1(mc_cmdgrp_hndl_t group, mc_cmdgrp_cb_t* callback, void* arg) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_SEND_CMDGRP)) return rc;
  if (callback == nullptr || m.groups.count(group) == 0) return MC_EINVAL;
  m.completions.push_back(Completion{group, callback, arg});
  return MC_OK;
}

int mc_send_cmdgrp_wait_1(mc_cmdgrp_hndl_t group) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (int rc = enter(m, MC_SLOT_SEND_CMDGRP_WAIT)) return rc;
  return m.groups.erase(group) != 0 ? MC_OK : MC_EINVAL;
}

mc_api_tb* getMCFunctionTablePtr(void) {
  static mc_api_tb* table = [] {
    auto* t = new mc_api_tb;
    for (mc_api_fn& s : t->slot) s = slotOf(unsupported);
    t->slot[MC_SLOT_CANCEL_CMDGRP] = slotOf(mc_cancel_cmdgrp_1);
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
    t->slot[MC_SLOT_VALIDATE_RSRC_HANDLE] = slotOf(mc_validate_rsrc_hndl_bp_1);
    t->slot[MC_SLOT_REG_EVENT_SELECT] = slotOf(mc_reg_event_select_bp_1);
    t->slot[MC_SLOT_SEND_CMDGRP] = slotOf(mc_send_cmdgrp_1);
    t->slot[MC_SLOT_SEND_CMDGRP_WAIT] = slotOf(mc_send_cmdgrp_wait_1);
    t->slot[MC_SLOT_SESSION_STATUS] = slotOf(mc_session_status_1);
    t->slot[MC_SLOT_START_CMDGRP] = slotOf(mc_start_cmdgrp_1);
    t->slot[MC_SLOT_START_SESSION] = slotOf(mc_start_session_1);
    return t;
  }();
  return table;
}

char* getMCFunctionTablePtrOption(const char* name, char* buffer) {
  if (name == nullptr || buffer == nullptr) return nullptr;
  int n = snprintf(buffer, 64, "-D%s=%li", name, static_cast<long>(reinterpret_cast<intptr_t>(getMCFunctionTablePtr())));
  return n > 0 && n < 64 ? buffer : nullptr;
}

void mc_test_reset(void) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.sessions.clear();
  m.groups.clear();
  m.resources.clear();
  m.registrations.clear();
  m.events.clear();
  m.completions.clear();
  m.calls.clear();
  m.failures.clear();
  m.nextError = ScriptedError{};
}

unsigned mc_test_calls(int slot) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.calls.find(slot);
  return it != m.calls.end() ? it->second : 0;
}

long mc_test_live_responses(void) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return static_cast<long>(m.live.size());
}

const char* mc_test_last_contacts(void) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  return m.lastContacts.c_str();
}

void mc_test_add_resource(const char* className, ct_resource_handle_t handle, const char* name, int32_t opState) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.resources.push_back(Resource{className != nullptr ? className : "", handle, name != nullptr ? name : "", opState});
}

void mc_test_fail_next(int slot, int rc, const char* text) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.failures[slot] = {rc, text != nullptr ? text : ""};
}

void mc_test_next_response_error(int32_t errnum, const char* message, long long argument) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  m.nextError.set = true;
  m.nextError.errnum = errnum;
  m.nextError.message = message != nullptr ? message : "";
  m.nextError.argument = argument;
}

int mc_test_queue_event(mc_reg_id_t id, ct_resource_handle_t handle, int32_t opState) {
  Model& m = model();
  std::lock_guard<std::mutex> g(m.lock);
  if (m.registrations.count(id) == 0) return 0;
  m.events.push_back(QueuedEvent{id, handle, opState});
  return 1;
}

}  // extern "C"
