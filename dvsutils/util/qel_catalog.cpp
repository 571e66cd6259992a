/*
 * Opens a message catalog when the library loads, looks texts up in it and closes it at unload.
 * All lookups through catfmt share the descriptor qel_catalog, where null means that default texts
 * are used. For format texts, both the catalog's version and the default are parsed into lists of
 * argument types, and the catalog's version is used only when the lists agree.
 */
#include "util/qel_catalog.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

nl_catd qel_catalog = nullptr;

extern "C" {

const char* qel_catalog_path(void) {
  const char* szSetting = getenv("QEL_CATALOG");
  // A relative or empty setting is ignored, because its first character is not a slash.
  return szSetting != nullptr && szSetting[0] == '/' ? szSetting : QEL_CATALOG_PATH;
}

void qel_init_msg(void) {
  // A second call keeps the open descriptor instead of losing it by overwriting.
  if (qel_catalog != nullptr) return;
  nl_catd c = catopen(qel_catalog_path(), NL_CAT_LOCALE);
  // catopen reports failure as -1; storing null instead lets the other functions test for one
  // value.
  qel_catalog = (c == reinterpret_cast<nl_catd>(-1)) ? nullptr : c;
}

void qel_exit_msg(void) {
  if (qel_catalog != nullptr) catclose(qel_catalog);
  // Clearing the descriptor makes a repeated call harmless and lets qel_init_msg open the catalog
  // again.
  qel_catalog = nullptr;
}

const char* qel_catgets(nl_catd catalog, int set, int msg, const char* dflt) {
  if (catalog == nullptr) return dflt;
  const char* t = catgets(catalog, set, msg, dflt);
  return t != nullptr ? t : dflt;
}

}  // extern "C"

namespace {
// Opens the catalog at library load and closes it at unload.
struct CatalogLifetime {
  CatalogLifetime() { qel_init_msg(); }
  ~CatalogLifetime() { qel_exit_msg(); }
} s_catalogLifetime;

// One conversion: its argument position (0 when not positional) and its
// length modifier plus conversion letter; '*' widths count as int arguments.
using Conv = std::pair<int, std::string>;

bool parseConversions(const char* f, std::vector<Conv>& out) {
  int next = 1;
  bool positional = false, sequential = false;
  // Moves p only when the digits end in '$'. In "%5d" the 5 is left in place to be skipped as a
  // width.
  auto readPos = [](const char*& p, int& pos) {
    const char* q = p;
    int n = 0;
    while (isdigit(static_cast<unsigned char>(*q))) n = n * 10 + (*q++ - '0');
    if (q != p && *q == '$' && n > 0) {
      pos = n;
      p = q + 1;
      return true;
    }
    return false;
  };
  for (const char* p = f; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    if (*p == '\0') return false;
    int pos = 0;
    if (readPos(p, pos)) positional = true; else sequential = true;
    while (*p != '\0' && strchr("-+ #0'", *p) != nullptr) ++p;
    // A '*' takes an argument of its own before the value: "%-*ld" gives (1, "int") and then (2,
    // "ld").
    auto star = [&](void) {
      if (*p != '*') {
        while (isdigit(static_cast<unsigned char>(*p))) ++p;
        return;
      }
      ++p;
      int spos = 0;
      if (readPos(p, spos)) { positional = true; out.emplace_back(spos, "int"); }
      else { sequential = true; out.emplace_back(next++, "int"); }
    };
    star();
    if (*p == '.') { ++p; star(); }
    std::string conv;
    while (*p != '\0' && strchr("hlLqjzt", *p) != nullptr) conv += *p++;
    if (*p == '\0' || strchr("diouxXeEfFgGaAcspn", *p) == nullptr) return false;
    char c = *p;
    // Conversions that read the same argument type are interchangeable.
    if (strchr("diouxXc", c)) c = 'd';
    else if (strchr("eEfFgGaA", c)) c = 'f';
    // The length modifier stays in the key, so "%u" matches "%d" but "%ld" does not.
    conv += c;
    out.emplace_back(pos != 0 ? pos : next++, conv);
  }
  // A format must number all of its arguments or none of them; a mix has no defined order.
  if (positional && sequential) return false;
  // Sorting lets a translation reorder its words: "%2$s %1$d" becomes (1, "d"), (2, "s"), the same
  // list as "%d %s".
  std::stable_sort(out.begin(), out.end(),
                   [](const Conv& a, const Conv& b) { return a.first < b.first; });
  return true;
}
}  // namespace

namespace qel {
bool sameConversions(const char* a, const char* b) {
  std::vector<Conv> ca, cb;
  if (!parseConversions(a, ca) || !parseConversions(b, cb)) return false;
  if (ca.size() != cb.size()) return false;
  for (size_t i = 0; i < ca.size(); ++i) {
    // Positions must run 1, 2, 3 without a gap or repeat, so a format using "%1$s" twice is
    // refused.
    if (ca[i].first != static_cast<int>(i) + 1 || cb[i].first != ca[i].first) return false;
    if (ca[i].second != cb[i].second) return false;
  }
  return true;
}

const char* catfmt(int set, int msg, const char* dflt) {
  const char* t = qel_catgets(qel_catalog, set, msg, dflt);
  // catgets returns the default pointer itself when the message is missing, so equal pointers need
  // no parsing.
  if (t == dflt || sameConversions(t, dflt)) return t;
  return dflt;
}
}  // namespace qel
