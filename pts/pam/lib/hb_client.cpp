// Start-up of the topology client: the daemon connection, the shared memory
// and semaphores the daemon publishes, and the configuration table.
#include "hb_client.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "hb_csock.h"
#include "hb_frame.h"
#include "hb_hash.h"

Hb_Configuration_Internal global_config_tbl;
Hb_Boolean global_node_tbl[HB_MAX_NODES];
int global_num_nodes = 0;
char HB_SERVER_SOCKET[108] = "/var/ha/soc/nemb/server_socket";
char SERVER_SOCK_FNAME[128];
char SERVER_SOCK_FNAME_SEMA[108];

const Hb_Adapter HB_INVALID_ADAP = [] {
  Hb_Adapter a{};
  memset(&a.Hb_ip_address, 0xFF, sizeof a.Hb_ip_address);
  a.Hb_network = -1;
  strcpy(a.Hb_adapter_type, "un");
  a.Hb_adapter_num = 0xFFFFFFFFu;
  return a;
}();
const Hb_IP_address6 HB_INVALID_ADDR = [] {
  Hb_IP_address6 a;
  memset(&a, 0xFF, sizeof a);
  return a;
}();

Hb_Csock* client_socket = nullptr;
Hb_Select* client_select = nullptr;
int client_pid = 0;

namespace {

bool client_initialized = false;
int global_hb_errno = 0;
int shm_id[3] = {-1, -1, -1};
int shm_sem_id = -1;
const memory_configuration_data* data_for_client = nullptr;
const route_sequence* shared_route_info = nullptr;
uint32_t shared_route_count = 0;
const security_information* security_info = nullptr;

void drop_connection() {
  delete client_select;
  client_select = nullptr;
  delete client_socket;
  client_socket = nullptr;
}

bool trusted_uid(uid_t uid) { return uid == 0 || uid == getuid(); }

// The daemon behind the socket must run as root or as this user.
bool peer_trusted(int sock) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return trusted_uid(cred.uid);
}

int shmget_error(int e, bool header) {
  switch (e) {
    case EACCES: return 31;
    case EINVAL: return 32;
    case ENOENT: return 33;
    case ENOMEM: return 34;
    case ENOSPC: return header ? 35 : 36;
    case EMFILE: return header ? 36 : 35;
    default: return 36;
  }
}

int shmat_error(int e) {
  switch (e) {
    case EACCES: return 37;
    case EINVAL: return 38;
    case ENOENT: return 39;
    case ENOMEM: return 41;
    default: return 42;
  }
}

int semget_error(int e) {
  switch (e) {
    case EACCES: return 43;
    case EINVAL: return 44;
    case ENOENT: return 45;
    case ENOMEM: return 46;
    case ENOSPC: return 47;
    default: return 48;
  }
}

// Gets a segment of at least size bytes created by a trusted user and
// attaches it read-only; 0 or the library's error code.
int attach_segment(key_t key, size_t size, bool header, int slot, const void** out) {
  int id = shmget(key, size, 0);
  if (id < 0) return shmget_error(errno, header);
  shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0) return shmget_error(errno, header);
  if (!trusted_uid(ds.shm_perm.cuid) || !trusted_uid(ds.shm_perm.uid)) return 31;
  if (ds.shm_segsz < size) return 32;
  void* p = shmat(id, nullptr, SHM_RDONLY);
  if (p == reinterpret_cast<void*>(-1)) return shmat_error(errno);
  shm_id[slot] = id;
  *out = p;
  return 0;
}

void detach_all() {
  const void* segs[3] = {data_for_client, shared_route_info, security_info};
  for (const void* s : segs)
    if (s != nullptr) shmdt(s);
  data_for_client = nullptr;
  shared_route_info = nullptr;
  shared_route_count = 0;
  security_info = nullptr;
  shm_id[0] = shm_id[1] = shm_id[2] = -1;
  shm_sem_id = -1;
}

void free_config() {
  if (global_config_tbl.adap_hash != nullptr) Hash_free(global_config_tbl.adap_hash);
  if (global_config_tbl.Hb_global_adapter_list != nullptr)
    ccst_free(global_config_tbl.Hb_global_adapter_list);
  global_config_tbl.adap_hash = nullptr;
  global_config_tbl.Hb_global_adapter_list = nullptr;
}

}  // namespace

const struct timeval reply_from_server_deftimeout = {55, 0};

int hb_get_errno(void) { return global_hb_errno; }
void set_hb_errno(int e) { global_hb_errno = e; }

const memory_configuration_data* hb_shared_config(void) { return data_for_client; }
const route_sequence* hb_shared_routes(void) { return shared_route_info; }
uint32_t hb_shared_route_count(void) { return shared_route_count; }
const security_information* hb_shared_security(void) { return security_info; }
int hb_semaphore_id(void) { return shm_sem_id; }

Hb_Rc hb_init_communication(void) {
  client_pid = getpid();
  const char* base = getenv("HB_SERVER_SOCKET");
  if (base != nullptr) {
    if (strlen(base) >= sizeof HB_SERVER_SOCKET) {
      set_hb_errno(15);
      return Hb_Failure;
    }
    strcpy(HB_SERVER_SOCKET, base);
  }
  const char* dom = getenv("HA_DOMAIN_NAME");
  const char* par = getenv("HA_SYSPAR_NAME");
  int n;
  if (dom != nullptr && *dom != '\0')
    n = snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s.%s", HB_SERVER_SOCKET, dom);
  else if (par != nullptr && *par != '\0')
    n = snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s.%s", HB_SERVER_SOCKET, par);
  else
    n = snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", HB_SERVER_SOCKET);
  // A path that does not fit a local socket address is refused, not cut.
  if (n < 0 || n > 103) {
    SERVER_SOCK_FNAME[0] = '\0';
    set_hb_errno(15);
    return Hb_Failure;
  }
  drop_connection();
  client_socket = new (std::nothrow) Hb_Csock(SERVER_SOCK_FNAME);
  if (client_socket == nullptr) {
    set_hb_errno(17);
    return Hb_Failure;
  }
  int err = client_socket->Error();
  if (err == 0 && !peer_trusted(client_socket->socket())) err = Hb_Csock::kConnect;
  if (err != 0) {
    set_hb_errno(err == 2 ? 13 : err == 3 ? 14 : err == 4 ? 15 : 12);
    drop_connection();
    return Hb_Failure;
  }
  client_select = new (std::nothrow) Hb_Select;
  if (client_select == nullptr) {
    set_hb_errno(17);
    drop_connection();
    return Hb_Failure;
  }
  static bool registered = false;
  if (!registered) registered = atexit(hb_exit) == 0;
  return Hb_Success;
}

Hb_Rc hb_init_shared_memory(void) {
  if (SERVER_SOCK_FNAME_SEMA[0] == '\0') {
    int n = snprintf(SERVER_SOCK_FNAME_SEMA, sizeof SERVER_SOCK_FNAME_SEMA, "%s.sema",
                     SERVER_SOCK_FNAME);
    if (n < 0 || n >= static_cast<int>(sizeof SERVER_SOCK_FNAME_SEMA)) {
      SERVER_SOCK_FNAME_SEMA[0] = '\0';
      set_hb_errno(28);
      return Hb_Failure;
    }
  }
  // Attach afresh at every start-up; the daemon may have been restarted.
  detach_all();
  const int ids[4] = {HB_FTOK_CONFIG, HB_FTOK_ROUTES, HB_FTOK_SECURITY, HB_FTOK_SEMS};
  const int errs[4] = {28, 29, 54, 30};
  key_t keys[4];
  for (int i = 0; i < 4; ++i) {
    keys[i] = ftok(SERVER_SOCK_FNAME_SEMA, ids[i]);
    if (keys[i] == -1) {
      set_hb_errno(errs[i]);
      return Hb_Failure;
    }
  }
  const void* p = nullptr;
  int e = attach_segment(keys[0], sizeof(memory_configuration_data), true, 0, &p);
  if (e != 0) {
    set_hb_errno(e);
    return Hb_Failure;
  }
  data_for_client = static_cast<const memory_configuration_data*>(p);
  uint32_t nodes = data_for_client->number_of_nodes;
  if (nodes == 0 || nodes > HB_MAX_NODES) {
    set_hb_errno(32);
    return Hb_Failure;
  }
  e = attach_segment(keys[1], nodes * sizeof(route_sequence), false, 1, &p);
  if (e != 0) {
    set_hb_errno(e);
    return Hb_Failure;
  }
  shared_route_info = static_cast<const route_sequence*>(p);
  shared_route_count = nodes;
  e = attach_segment(keys[2], sizeof(security_information), false, 2, &p);
  if (e != 0) {
    set_hb_errno(e);
    return Hb_Failure;
  }
  security_info = static_cast<const security_information*>(p);
  int sem = semget(keys[3], 2, 0);
  if (sem < 0) {
    set_hb_errno(semget_error(errno));
    return Hb_Failure;
  }
  semid_ds sds{};
  if (semctl(sem, 0, IPC_STAT, &sds) != 0) {
    set_hb_errno(semget_error(errno));
    return Hb_Failure;
  }
  if (!trusted_uid(sds.sem_perm.cuid) || !trusted_uid(sds.sem_perm.uid) || sds.sem_nsems < 2) {
    set_hb_errno(sds.sem_nsems < 2 ? 44 : 43);
    return Hb_Failure;
  }
  shm_sem_id = sem;
  return Hb_Success;
}

Hb_Rc hb_get_adapter_network(const char* packet, int length) {
  const int64_t countsAt = HB_REPLY_HEADER;
  if (packet == nullptr || !hb_frame_holds(length, countsAt, HB_CONFIG_COUNTS, 1)) {
    set_hb_errno(10);
    return Hb_Failure;
  }
  const char* pl = packet + countsAt;
  int16_t local;
  memcpy(&local, pl, sizeof local);
  const int maxNodes = hb_frame_i32(pl + 4), perNode = hb_frame_i32(pl + 8);
  const int nAdapters = hb_frame_i32(pl + 12), nNetworks = hb_frame_i32(pl + 16);
  // The adapters and then the networks must lie inside the frame.
  const int64_t adaptersAt = countsAt + HB_CONFIG_COUNTS;
  const int64_t networksAt = adaptersAt + static_cast<int64_t>(sizeof(Hb_Adapter)) * nAdapters;
  if (maxNodes < 1 || maxNodes > HB_MAX_NODES || perNode < 1 ||
      perNode > HB_MAX_ADAPTERS_PER_NODE || nNetworks < 0 || nNetworks > HB_MAX_NETWORKS ||
      !hb_frame_holds(length, adaptersAt, nAdapters, sizeof(Hb_Adapter)) ||
      !hb_frame_holds(length, networksAt, nNetworks, sizeof(Hb_Network))) {
    set_hb_errno(10);
    return Hb_Failure;
  }
  Hb_Adapter* list = nullptr;
  if (nAdapters > 0) {
    void* p = nullptr;
    const size_t bytes = static_cast<size_t>(nAdapters) * sizeof(Hb_Adapter);
    cpp_malloc(&p, static_cast<int>(bytes), "hb_get_adapter_network");
    if (p == nullptr) {
      set_hb_errno(10);
      return Hb_Failure;
    }
    list = static_cast<Hb_Adapter*>(p);
    memcpy(list, packet + adaptersAt, bytes);
  }
  H_table_str* hash = Hash_init("Hb_Adapter list", prime(2 * nAdapters));
  if (hash == nullptr) {
    if (list != nullptr) ccst_free(list);
    set_hb_errno(10);
    return Hb_Failure;
  }
  for (int i = 0; i < nAdapters; ++i) {
    // Adapter numbers name their node; one beyond the last node is refused.
    if (list[i].Hb_adapter_num >= static_cast<uint32_t>(maxNodes * perNode)) {
      Hash_free(hash);
      ccst_free(list);
      set_hb_errno(10);
      return Hb_Failure;
    }
    list[i].Hb_adapter_type[sizeof list[i].Hb_adapter_type - 1] = '\0';
    Hash_insert(list[i].Hb_adapter_num, hash, &list[i]);
  }
  free_config();
  global_config_tbl.local_node_number = local;
  global_config_tbl.Hb_max_nodes = maxNodes;
  global_config_tbl.Hb_adapters_per_node = perNode;
  global_config_tbl.Hb_num_adapters = nAdapters;
  global_config_tbl.Hb_num_networks = nNetworks;
  global_config_tbl.Hb_global_adapter_list = list;
  global_config_tbl.adap_hash = hash;
  memset(global_config_tbl.Hb_global_network_list, 0, sizeof global_config_tbl.Hb_global_network_list);
  memcpy(global_config_tbl.Hb_global_network_list, packet + networksAt,
         static_cast<size_t>(nNetworks) * sizeof(Hb_Network));
  for (Hb_Network& n : global_config_tbl.Hb_global_network_list) {
    n.Hb_network_name[sizeof n.Hb_network_name - 1] = '\0';
    n.Hb_network_type[sizeof n.Hb_network_type - 1] = '\0';
  }
  return Hb_Success;
}

void hb_init_global_node_tbl(void) {
  const Hb_Configuration_Internal& c = global_config_tbl;
  global_num_nodes = 0;
  for (int n = 0; n < HB_MAX_NODES; ++n) {
    bool configured = false;
    for (int o = 0; n < c.Hb_max_nodes && o < c.Hb_adapters_per_node && !configured; ++o)
      configured = c.adap_hash != nullptr &&
                   Hash_search(static_cast<uint32_t>(n * c.Hb_adapters_per_node + o), c.adap_hash);
    global_node_tbl[n] = configured ? Hb_True : Hb_False;
    if (configured) ++global_num_nodes;
  }
}

Hb_Rc hb_recv_config_info(void) {
  if (hb_send(HB_GET_CONFIG_INFO, nullptr, 0) != Hb_Success) return Hb_Failure;
  char* block = nullptr;
  int length = 0;
  if (client_socket->receive(block, length) != Hb_Success) {
    int e = client_socket->Error();
    set_hb_errno(e == Hb_Csock::kEof ? 16 : e == Hb_Csock::kFault ? 23
                 : e == Hb_Csock::kNoData ? 24 : 27);
    return Hb_Failure;
  }
  int32_t kind = hb_frame_holds(length, 0, 1, 4) ? hb_frame_i32(block) : -1;
  if (kind != HB_CONFIGURATION_INFO) {
    delete[] block;
    set_hb_errno(10);
    return Hb_Failure;
  }
  Hb_Rc rc = hb_get_adapter_network(block, length);
  delete[] block;
  return rc;
}

Hb_Rc hb_init(void) {
  if (client_initialized) return Hb_Success;
  if (hb_init_communication() != Hb_Success) return Hb_Failure;
  if (hb_init_shared_memory() != Hb_Success || hb_recv_config_info() != Hb_Success) {
    drop_connection();
    return Hb_Failure;
  }
  hb_init_global_node_tbl();
  client_initialized = true;
  return Hb_Success;
}

Hb_Rc hb_terminate(void) {
  if (!client_initialized) return Hb_Success;
  client_initialized = false;
  drop_connection();
  return Hb_Success;
}

void hb_exit(void) { hb_terminate(); }

Hb_Rc hb_get_socket_descriptor(int* descriptor) {
  if (hb_init() != Hb_Success) return Hb_Failure;
  if (descriptor == nullptr) {
    set_hb_errno(4);
    return Hb_Failure;
  }
  if (client_socket == nullptr) {  // removed by hb_remove_socket
    set_hb_errno(16);
    return Hb_Failure;
  }
  *descriptor = client_socket->socket();
  return Hb_Success;
}

Hb_Rc hb_remove_socket(void) {
  delete client_socket;
  client_socket = nullptr;
  return Hb_Success;
}

const Hb_Adapter* hb_get_adap_entry(Hb_Adapter_Number n) {
  if (global_config_tbl.adap_hash == nullptr) return &HB_INVALID_ADAP;
  void* e = Hash_search(n, global_config_tbl.adap_hash);
  return e != nullptr ? static_cast<const Hb_Adapter*>(e) : &HB_INVALID_ADAP;
}
