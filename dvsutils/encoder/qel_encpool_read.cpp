// Readers of the description files and the helpers they share with the
// compiled-in tables: constant classes, parameter codes, trimmed copies.
// This file references no compiled-in table, so the table generator that
// produces them at build time links it on its own.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "util/qel_catalog.h"
#include "encoder/qel_enc.h"
#include "encoder/qel_encpool.h"
#include "util/qel_memory.h"
#include "util/qel_safe_string.h"

namespace {

// Prefixes of the constant classes, by class. Class 15 is used by no
// constant; its prefix matches no other.
const char* const kPrefixes[] = {
    "msg.",      "msgId.",    "msgText.",  "scheme.",   "confmode.", "comp.",     "rel.",      "states.",
    "two.",      "three.",    "branch.",   "warning.",  "req.",      "rank.",     "tvu.",      "class15.",
    "scope.",    "cols.",     "gnature.",  "flag.",     "flagext.",  "baorder.",  "bacount.",  "aaorder.",
    "aacount.",  "chaorder.", "chacount.", "soorder.",  "socount.",  "choorder.", "chocount.", "noorder.",
    "nocount.",  "opcorder.", "opccount.", "gaorder.",  "gacount.",  "goorder.",  "gocount.",  "status.",
    "request.",  "lock.",     "override.", "order.",    "tableid.",  "trigger.",  "tmr.",      "priority.",
    "svp.",      "slot.",     "dow.",      "time.",     "usr.",
};
static_assert(sizeof kPrefixes / sizeof kPrefixes[0] == QEL_CONST_NO_CLASS);

struct Keyword {
  const char* word;
  unsigned char code;
};
const Keyword kKeywords[] = {
    {"int", QEL_CODE_INT},
    {"int[]", QEL_CODE_INT_ARRAY},
    {"string", QEL_CODE_STRING},
    {"string[]", QEL_CODE_STRING_ARRAY},
    {"character_constant", QEL_CODE_CHARACTER_CONSTANT},
    {"inline_string", QEL_CODE_INLINE_STRING},
    {"substream", QEL_CODE_SUBSTREAM},
    {"variable", QEL_CODE_VARIABLE},
    {"variable[]", QEL_CODE_VARIABLE_ARRAY},
    {"#variable", QEL_CODE_INT_VARIABLE},
    {"#variable[]", QEL_CODE_INT_VARIABLE_ARRAY},
    {"$variable", QEL_CODE_STRING_VARIABLE},
    {"$variable[]", QEL_CODE_STRING_VARIABLE_ARRAY},
    {"comparitor[]", QEL_CODE_COMPARITOR_ARRAY},
    {"query", QEL_CODE_QUERY},
    {"relSpec[]", QEL_CODE_RELSPEC_ARRAY},
    {"copy_spec[]", QEL_CODE_COPYSPEC_ARRAY},
    {"interval[]", QEL_CODE_INTERVAL_ARRAY},
    {"varmap[]", QEL_CODE_VARMAP_ARRAY},
    {"eventdesc[]", QEL_CODE_EVENTDESC_ARRAY},
    {"table", QEL_CODE_TABLE},
    {"superstring", QEL_CODE_SUPERSTRING},
};
constexpr unsigned char kUnknownCode = QEL_CODE_UNKNOWN;
constexpr unsigned char kOptionalBit = QEL_CODE_OPTIONAL;
constexpr size_t kMaxCodes = 39;
constexpr size_t kSecondWordChars = 39;
// Column of the text of Inst, Vers and Comp lines, and of an Inst line's value.
constexpr size_t kTextColumn = 10;
constexpr size_t kValueColumn = 5;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// One line without its line end; false at end of file.
bool readLine(FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

uint32_t hexPrefix(const char* text) {
  uint32_t v = 0;
  for (const char* p = text; isxdigit(static_cast<unsigned char>(*p)); ++p) {
    int d = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

void enterConstant(qel_hash_data* table, qel_hash_data* lookup, const std::string& name, const std::string& qual,
                   uint32_t value, int32_t type, bool withLookup) {
  qel_hash_searchv(table, name.c_str(), qual.c_str(), static_cast<int32_t>(value), type, _ENTER, nullptr);
  if (withLookup) qel_hash_searchl(lookup, name.c_str(), value, static_cast<uint32_t>(type) & 0xFFFF0000u, _ENTER);
}

// A constant line cut into its parts; false when it has no name or value.
struct ConstLine {
  std::string name, field, second;
  bool blankAfter = false;
  int kind = QEL_CONST_HEX;
  uint32_t value = 0;

  bool parse(const std::string& line) {
    size_t p = 5;  // after "CONST"
    if (p >= line.size() || !isBlank(line[p])) return false;
    while (p < line.size() && isBlank(line[p])) ++p;
    size_t b = p;
    while (p < line.size() && !isBlank(line[p])) ++p;
    name = line.substr(b, p - b);
    while (p < line.size() && isBlank(line[p])) ++p;
    if (name.empty() || p >= line.size()) return false;
    if (line[p] == '\'') {
      kind = QEL_CONST_TEXT;
      size_t end = line.find('\'', p + 1);
      field = line.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
      value = hexPrefix(field.c_str());
      return true;
    }
    if (!isxdigit(static_cast<unsigned char>(line[p]))) return false;
    b = p;
    while (p < line.size() && !isBlank(line[p])) ++p;
    field = line.substr(b, p - b);
    value = hexPrefix(field.c_str());
    if (p < line.size()) {
      blankAfter = true;
      while (p < line.size() && isspace(static_cast<unsigned char>(line[p]))) ++p;
      b = p;
      while (p < line.size() && !isspace(static_cast<unsigned char>(line[p]))) ++p;
      second = line.substr(b, std::min(p - b, kSecondWordChars));
    }
    return true;
  }
};

void debugMessage(int debug, int number, const char* dflt, const std::string* arg = nullptr) {
  if (debug == 0) return;
  const char* fmt = qel::catfmt(3, number, dflt);
  if (arg != nullptr) fprintf(stderr, fmt, arg->c_str());
  else fputs(fmt, stderr);
}

// The pending lines of one instruction record.
struct InstRecord {
  std::string inst, vers, comp;
  bool hasInst = false, hasVers = false, hasComp = false;
  void clear() { *this = InstRecord{}; }
};

void readInstFile(FILE* f, bool needComp, qel_hash_data* table, qel_hash_data* lookup, int debug) {
  std::string raw;
  InstRecord r;
  while (readLine(f, raw)) {
    if (startsWith(raw, "*")) continue;
    bool isInst = startsWith(raw, "Inst"), isVers = startsWith(raw, "Vers"), isComp = startsWith(raw, "Comp");
    if (!isInst && !isVers && !isComp) continue;
    char* trimmed = _erase_blanks(raw.c_str());
    std::string line = trimmed;
    qel_free(trimmed);
    if (line.size() <= kTextColumn && !isVers) continue;
    if (isInst) {
      if (r.hasInst) debugMessage(debug, 3302, "Error: duplicate instruction line %s\n", &r.inst);
      r.inst = line;
      r.hasInst = true;
    } else if (isVers) {
      if (r.hasVers) debugMessage(debug, 3303, "Error: duplicate version line %s\n", &r.vers);
      if (!r.hasInst) debugMessage(debug, 3304, "Error: no instruction to refer to\n");
      r.vers = line;
      r.hasVers = true;
    } else {
      if (r.hasComp) debugMessage(debug, 3305, "Error: duplicate compose line %s\n", &r.comp);
      if (!r.hasInst) debugMessage(debug, 3304, "Error: no instruction to refer to\n");
      if (!r.hasVers) debugMessage(debug, 3306, "Error: no version line to refer to\n");
      r.comp = line;
      r.hasComp = true;
    }
    if (!r.hasInst || !r.hasVers || (needComp && !r.hasComp)) continue;
    std::string name = r.inst.substr(kTextColumn);
    uint32_t value = hexPrefix(r.inst.c_str() + kValueColumn) & 0xFFFFu;
    char* codes = encodeParms(r.vers.c_str());
    const char* comp = r.hasComp ? r.comp.c_str() + kTextColumn : nullptr;
    qel_hash_searchi(table, name.c_str(), codes, comp, static_cast<int32_t>(value), _ENTER);
    qel_hash_searchl(lookup, name.c_str(), value, 0, _ENTER);
    qel_free(codes);
    r.clear();
  }
}

}  // namespace

extern "C" {

int findVarType(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < QEL_CONST_NO_CLASS; ++i) {
    if (strncmp(name, kPrefixes[i], strlen(kPrefixes[i])) == 0) return i;
  }
  return -1;
}

char* encodeParms(const char* line) {
  std::string codes;
  size_t n = line != nullptr ? strlen(line) : 0;
  if (n > kTextColumn - 1) {
    const char* p = line + kTextColumn;
    while (*p != '\0' && codes.size() < kMaxCodes) {
      while (isBlank(*p)) ++p;
      const char* b = p;
      while (*p != '\0' && !isBlank(*p)) ++p;
      if (p == b) break;
      std::string word(b, p);
      bool optional = false;
      size_t dash = word.find('-');
      if (dash != std::string::npos) {
        optional = dash + 1 < word.size() && word[dash + 1] == '*';
        word.resize(dash);
      }
      unsigned char code = kUnknownCode;
      for (const Keyword& k : kKeywords) {
        if (strcasecmp(k.word, word.c_str()) == 0) code = k.code;
      }
      if (optional && code != kUnknownCode) code |= kOptionalBit;
      codes.push_back(static_cast<char>(code));
    }
  }
  return qel::strdupOrDie(codes.c_str());
}

qel_hash_data* qel_create_varpool(const char* file, qel_hash_data** lookup, int debug) {
  FILE* f = file != nullptr ? fopen(file, "r") : nullptr;
  if (f == nullptr) {
    fprintf(stderr, qel::catfmt(3, 3307, "file %s missing\n"), file != nullptr ? file : "");
    return nullptr;
  }
  qel_hash_data* table = qel_hash_create(500, 1);
  qel_hash_data* l = qel_hash_create(200, 2);
  if (lookup != nullptr) *lookup = l;
  std::string line;
  while (readLine(f, line)) {
    if (startsWith(line, "COMM") || startsWith(line, "*") || !startsWith(line, "CONST")) continue;
    ConstLine c;
    if (!c.parse(line)) continue;
    int cls = findVarType(c.name.c_str());
    if (cls < 0) {
      enterConstant(table, l, c.name, c.field, c.value, (QEL_CONST_NO_CLASS << 16) + c.kind, false);
      continue;
    }
    if (cls == 0) {
      size_t blank = c.field.find(' ');
      if (blank == std::string::npos) {
        fputs("MESSAGE ERROR", stdout);
        fclose(f);
        qel_hash_destroy(table, 1);
        qel_hash_destroy(l, 1);
        if (lookup != nullptr) *lookup = nullptr;
        return nullptr;
      }
      std::string n = c.name.substr(4);
      enterConstant(table, l, "msgId." + n, c.field.substr(0, blank), c.value, 0x10000 + c.kind, false);
      qel_hash_searchl(l, c.name.c_str(), c.value, 0x10000u, _ENTER);
      enterConstant(table, l, "msgText." + n, c.field.substr(blank + 1), c.value, 0x20000 + c.kind, false);
      qel_hash_searchl(l, c.name.c_str(), c.value, 0x20000u, _ENTER);
    }
    const std::string& qual = c.blankAfter ? c.second : c.field;
    enterConstant(table, l, c.name, qual, c.value, (cls << 16) + c.kind, true);
  }
  fclose(f);
  debugMessage(debug, 3301, "Created Variable Hash\n");
  return table;
}

qel_hash_data* qel_create_instpool(const char* inst_file, const char* comp_file, qel_hash_data** lookup,
                                   int debug) {
  FILE* f = inst_file != nullptr ? fopen(inst_file, "r") : nullptr;
  if (f == nullptr) {
    fprintf(stderr, qel::catfmt(3, 3300, "file %s missing\n"), inst_file != nullptr ? inst_file : "");
    return nullptr;
  }
  qel_hash_data* table = qel_hash_create(100, 3);
  qel_hash_data* l = qel_hash_create(50, 2);
  if (lookup != nullptr) *lookup = l;
  readInstFile(f, false, table, l, debug);
  fclose(f);
  f = comp_file != nullptr ? fopen(comp_file, "r") : nullptr;
  if (f == nullptr) {
    fprintf(stderr, qel::catfmt(3, 3307, "file %s missing\n"), comp_file != nullptr ? comp_file : "");
  } else {
    readInstFile(f, true, table, l, debug);
    fclose(f);
  }
  debugMessage(debug, 3308, "Created Instruction Hash\n");
  return table;
}

}  // extern "C"
