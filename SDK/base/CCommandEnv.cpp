// Command lines and environments of child commands. These run in the forked
// child between fork and exec; what they allocate lives until the exec.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CCommand.h"
#include "CCommandInt.h"
#include "CTraceComponent.h"

namespace kelvo_base {

std::string gCCommandLanguageRoot;

namespace {

bool isSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

bool startsWith(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Length of an entry's name: the part before its first "=", 0 without one.
size_t nameLength(const char* entry) {
  const char* eq = strchr(entry, '=');
  return eq == nullptr ? 0 : size_t(eq - entry);
}

// Deletes every quote character (and, when asked, every white space).
void removeChars(char* s, bool space) {
  char* out = s;
  for (char* p = s; *p != '\0'; ++p) {
    if (*p == '\'' || *p == '"') continue;
    if (space && isSpace(*p)) continue;
    *out++ = *p;
  }
  *out = '\0';
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

void CCommand::nextToken(char** pString, char** pCopy) {
  char* p = *pString;
  *pString = nullptr;
  char* out = pCopy != nullptr ? *pCopy : nullptr;
  bool any = false;  // the token has characters in the line (quotes count)
  if (!isSpace(*p)) {
    char quote = 0;
    for (; *p != '\0'; ++p) {
      char c = *p;
      if (quote == 0) {
        if (isSpace(c)) break;
        any = true;
        if (c == '\'' || c == '"') {
          quote = c;
          continue;
        }
      } else if (c == quote) {
        quote = 0;
        continue;
      } else if (quote == '"' && c == '\\' && p[1] == '"') {
        if (out != nullptr) *out++ = c;
        c = *++p;
      }
      if (out != nullptr) *out++ = c;
    }
  }
  while (*p != '\0' && isSpace(*p)) ++p;
  if (*p != '\0') *pString = p;
  // An empty quoted token still gets a string of its own.
  if (out != nullptr && any) {
    *out++ = '\0';
    *pCopy = out;
  }
}

void CCommand::parseCmdLine(char* pCommandLine, char** pProgName, char*** pArgs) {
  *pProgName = nullptr;
  *pArgs = nullptr;
  char* line = pCommandLine;
  while (*line != '\0' && isSpace(*line)) ++line;
  size_t count = 0;
  if (*line != '\0') {
    for (char* pos = line; pos != nullptr;) {
      nextToken(&pos, nullptr);
      ++count;
    }
  }
  size_t text = strlen(pCommandLine) + 1;
  char* block = static_cast<char*>(malloc((count + 1) * sizeof(char*) + text));
  if (block == nullptr) throw CNoMemory();
  char** args = reinterpret_cast<char**>(block);
  char* out = block + (count + 1) * sizeof(char*);
  char* pos = count > 0 ? line : nullptr;
  for (size_t i = 0; i < count; ++i) {
    args[i] = out;
    nextToken(&pos, &out);
  }
  args[count] = nullptr;
  *pArgs = args;
  if (count == 0) return;
  *pProgName = args[0];
  if (args[0][0] == '/') args[0] = strrchr(args[0], '/') + 1;
}

void CCommand::addToEnvList(char* pName, char* pValue, int bReplace, int bMalloc) {
  CCommandInt& d = *pItsData;
  if (d.pItsEnvList == nullptr) {
    d.pItsEnvList = static_cast<char**>(calloc(kEnvListInitial, sizeof(char*)));
    d.pItsEnvOwned = static_cast<unsigned char*>(calloc(kEnvListInitial, 1));
    if (d.pItsEnvList == nullptr || d.pItsEnvOwned == nullptr) {
      free(d.pItsEnvList);
      free(d.pItsEnvOwned);
      d.pItsEnvList = nullptr;
      d.pItsEnvOwned = nullptr;
      throw CNoMemory();
    }
    d.itsNumEnvList = kEnvListInitial;
  }
  const char* eq = strchr(pName, '=');
  size_t nameLen = eq != nullptr ? size_t(eq - pName) : strlen(pName);
  const char* value = eq != nullptr ? eq + 1 : (pValue != nullptr ? pValue : "");
  auto make = [&]() -> char* {
    if (!bMalloc) return pName;
    size_t valueLen = strlen(value);
    char* s = static_cast<char*>(malloc(nameLen + valueLen + 2));
    if (s == nullptr) throw CNoMemory();
    memcpy(s, pName, nameLen);
    s[nameLen] = '=';
    memcpy(s + nameLen + 1, value, valueLen + 1);
    return s;
  };
  int n = 0;
  for (; d.pItsEnvList[n] != nullptr; ++n) {
    char* entry = d.pItsEnvList[n];
    if (nameLength(entry) != nameLen || memcmp(entry, pName, nameLen) != 0) continue;
    if (bReplace != 1) return;
    char* s = make();
    if (d.pItsEnvOwned[n]) free(entry);
    d.pItsEnvList[n] = s;
    d.pItsEnvOwned[n] = bMalloc ? 1 : 0;
    return;
  }
  if (n + 1 >= d.itsNumEnvList) {
    int cap = d.itsNumEnvList * 2;
    auto* list = static_cast<char**>(realloc(d.pItsEnvList, size_t(cap) * sizeof(char*)));
    if (list == nullptr) throw CNoMemory();
    d.pItsEnvList = list;
    auto* owned = static_cast<unsigned char*>(realloc(d.pItsEnvOwned, size_t(cap)));
    if (owned == nullptr) throw CNoMemory();
    d.pItsEnvOwned = owned;
    for (int i = d.itsNumEnvList; i < cap; ++i) {
      list[i] = nullptr;
      owned[i] = 0;
    }
    d.itsNumEnvList = cap;
  }
  d.pItsEnvList[n] = make();
  d.pItsEnvOwned[n] = bMalloc ? 1 : 0;
  d.pItsEnvList[n + 1] = nullptr;
}

void CCommand::freeEnvList() {
  CCommandInt& d = *pItsData;
  if (d.pItsEnvList != nullptr) {
    for (int i = 0; d.pItsEnvList[i] != nullptr; ++i)
      if (d.pItsEnvOwned[i]) free(d.pItsEnvList[i]);
  }
  free(d.pItsEnvList);
  free(d.pItsEnvOwned);
  d.pItsEnvList = nullptr;
  d.pItsEnvOwned = nullptr;
  d.itsNumEnvList = 0;
}

void CCommand::loadEnvFromFile(char* pFilename) {
  CCommandInt& d = *pItsData;
  CTraceComponent* tr = d.pItsTrace;
  const bool wasEmpty = d.pItsEnvList == nullptr || d.pItsEnvList[0] == nullptr;
  enum Rules { kEnvironment, kLocaleLines, kSuse } rules;
  const std::string& root = gCCommandLanguageRoot;
  FILE* f = nullptr;
  if (fileExists(root + "/etc/SuSE-release")) {
    f = fopen((root + "/etc/sysconfig/language").c_str(), "r");
    rules = kSuse;
  } else if (fileExists(root + "/etc/redhat-release")) {
    f = fopen((root + "/etc/sysconfig/i18n").c_str(), "r");
    rules = kLocaleLines;
  } else if ((f = fopen((root + "/etc/default/init").c_str(), "r")) != nullptr) {
    rules = kLocaleLines;
  } else {
    f = fopen((root + "/etc/environment").c_str(), "r");
    rules = kEnvironment;
  }
  if (f == nullptr) return;

  enum { kRootNone, kRootCtype, kRootYes } rootMode = kRootNone;
  std::string ctype;  // "LC_CTYPE=" and the value of the file's LANG
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#' || strchr(line, '=') == nullptr) continue;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
    bool locale = startsWith(line, "LANG=") || startsWith(line, "LC_");
    switch (rules) {
      case kEnvironment:
        if (strcmp(line, "LC_MESSAGES=C@lft") == 0) break;
        if (locale) removeChars(line, false);
        addToEnvList(line, nullptr, 1, 1);
        break;
      case kLocaleLines:
        if (!locale) break;
        removeChars(line, false);
        addToEnvList(line, nullptr, 1, 1);
        break;
      case kSuse:
        if (tr != nullptr) tr->recordFmtString(1, 8, unsigned(-1), "SUSE:got %s", line);
        if (startsWith(line, "RC_LANG=") || startsWith(line, "RC_LC_")) {
          char* setting = line + 3;
          removeChars(setting, false);
          if (tr != nullptr) tr->recordFmtString(1, 8, unsigned(-1), "SUSE: added %s", setting);
          addToEnvList(setting, nullptr, 1, 1);
          if (startsWith(setting, "LANG=")) ctype = std::string("LC_CTYPE=") + (setting + 5);
        } else if (startsWith(line, "ROOT_USES_LANG=")) {
          removeChars(line, true);
          if (tr != nullptr) tr->recordFmtString(1, 8, unsigned(-1), "detected %s(saved)", line);
          if (strcmp(line, "ROOT_USES_LANG=ctype") == 0) rootMode = kRootCtype;
          if (strcmp(line, "ROOT_USES_LANG=yes") == 0) rootMode = kRootYes;
        }
        break;
    }
  }
  fclose(f);

  if (rules != kSuse || d.itsUserInfo.pw_uid != 0 || rootMode == kRootYes || !wasEmpty) return;
  // The super user runs with the character type only, or with no locale.
  for (int i = 0; d.pItsEnvList != nullptr && d.pItsEnvList[i] != nullptr; ++i) {
    char* entry = d.pItsEnvList[i];
    if (tr != nullptr) tr->recordFmtString(1, 8, unsigned(-1), "discarded %s\n", entry);
    // The file's own character type, when it sets one, is more specific
    // than the one derived from its LANG.
    if (startsWith(entry, "LC_CTYPE=") && strlen(entry) > strlen("LC_CTYPE=")) ctype = entry;
    if (d.pItsEnvOwned[i]) free(entry);
    d.pItsEnvList[i] = nullptr;
  }
  if (rootMode == kRootCtype && !ctype.empty()) {
    addToEnvList(ctype.data(), nullptr, 1, 1);
    if (tr != nullptr) tr->recordFmtString(1, 8, unsigned(-1), "put %s\n", ctype.c_str());
  }
}

}  // namespace kelvo_base
