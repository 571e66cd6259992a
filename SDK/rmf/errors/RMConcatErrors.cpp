// Composite errors: the texts of several errors joined one per line, their
// placeholders renumbered to address the joined arguments.
#include <nl_types.h>

#include <cstring>
#include <string>
#include <vector>

#include "errors/RMErrors.h"
#include "errors/RMExceptions.h"
#include "errors/RMFormat.h"
#include "os_platform.h"

namespace kelvo_rmf {

namespace {

// Catalogs opened within one call, closed when it ends.
class CatalogSet {
 public:
  // The catalogs stay open until the set is destroyed because the pointers handed out by text()
  // may lie in catalog storage; a caller must copy the text before then.
  ~CatalogSet() {
    for (auto& c : open_) __wrap_catclose(c.second);
  }
  // The catalog's text of (set, num) when its conversions match the default
  // text's; otherwise the default text.
  const char* text(const char* cat, int set, int num, const char* dflt) {
    // A catalog that cannot be opened, a missing message and a text with other conversions all end
    // in the default text.
    nl_catd d = find(cat);
    if (d == nl_catd(-1)) return dflt;
    const char* t = __wrap_catgets(d, set, num, dflt);
    if (t == nullptr) return dflt;
    // The arguments were packed for the default text, so a translation with different conversions
    // would read them with the wrong types. The pointer comparison skips the check when the lookup
    // handed the default back.
    if (dflt != nullptr && t != dflt && !RMSameConversions(t, dflt)) return dflt;
    return t;
  }

 private:
  // Each catalog name is opened once and then reused by later entries. A failed open is not
  // remembered, so the next entry naming that catalog tries again.
  nl_catd find(const char* cat) {
    for (auto& c : open_)
      if (c.first == cat) return c.second;
    nl_catd d = __wrap_catopen(cat, NL_CAT_LOCALE);
    if (d != nl_catd(-1)) open_.emplace_back(cat, d);
    return d;
  }
  std::vector<std::pair<std::string, nl_catd>> open_;
};

// Shifts numbered placeholders by base: with base 2, "%1$s failed: %2$d" is appended as "%3$s
// failed: %4$d". Everything else is copied as it stands.
void appendRenumbered(std::string& out, const char* text, unsigned base) {
  for (size_t i = 0; text[i] != '\0'; ++i) {
    char c = text[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Both characters are consumed together; otherwise the second percent sign of "%%1$s" would be
    // taken for the start of a placeholder.
    if (text[i + 1] == '%') {
      out += "%%";
      ++i;
      continue;
    }
    // Looks ahead without moving i, since digits may turn out to be a width, as in "%5d", rather
    // than an argument number. The bound on n keeps a long run of digits from overflowing.
    size_t k = i + 1;
    unsigned long n = 0;
    while (text[k] >= '0' && text[k] <= '9' && n < 1000000) n = n * 10 + unsigned(text[k++] - '0');
    if (k > i + 1 && text[k] == '$') {
      out += '%';
      out += std::to_string(base + n);
      out += '$';
      // Leaves i on the dollar sign, so the loop's increment continues with the conversion letter.
      i = k;
    } else {
      // Emits the percent sign alone; the following rounds copy the digits and letters behind it
      // unchanged.
      out += '%';
    }
  }
}

}  // namespace

// Builds the joined text and the joined argument array side by side, then packs both into one
// error. *ppError is written only at the very end, so a throw leaves it as it was.
void RMConcatErrors(cu_error_t** ppError, uint32_t errorId, const char* qvdrId,
                    const char* locale, uint32_t count, const RMErrorListEntry* pEntries) {
  std::string text;
  std::vector<cu_arg_t> args;
  try {
    CatalogSet catalogs;
    unsigned base = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const RMErrorListEntry& en = pEntries[i];
      // Node number -1 stands for no node and gets no prefix; node 7 gives "Node    7: ".
      if (en.identityType == 1 && en.nodeIdentity.number != -1) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "Node %4d: ", en.nodeIdentity.number);
        text += prefix;
      } else if (en.identityType == 2 && en.nodeIdentity.pName != nullptr) {
        text += en.nodeIdentity.pName;
        text += ": ";
      }
      const cu_error_t* e = en.pError;
      if (e == nullptr) continue;
      const char* t = e->cu_msg_default;
      if (locale != nullptr && e->cu_msg_cat != nullptr)
        t = catalogs.text(e->cu_msg_cat, e->cu_msg_set, e->cu_msg_num, e->cu_msg_default);
      if (t != nullptr && *t != '\0') {
        appendRenumbered(text, t, base);
        if (t[strlen(t) - 1] != '\n') text += '\n';
      }
      // Arguments are copied shallowly: strings still belong to the source errors, which must
      // therefore live until the composite has been packed.
      for (uint32_t a = 0; a < e->cu_arg_cnt && e->cu_args != nullptr; ++a)
        args.push_back(e->cu_args[a]);
      // Advances the base past this error's arguments: after a first error with two, the second
      // error's "%1$s" becomes "%3$s".
      base += e->cu_arg_cnt;
    }
  } catch (std::bad_alloc&) {
    throw RMOperError("RMConcatErrors", __LINE__, __FILE__, "malloc", 12);
  }
  cu_error_t* out = nullptr;
  // The catalog "dummy" does not exist: readers show the composed text.
  cu_apkg_error_1(&out, int32_t(errorId), qvdrId, "dummy", 1, 1, text.c_str(),
                  uint32_t(args.size()), args.empty() ? nullptr : args.data());
  if (out == nullptr)
    throw RMOperError("RMConcatErrors", __LINE__, __FILE__, "malloc", 12);
  *ppError = out;
}

void RMConcatErrors(cu_error_t** ppError, uint32_t errorId, const char* qvdrId,
                    const char* locale, uint32_t identityKind, uint32_t count, ...) {
  *ppError = nullptr;
  std::vector<RMErrorListEntry> entries(count);
  va_list ap;
  va_start(ap, count);
  for (uint32_t i = 0; i < count; ++i) {
    RMErrorListEntry& en = entries[i];
    // Only the low two bits choose the identity, and the value 3 is treated like 0. The identity
    // is read before the error, so callers must pass each pair in that order.
    switch (identityKind & 3) {
      case 1:
        en.identityType = 1;
        en.nodeIdentity.number = va_arg(ap, int);
        break;
      case 2:
        en.identityType = 2;
        en.nodeIdentity.pName = va_arg(ap, char*);
        break;
      default:
        en.identityType = 0;
        en.nodeIdentity.pName = nullptr;
        break;
    }
    en.pError = va_arg(ap, cu_error_t*);
  }
  va_end(ap);
  // Releases the inputs on return and also when the composition throws. Being declared after
  // entries, it is destroyed first, while the vector still exists.
  struct Release {
    std::vector<RMErrorListEntry>& v;
    ~Release() {
      for (auto& en : v) cu_rel_error_1(en.pError);
    }
  } release{entries};
  RMConcatErrors(ppError, errorId, qvdrId, locale, count, entries.data());
}

void RMConcatErrors(cu_error_t** ppError, uint32_t errorId, const char* qvdrId,
                    const char* locale, uint32_t count, cu_error_t** pErrors) {
  std::vector<RMErrorListEntry> entries(count);
  // The array is read before *ppError is cleared, so an out pointer aimed at one of its slots does
  // not lose that input.
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].identityType = 0;
    entries[i].nodeIdentity.pName = nullptr;
    entries[i].pError = pErrors[i];
  }
  *ppError = nullptr;
  struct Release {
    std::vector<RMErrorListEntry>& v;
    ~Release() {
      for (auto& en : v) cu_rel_error_1(en.pError);
    }
  } release{entries};
  RMConcatErrors(ppError, errorId, qvdrId, locale, count, entries.data());
}

}  // namespace kelvo_rmf
