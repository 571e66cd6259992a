// Errors of resource monitoring client responses as framework errors.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "errors/RMFormat.h"

namespace kelvo_rmf {

// Each row gives a component id, an inclusive range of message numbers, a catalog file and a
// message set. RMMapRspToError takes the first row that fits, so a new range must not be hidden
// behind an earlier, wider one. For example, 2645-220 misses 0 to 199, hits 200 to 299 and gives
// qz_rmac.cat, set 1.
const RMRspMap_t RMRspMap[] = {
    {2520, 0, 99, "ha_gs.cat", 1},
    {2610, 0, 99, "qz_rmc.cat", 5},
    {2610, 100, 599, "qz_rmc.cat", 3},
    {2610, 600, 799, "qz_mc.cat", 1},
    {2610, 800, 999, "qz_rm.cat", 1},
    {2615, 0, 99, "qvdr.cat", 1},
    {2632, 0, 999, "Vantor.ConfigRM.cat", 1},
    {2641, 0, 99, "qz_cu.cat", 1},
    {2645, 0, 199, "qz_rmf.cat", 1},
    {2645, 200, 299, "qz_rmac.cat", 1},
    {2645, 300, 399, "qz_dev.cat", 1},
    {2650, 0, 99, "zorev.cat", 1},
    {2650, 501, 649, "qzmss.cat", 1},
    {2650, 650, 699, "qzidm.cat", 1},
    {2650, 951, 998, "qzhas.cat", 1},
    {2650, 999, 999, "zorev.cat", 1},
    {2651, 1, 99, "zorev_unixmpm.cat", 1},
    {2651, 100, 199, "qzcas.cat", 1},
    {2651, 501, 599, "krb5mpm.cat", 1},
};
const int RMRspMapSize = int(sizeof RMRspMap / sizeof RMRspMap[0]);

namespace {

// Strings and pointers are carried over as bare addresses, so the response must stay alive until
// its error has been packaged.
cu_arg_t toCuArg(const mc_error_arg_t& a) {
  cu_arg_t c{};
  switch (a.mc_arg_type) {
    case MC_ARG_INT:
      c.cu_arg_type = CU_ARG_INT32;
      c.cu_arg_value.cu_int32 = a.mc_arg_value.mc_int;
      break;
    case MC_ARG_LONG:
      c.cu_arg_type = CU_ARG_INT64;
      c.cu_arg_value.cu_int64 = a.mc_arg_value.mc_long;
      break;
    case MC_ARG_LONG_LONG:
      c.cu_arg_type = CU_ARG_INT64;
      c.cu_arg_value.cu_int64 = a.mc_arg_value.mc_long_long;
      break;
    case MC_ARG_DOUBLE:
      c.cu_arg_type = CU_ARG_DOUBLE;
      c.cu_arg_value.cu_double = a.mc_arg_value.mc_double;
      break;
    case MC_ARG_TEXT:
      c.cu_arg_type = CU_ARG_CHAR_STR;
      c.cu_arg_value.cu_str = a.mc_arg_value.mc_text;
      break;
    case MC_ARG_PTR:
      c.cu_arg_type = CU_ARG_PTR;
      c.cu_arg_value.cu_ptr = a.mc_arg_value.mc_ptr;
      break;
    default:  // a type of no known shape carries nothing
      // The argument still fills a slot, so the placeholders of later arguments keep their
      // numbers.
      c.cu_arg_type = CU_ARG_INT32;
      c.cu_arg_value.cu_int32 = 0;
      break;
  }
  return c;
}

// Only the wanted kind is widened, so a "%1$ld" can match a 64-bit argument only if RMArgKind
// reports that argument as LongLong. A type without a kind fits no conversion.
bool fits(RMValueKind want, cu_arg_type_t have) {
  RMValueKind k;
  if (!RMArgKind(have, k)) return false;
  if (want == RMValueKind::Long) want = RMValueKind::LongLong;  // both 64-bit here
  return want == k;
}

// Widest field width or precision a daemon's text may ask for: a wider one
// would let the daemon size the message.
constexpr unsigned kMaxFieldWidth = 64;

// True when no conversion of the text asks for a width or precision above
// kMaxFieldWidth or from a value ('*').
bool boundedFields(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    // Digits followed by '$' are an argument number; otherwise p stays on the '%' and the same
    // digits are read again below as a width.
    const char* q = p + 1;
    while (isdigit(static_cast<unsigned char>(*q))) ++q;
    if (*q == '$') p = q;  // past "n$"
    ++p;
    while (*p != '\0' && strchr("-+ #0'", *p)) ++p;
    // The first pass reads the width, the second the precision, and the second runs only after a
    // '.'. In "%2$.65d" the width is empty and the precision 65 ends the check.
    for (int field = 0; field < 2; ++field) {
      if (*p == '*') return false;
      unsigned v = 0;
      while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + unsigned(*p++ - '0');
        // Testing after each digit keeps v at 649 or less, so a long run of digits cannot overflow
        // it.
        if (v > kMaxFieldWidth) return false;
      }
      if (field == 0 && *p == '.') ++p;
      else break;
    }
    // The text ended inside a conversion; without this break the loop's ++p would step past the
    // terminator.
    if (*p == '\0') break;
  }
  return true;
}

// The daemon's text as a default text: kept when its conversions address
// the response's arguments with fitting types and bounded fields, else every
// '%' doubled so that it reads as plain text.
std::string defaultText(const char* text, const std::vector<cu_arg_t>& args) {
  RMFormatInfo f = RMScanFormat(text);
  // Plain "%s" is refused because only numbered conversions can be checked one by one against the
  // arguments.
  bool usable = f.valid && (f.count == 0 || f.positional) && boundedFields(text);
  for (const auto& [index, kind] : f.kinds) {
    if (!usable) break;
    // Placeholder numbers start at 1. One that points past the arguments or wants another kind
    // makes the whole text plain.
    usable = index >= 1 && index <= args.size() && fits(kind, args[index - 1].cu_arg_type);
  }
  if (usable) return text;
  std::string plain;
  for (const char* p = text; *p; ++p) {
    plain += *p;
    if (*p == '%') plain += '%';
  }
  return plain;
}

}  // namespace

// Reads an id such as "2610-412" from the front of the text, looks up its catalog and packages an
// error under the response's own error number. The result is null for a null response, a null
// text, or an unmapped id while create is 0.
cu_error_t* RMMapRspToError(const mc_errnum_t* pRsp, const RMRspMap_t* pMap, int mapSize,
                            int create) {
  if (pRsp == nullptr) return nullptr;
  const char* text = pRsp->mc_error_msg;
  const char* cat = nullptr;
  int32_t set = 0, num = 0;
  if (text != nullptr) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    std::string comp, msg;
    while (comp.size() < 4 && isdigit(static_cast<unsigned char>(*p))) comp += *p++;
    // A component shorter than four digits needs a '-' after it, while after four digits the next
    // character is skipped whatever it is.
    if (comp.size() == 4 || *p == '-') {
      if (*p != '\0') ++p;
      while (msg.size() < 3 && isdigit(static_cast<unsigned char>(*p))) msg += *p++;
    }
    // With both parts non-empty and at most four and three digits long, std::stoul can neither
    // throw nor overflow.
    if (!comp.empty() && !msg.empty()) {
      uint32_t c = uint32_t(std::stoul(comp));
      uint32_t m = uint32_t(std::stoul(msg));
      for (int i = 0; i < mapSize && pMap != nullptr; ++i) {
        if (pMap[i].compId == c && pMap[i].loMsgId <= m && m <= pMap[i].hiMsgId) {
          cat = pMap[i].pCatName;
          set = pMap[i].msgSet;
          num = int32_t(m);
          break;
        }
      }
    }
    // This sits inside the text check, so a null text gives no error even when create is set.
    if (cat == nullptr && create) {
      cat = "dummy";
      set = 1;
      num = 1;
    }
  }
  if (cat == nullptr) return nullptr;
  std::vector<cu_arg_t> args;
  if (pRsp->mc_args != nullptr)
    for (uint32_t i = 0; i < pRsp->mc_arg_count; ++i) args.push_back(toCuArg(pRsp->mc_args[i]));
  std::string dflt = defaultText(text, args);
  cu_error_t* e = nullptr;
  cu_apkg_error_1(&e, pRsp->mc_errnum, pRsp->mc_qvdr_id, cat, set, num, dflt.c_str(),
                  uint32_t(args.size()), args.empty() ? nullptr : args.data());
  // The pointer decides, not the call's return value, since an error whose id is -1 also makes the
  // call return -1.
  if (e == nullptr)
    throw RMOperError("RMMapRspToError", __LINE__, __FILE__, "malloc", 12);
  return e;
}

}  // namespace kelvo_rmf
