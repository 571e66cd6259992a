/*
 * Parses filter lines and events into lists of named values and decides whether an event matches
 * any filter of a list. next_token serves both parsers, which tell names from values by a token's
 * position in a cycle of four. Filters are stored in the Config while it is being read;
 * lumq_filter later parses the event and lets lumq_filter_walk compare it with each filter until
 * one matches. Prefilter lines have their own comma and semicolon syntax and are only parsed and
 * stored here.
 */
#include "lumq_filter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lumq_codeset.h"
#include "lumq_config.h"
#include "lumq_diag.h"
#include "lumq_handle.h"
#include "lumq_regex.h"

namespace lumq {
namespace {

const char kComp[] = "ed_agent_filter";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The converter of filter lines, made once per process.
Converter* filter_converter() {
  // Kept for the life of the process, unlike the converter lumq_filter loads and frees on each
  // call.
  static Converter* cv = load_converter("OS");
  return cv != nullptr ? cv : copy_converter();
}

std::string to_utf8(Converter* cv, const char* text, size_t len) {
  // Sized for up to three output bytes per input byte; a failed conversion gives an empty string.
  std::string out(3 * len + 1, '\0');
  int n = pim_to_utf8(cv, text, static_cast<long>(len), out.data(), out.size());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

// Reads one token from pos and moves pos behind it; the text ends at len or at a NUL. A bare value
// runs to the next ';' or '=' and keeps its inner blanks, so either character inside a value needs
// quotes.
Token next_token(const char* text, size_t len, size_t& pos, bool for_filter) {
  Token tok;
  auto end_at = [&](size_t i) { return i >= len || text[i] == '\0'; };
  while (!end_at(pos) && is_space(text[pos])) ++pos;
  if (end_at(pos)) return tok;
  char c = text[pos];
  if (c == ';' || c == '=') {
    ++pos;
    tok.kind = c == ';' ? kTokSemicolon : kTokEquals;
    tok.text.assign(1, c);
    return tok;
  }
  size_t start = pos;
  if (len - pos >= 4 && std::strncmp(text + pos, "re:'", 4) == 0) {
    size_t i = pos + 4;
    std::string body;
    while (!end_at(i) && text[i] != '\'') {
      if (text[i] == '\\' && !end_at(i + 1)) {
        // The backslash stays in the body and the character after it is taken unseen, so \' does
        // not end the expression.
        body += text[i];
        ++i;
      }
      body += text[i++];
    }
    if (end_at(i)) {
      tok.kind = kTokValue;
      tok.unterminated = true;
      tok.text.assign(text + start, i - start);
      pos = i;
      return tok;
    }
    pos = i + 1;
    // Only filters have expressions; in an event the same characters are plain text, kept with
    // prefix and quotes.
    if (for_filter) {
      tok.kind = kTokRegex;
      tok.text = body;
    } else {
      tok.kind = kTokValue;
      tok.text.assign(text + start, pos - start);
    }
    return tok;
  }
  if (c == '\'') {
    size_t i = pos + 1;
    std::string value;
    for (;;) {
      if (end_at(i)) {
        tok.kind = kTokValue;
        tok.unterminated = true;
        tok.text.assign(text + start, i - start);
        pos = i;
        return tok;
      }
      if (text[i] == '\'') {
        // A doubled quote stands for one quote: 'it''s' gives it's.
        if (!end_at(i + 1) && text[i + 1] == '\'') {
          value += '\'';
          i += 2;
          continue;
        }
        break;
      }
      value += text[i++];
    }
    pos = i + 1;
    tok.kind = kTokValue;
    tok.text = value;
    return tok;
  }
  size_t i = pos;
  while (!end_at(i) && text[i] != ';' && text[i] != '=') ++i;
  size_t e = i;
  while (e > start && is_space(text[e - 1])) --e;
  tok.kind = kTokValue;
  tok.text.assign(text + start, e - start);
  pos = i;
  return tok;
}

// Stores a filter only when the whole line is accepted; errors are collected while reading on and
// give -1. "Class=Foo;host=re:'x.*'" becomes the entries Class with value Foo and host with a
// compiled expression.
int parse_filter_line(Config& cfg, const char* text, FilterList which) {
  if (text == nullptr) return -1;
  // The setting is looked up as the line is parsed, so it has to be in cfg before the filter
  // lines. lumq_filter obeys the same key, which keeps both sides of a comparison in one code set.
  std::string line = config_flag(&cfg, "NO_UTF8_CONVERSION", "YES")
                         ? std::string(text)
                         : to_utf8(filter_converter(), text, std::strlen(text));
  const char* t = line.c_str();
  size_t len = line.size();
  size_t pos = 0;
  bool error = false;
  Token first = next_token(t, len, pos, true);
  Token eq = next_token(t, len, pos, true);
  if (first.kind != kTokValue || first.unterminated || first.text != "Class" || eq.kind != kTokEquals) error = true;
  Filter filter;
  // The first two tokens are already consumed, so the cycle starts at the value of Class.
  std::string name = "Class";
  // Expectations in turn: value, ';', name, '='.
  int expect = 0;
  for (;;) {
    Token tok = next_token(t, len, pos, true);
    if (tok.kind == kTokEnd) break;
    switch (expect) {
      case 0: {
        FilterEntry e;
        e.name = name;
        if (tok.kind == kTokRegex) {
          e.regex = Regex::compile(tok.text);
          e.regex_text = tok.text;
          if (!e.regex) error = true;
        } else if (tok.kind == kTokValue) {
          e.value = tok.text;
        } else {
          error = true;
        }
        filter.push_back(std::move(e));
        break;
      }
      case 1:
        if (tok.kind != kTokSemicolon) error = true;
        break;
      case 2:
        if (tok.kind != kTokValue) error = true;
        name = tok.text;
        break;
      case 3:
        if (tok.kind != kTokEquals) error = true;
        break;
    }
    expect = (expect + 1) % 4;
  }
  if (error) return -1;
  // A line with nothing after "Class=" is accepted but adds no filter.
  if (filter.empty()) return 0;
  (which == FilterList::kSubmit ? cfg.filters : cfg.filter_cache).push_back(std::move(filter));
  return 0;
}

// An event begins with its bare class name, stored as a pair named Class so that it lines up with
// a filter's first entry. In "Foo;a=1;END" the closing END is read as a name, and having no value
// it adds nothing.
Filter parse_event(const char* text, size_t len) {
  Filter ev;
  size_t pos = 0;
  Token cls = next_token(text, len, pos, false);
  if (cls.kind != kTokValue) return ev;
  ev.push_back({"Class", cls.text, nullptr, ""});
  std::string name;
  int expect = 1;  // after the class: ';', name, '=', value
  for (;;) {
    Token tok = next_token(text, len, pos, false);
    if (tok.kind == kTokEnd) break;
    switch (expect) {
      case 0:
        if (tok.kind == kTokValue) ev.push_back({name, tok.text, nullptr, ""});
        break;
      case 2:
        if (tok.kind == kTokValue) name = tok.text;
        break;
      default: break;
    }
    expect = (expect + 1) % 4;
  }
  return ev;
}

// Returns 0 for a match and 1 for none. All entries must match; a name the event lacks is a
// mismatch, and of repeated names in the event the first one counts.
int lumq_filter_walk(const Filter& f, const Filter& ev) {
  if (ev.empty() || ev[0].name != "Class") {
    LUMQ_LOG(kComp, diag::kWng, "lumq_filter_walk: no class");
    return 1;
  }
  if (f.empty()) return 1;
  auto matches = [](const FilterEntry& want, const std::string& have) {
    return want.regex ? want.regex->search(have) : want.value == have;
  };
  // Entry 0 is the class on both sides, which is why the name search below starts at 1.
  if (!matches(f[0], ev[0].value)) return 1;
  for (size_t i = 1; i < f.size(); ++i) {
    const FilterEntry* slot = nullptr;
    for (size_t j = 1; j < ev.size(); ++j)
      if (ev[j].name == f[i].name) {
        slot = &ev[j];
        break;
      }
    if (slot == nullptr) {
      LUMQ_LOG(kComp, diag::kTr2, "lumq_filter_walk: no slot %s", f[i].name.c_str());
      return 1;
    }
    if (!matches(f[i], slot->value)) return 1;
  }
  return 0;
}

// The result depends on the mode: in IN mode a match gives 0 and no match 1, otherwise a match
// gives 1 and no match 0.
int lumq_filter(const AgentHandle* h, const char* text, size_t len, FilterList which) {
  const Config* cfg = h != nullptr ? &h->config : &process_config();
  if (cfg == nullptr) {
    LUMQ_LOG(kComp, diag::kWng, "Agent Info cannot be found: returning no match");
    return 0;
  }
  LUMQ_LOG(kComp, diag::kTr1, which == FilterList::kSubmit ? "Filter for submission" : "Filter for Cache");
  const std::vector<Filter>& list = which == FilterList::kSubmit ? cfg->filters : cfg->filter_cache;
  bool in = cfg->filter_in;
  // An empty list answers as if nothing had matched, without converting or parsing the event.
  if (list.empty()) return in ? 1 : 0;
  Filter ev;
  if (config_flag(cfg, "NO_UTF8_CONVERSION", "YES")) {
    ev = parse_event(text, len);
  } else {
    Converter* cv = load_converter("OS");
    std::string conv = to_utf8(cv != nullptr ? cv : copy_converter(), text, len);
    // conv already holds its own copy of the text, so the converter can go before parsing.
    free_converter(cv);
    ev = parse_event(conv.data(), conv.size());
  }
  LUMQ_LOG(kComp, diag::kTr1, which == FilterList::kSubmit ? "walk Filter" : "walk FilterCache");
  bool matched = false;
  for (const Filter& f : list)
    if (lumq_filter_walk(f, ev) == 0) {
      matched = true;
      break;
    }
  return in ? (matched ? 0 : 1) : (matched ? 1 : 0);
}

// Splits the line at ';' into fields of the form name=value,value and gathers them in one record.
// Values beyond a field's limit are reported and ignored, but an unknown field name discards the
// whole line with -1.
int parse_prefilter_line(Config& cfg, const char* text) {
  if (text == nullptr) return -1;
  PreFilter rec;
  std::string line(text);
  size_t start = 0;
  auto trim = [](std::string s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
  };
  auto over = [](const char* field, int limit, const std::string& v) {
    std::fprintf(stderr, "PreFilter: number of %s values exceeds %d.\n", field, limit);
    std::fprintf(stderr, "           Value '%s' ignored.\n", v.c_str());
  };
  while (start <= line.size()) {
    size_t semi = line.find(';', start);
    std::string field = line.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    // After the last field start passes the end and the loop stops. "Log=System;" is 11 characters
    // long, so start becomes 11 and one more empty field is read, which the name check skips
    // silently.
    start = semi == std::string::npos ? line.size() + 1 : semi + 1;
    size_t eq = field.find('=');
    std::string name = trim(field.substr(0, eq));
    if (name.empty()) {
      if (trim(field).empty() && semi != std::string::npos) std::fputs("PreFilter:contains illegal character.\n", stderr);
      continue;
    }
    std::vector<std::string> values;
    if (eq != std::string::npos) values = split_trimmed(field.c_str() + eq + 1, 0);
    if (name == "Source") {
      for (std::string v : values) {
        // The short name is replaced by the full one before storing, here and for Log, so both
        // spellings give the same stored value.
        if (v == "FRS") v = "File Replication Service";
        if (rec.sources.size() >= 16)
          over("Source", 16, v);
        else
          rec.sources.push_back(v);
      }
    } else if (name == "EventId" || name == "EventID") {
      for (const std::string& v : values) {
        // Text that does not begin with a number becomes 0.
        int id = std::atoi(v.c_str());
        if (rec.event_ids.size() >= 16) {
          std::fprintf(stderr, "PreFilter: number of %s values exceeds %d.\n", "EventId", 16);
          std::fprintf(stderr, "           Value '%d' ignored.\n", id);
        } else {
          rec.event_ids.push_back(id);
        }
      }
    } else if (name == "Log") {
      static const char* const logs[] = {"Application", "Security", "System", "Directory Service",
                                         "DNS Server", "File Replication Service", "FRS"};
      for (std::string v : values) {
        bool known = false;
        // Names are compared exactly, including case; an unknown one is reported and skipped while
        // the rest of the line still counts.
        for (const char* l : logs) known = known || v == l;
        if (!known) {
          std::fprintf(stderr, "PreFilter: s values '%s' not recognized.\n", v.c_str());
          continue;
        }
        if (v == "FRS") v = "File Replication Service";
        if (rec.logs.size() >= 5)
          over("Log", 5, v);
        else
          rec.logs.push_back(v);
      }
    } else if (name == "EventType") {
      static const char* const types[] = {"Error", "Information", "Warning", "AuditSuccess", "AuditFailure",
                                          "Unknown"};
      for (const std::string& v : values) {
        bool known = false;
        for (const char* t : types) known = known || v == t;
        if (!known) {
          std::fprintf(stderr, "PreFilter: s values '%s' not recognized.\n", v.c_str());
          continue;
        }
        if (rec.types.size() >= 6)
          over("EventType", 6, v);
        else
          rec.types.push_back(v);
      }
    } else {
      std::fputs("PreFilter:contains illegal character.\n", stderr);
      return -1;
    }
  }
  // A record needs at least one accepted Log value to be kept; without one the line still returns
  // 0 but adds nothing.
  if (!rec.logs.empty()) cfg.prefilters.push_back(std::move(rec));
  return 0;
}

}  // namespace lumq
