// topo_adapter: asks the local topology daemon to act on one local adapter
// (enable, disable, grace period, configure, unconfigure, swap, manual
// monitor control) or about one (its address or state by interface name).
// Results go to standard output, messages to standard error; the exit
// status is 0 for success and 1 for any failure or usage error.
#include <arpa/inet.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hb_adapter.h"
#include "hb_client.h"
#include "os_platform.h"

namespace {

enum Request_t {
  UNSET = 0,
  CONFIG = 1,
  UNCONFIG = 2,
  ENABLE = 3,
  DISABLE = 4,
  GRACE = 5,
  SWAP = 6,
  INTERFACE_TO_ADDRESS = 7,
  GET_ADAPTER_STATUS = 8,
  ENABLE_MANUAL = 9,
  DISABLE_MANUAL = 10
};

constexpr size_t kInterfaceBuffer = 256;
constexpr size_t kManualNameMax = 47;
constexpr size_t kProgramNameMax = 4095;

const char* progname = "topo_adapter";

void usage() {
  const int n = int(strnlen(progname, kProgramNameMax));
  fprintf(stderr,
          "Usage: %.*s -g grace address1\n"
          "Usage: %.*s [-g grace] -d address1\n"
          "Usage: %.*s -e|-u address1\n"
          "Usage: %.*s -c|-s address1 address2\n"
          "Usage: %.*s -i interface\n"
          "Usage: %.*s -l interface\n"
          "Usage: %.*s -M|m [interface]\n"
          "    where:\n"
          "      grace = grace period in seconds\n"
          "      address1 = address of local adapter\n"
          "      address2 = new address or address of a second local adapter\n"
          "      interface = interface name for local adapter\n",
          n, progname, n, progname, n, progname, n, progname, n, progname, n, progname, n, progname);
}

const char* hb_error_string() {
  static char text[100];
  const int e = hb_get_errno();
  const char* fixed = nullptr;
  switch (e) {
    case 0: fixed = ""; break;
    case 2: fixed = "Timeout while contacting NEMB daemon"; break;
    case 3: fixed = "Adapter is enabled"; break;
    case 4: fixed = "Cannot configure adapter: not local"; break;
    case 7: fixed = "Adapter is not in configuration"; break;
    case 8: fixed = "Network is not in configuration"; break;
    case 10: fixed = "Problem with NEMB daemon"; break;
    case 13: fixed = "Cannot open socket to NEMB daemon"; break;
    case 15: fixed = "Cannot connect to NEMB daemon"; break;
    case 16: fixed = "NEMB daemon closed socket connection"; break;
    case 50: fixed = "Invalid service address"; break;
    case 51: fixed = "Adapter not allowed to take over itself"; break;
    case 52: fixed = "Function not supported, possibly due to migration"; break;
    case 55: fixed = "Grace interval request could not be satisfied"; break;
    case 56: fixed = "Time out waiting for response to grace interval request"; break;
    default: break;
  }
  if (fixed != nullptr) snprintf(text, sizeof text, "%s", fixed);
  else snprintf(text, sizeof text, "Error %d occurred", e);
  return text;
}

void error_line() { fprintf(stderr, "%s\n", hb_error_string()); }

bool isV4Mapped(const Hb_IP_address6& a) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return memcmp(a.u.bytes, prefix, sizeof prefix) == 0;
}

Hb_IP_address6 mapped(uint32_t networkOrderV4) {
  Hb_IP_address6 a;
  memset(&a, 0, sizeof a);
  a.u.bytes[10] = 0xFF;
  a.u.bytes[11] = 0xFF;
  memcpy(a.u.bytes + 12, &networkOrderV4, 4);
  return a;
}

char* nembtools_ntop_6(const Hb_IP_address6& addr, char* out) {
  if (isV4Mapped(addr)) {
    if (__wrap_inet_ntop(AF_INET, addr.u.bytes + 12, out, 16) == nullptr) strcpy(out, "[bad address 4]");
  } else if (__wrap_inet_ntop(AF_INET6, addr.u.bytes, out, 46) == nullptr) {
    strcpy(out, "[bad address 6]");
  }
  return out;
}

// Walks the local node's adapters for the one whose type is the name; the
// adapter number, or -1 after printing why none was found.
int find_by_interface_name(const char* name, Hb_Adapter_Number* found) {
  Hb_Node_Number node = 0;
  if (hb_get_my_node_number(&node) == Hb_Failure) {
    fprintf(stderr, "hb_get_my_node_number failed: %s\n", hb_error_string());
    if (hb_get_errno() == 15) fprintf(stderr, "Must set HA_DOMAIN_NAME and HB_SERVER_SOCKET environment variables\n");
    return -1;
  }
  Hb_Adapter_Number adapter = 0;
  Hb_Cursor cursor = 0;
  for (Hb_Rc rc = hb_get_first_configured_adapter_in_node(node, &adapter, &cursor); rc == Hb_Success;
       rc = hb_get_next_configured_adapter_in_node(node, &adapter, &cursor)) {
    char type[sizeof(Hb_Adapter_Type)] = {};
    if (hb_get_adapter_type_by_number(adapter, type) != Hb_Success) {
      fprintf(stderr, "hb_get_adapter_type_by_number(%d) returned error: %s\n", int(adapter), hb_error_string());
      return -1;
    }
    type[sizeof type - 1] = '\0';
    if (strcmp(type, name) == 0) {
      *found = adapter;
      return 0;
    }
  }
  fprintf(stderr, "No address found for %s\n", name);
  return -1;
}

int print_address_by_interface_name(const char* name) {
  Hb_Adapter_Number adapter = 0;
  if (find_by_interface_name(name, &adapter) != 0) return -1;
  Hb_IP_address6 addr;
  if (hb_get_adapter_address_by_number(adapter, &addr) != Hb_Success) {
    fprintf(stderr, "hb_get_adapter_address_by_number(%d) returned error: %s\n", int(adapter), hb_error_string());
    return -1;
  }
  char text[46];
  printf("%s\n", nembtools_ntop_6(addr, text));
  return 0;
}

const char* state_name(int state) {
  static const char* const names[] = {"UNKNOWN",       "UP",        "DOWN",        "IFCONFIG_DOWN",
                                      "MISCONFIG",     "BCAST_MISCONFIG", "NOT_MONITORED", "NO_NIM",
                                      "NETMON_ERROR",  "IP_SOC_BIND", "CANNOT_OPEN_DEV"};
  return state >= 1 && state <= 11 ? names[state - 1] : "INVALID";
}

int get_status_by_interface_name(const char* name) {
  Hb_Adapter_Number adapter = 0;
  if (find_by_interface_name(name, &adapter) != 0) return -1;
  Hb_Adapter_state_t state = Hb_Adapter_Unknown;
  if (hb_get_adapter_state(adapter, &state) != Hb_Success) {
    fprintf(stderr, "Cannot get state of adapter with interface %s\n", name);
    error_line();
    return -1;
  }
  printf("%s\n", state_name(int(state)));
  return 0;
}

// Copies an interface name into the name buffer; false when it does not fit.
bool copy_interface(char* interface, const char* name) {
  const size_t len = strnlen(name, kInterfaceBuffer);
  if (len >= kInterfaceBuffer) return false;
  memcpy(interface, name, len + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) progname = argv[0];
  int error = 0;
  bool error_msg_printed = false;
  long grace = 0;
  Request_t request = UNSET;
  char interface[kInterfaceBuffer] = "";
  bool tooLong = strnlen(progname, kProgramNameMax + 1) > kProgramNameMax;

  opterr = 0;
  int c;
  while (!tooLong && (c = getopt(argc, argv, "+g:cdei:usl:m:M:")) != -1) {
    switch (c) {
      case 'c':
      case 's':
      case 'e':
      case 'u':
        if (request == UNSET) request = c == 'c' ? CONFIG : c == 's' ? SWAP : c == 'e' ? ENABLE : UNCONFIG;
        else ++error;
        break;
      case 'd':
        if (request == UNSET || request == GRACE) request = DISABLE;
        else ++error;
        break;
      case 'g':
        if (request == UNSET || request == DISABLE) {
          grace = strtol(optarg, nullptr, 10);
          if (request == UNSET) request = GRACE;
        } else {
          ++error;
        }
        break;
      case 'i':
        if (request != UNSET) {
          ++error;
          break;
        }
        if (!copy_interface(interface, optarg)) {
          tooLong = true;
          break;
        }
        return print_address_by_interface_name(interface) != 0 ? 1 : 0;
      case 'l':
      case 'M':
      case 'm':
        if (request != UNSET) {
          ++error;
          break;
        }
        if (!copy_interface(interface, optarg)) {
          tooLong = true;
          break;
        }
        request = c == 'l' ? GET_ADAPTER_STATUS : c == 'M' ? ENABLE_MANUAL : DISABLE_MANUAL;
        break;
      default:
        if ((optopt == 'M' || optopt == 'm') && request == UNSET) {
          interface[0] = '\0';  // every manually controlled adapter
          request = optopt == 'M' ? ENABLE_MANUAL : DISABLE_MANUAL;
        } else {
          error = 1;
          usage();
          error_msg_printed = true;
        }
        break;
    }
  }
  for (int k = optind; !tooLong && k < argc; ++k)
    if (strnlen(argv[k], kInterfaceBuffer) >= kInterfaceBuffer) tooLong = true;
  if (tooLong) {
    error = 1;
    if (!error_msg_printed) usage();
    return 1;
  }
  if ((error != 0 || request == UNSET) && !error_msg_printed) {
    ++error;
    usage();
  }
  if (error != 0) return 1;

  const int operands = argc - optind;
  const char* address1 = operands > 0 ? argv[optind] : nullptr;
  const char* address2 = operands > 1 ? argv[optind + 1] : nullptr;
  switch (request) {
    case CONFIG:
    case SWAP:
      if (operands != 2) {
        fprintf(stderr, "2 address arguments required, you gave me %d\n", operands);
        return 1;
      }
      break;
    case GET_ADAPTER_STATUS:
    case ENABLE_MANUAL:
    case DISABLE_MANUAL: break;
    default:
      if (operands != 1) {
        fprintf(stderr, "1 address argument required, you gave me %d\n", operands);
        return 1;
      }
      break;
  }

  Hb_IP_address6 addr6;
  memset(&addr6, 0, sizeof addr6);
  uint32_t address = 0, newaddr = 0;
  if (request == CONFIG || request == SWAP || request == UNCONFIG) {
    address = inet_addr(address1);
    addr6 = mapped(address);
    if (address2 != nullptr) newaddr = inet_addr(address2);
  } else if (request == ENABLE || request == DISABLE || request == GRACE) {
    struct in_addr v4;
    if (__wrap_inet_pton(AF_INET, address1, &v4) == 1) {
      addr6 = mapped(v4.s_addr);
    } else if (__wrap_inet_pton(AF_INET6, address1, addr6.u.bytes) != 1) {
      fprintf(stderr, "Unknown address type: %s\n", address1);
      return 1;
    }
  }

  Hb_Adapter_Number adapter = 0;
  auto lookup = [&]() {
    if (hb_get_adapter_number_by_address(addr6, &adapter) == Hb_Success) return true;
    fprintf(stderr, "adapter with address %s not found\n", address1);
    error_line();
    return false;
  };
  auto failed = [&](const char* format, const char* a, const char* b = nullptr) {
    fprintf(stderr, format, a, b);
    error_line();
    return 1;
  };

  switch (request) {
    case SWAP:
      if (!lookup()) return 1;
      if (hb_swap_adapters(adapter, newaddr) != Hb_Success)
        return failed("Cannot swap adapters %s and %s\n", address1, address2);
      return 0;
    case CONFIG:
      if (address == newaddr) {
        fprintf(stderr, "Adapter not allowed to take over itself\n");
        return 1;
      }
      if (!lookup()) return 1;
      if (hb_configure_adapter(adapter, newaddr) != Hb_Success)
        return failed("Cannot configure adapter with address %s\n", address1);
      return 0;
    case UNCONFIG:
      if (!lookup()) return 1;
      if (hb_unconfigure_adapter(adapter) != Hb_Success)
        return failed("Cannot unconfigure adapter with address %s\n", address1);
      return 0;
    case ENABLE:
      if (!lookup()) return 1;
      if (hb_enable_adapter(adapter) != Hb_Success)
        return failed("Cannot enable adapter with address %s\n", address1);
      return 0;
    case GRACE:
      if (!lookup()) return 1;
      if (hb_adapter_grace(adapter, int(grace)) != Hb_Success)
        return failed("Unable to establish grace period for address %s\n", address1);
      return 0;
    case DISABLE:
      if (!lookup()) return 1;
      if (grace != 0 && hb_adapter_grace(adapter, int(grace)) != Hb_Success)
        return failed("Unable to establish grace period for address %s\n", address1);
      if (hb_disable_adapter(adapter) != Hb_Success)
        return failed("Cannot disable adapter with address %s\n", address1);
      return 0;
    case GET_ADAPTER_STATUS: return get_status_by_interface_name(interface) < 0 ? 1 : 0;
    case ENABLE_MANUAL:
    case DISABLE_MANUAL: {
      const bool enable = request == ENABLE_MANUAL;
      if (strlen(interface) > kManualNameMax) {
        fprintf(stderr, "Name of manually controlled adapter %s is too long.\n", interface);
        return 1;
      }
      if (hb_nim_manual_start_control(enable ? HB_NIM_MANCTRL_ENABLE : HB_NIM_MANCTRL_DISABLED, interface) !=
          Hb_Success) {
        if (interface[0] != '\0')
          fprintf(stderr, enable ? "Error in enabling manually controlled adapter %s\n"
                                 : "Error in disabling manually controlled adapter %s\n",
                  interface);
        else
          fprintf(stderr, enable ? "Error in enabling manually controlled adapters\n"
                                 : "Error in disabling manually controlled adapters\n");
        error_line();
        return 1;
      }
      return 0;
    }
    default: return 1;
  }
}
