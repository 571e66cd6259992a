// Event filters: Filter: and FilterCache: lines naming an event class and
// attribute values (plain or as regular expressions), the tokenizer they share
// with event texts, and the PreFilter: records of the event-log fields.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lumq {

class Regex;
struct Config;
struct AgentHandle;

// One (name, value) slot; exactly one of value and regex is set in a filter.
struct FilterEntry {
  std::string name;
  std::string value;
  std::shared_ptr<const Regex> regex;  // compiled once; immutable, so copies share it
  std::string regex_text;
};
// A filter or a parsed event; the first entry's name is "Class".
using Filter = std::vector<FilterEntry>;

struct PreFilter {
  std::vector<int> event_ids;         // up to 16
  std::vector<std::string> sources;   // up to 16
  std::vector<std::string> logs;      // up to 5
  std::vector<std::string> types;     // up to 6
};

enum class FilterList { kSubmit = 0, kCache = 1 };

// Token kinds of the tokenizer.
enum TokenKind { kTokEquals = 0, kTokSemicolon = 1, kTokValue = 2, kTokRegex = 3, kTokEnd = 4 };

struct Token {
  TokenKind kind = kTokEnd;
  std::string text;
  bool unterminated = false;
};

// Reads the next token of text[pos, len) (a NUL also ends it) and advances pos.
// for_filter: re:'...' gives kTokRegex; otherwise the whole form is a value.
Token next_token(const char* text, size_t len, size_t& pos, bool for_filter);

// Parses the text after "Filter:" or "FilterCache:" into the configuration's
// list; -1 on a syntax error, 0 otherwise.
int parse_filter_line(Config& cfg, const char* text, FilterList which);
// Parses the text after "PreFilter:"; -1 when a field name is unknown.
int parse_prefilter_line(Config& cfg, const char* text);
// Parses an event text (already in the wanted code set) for matching.
Filter parse_event(const char* text, size_t len);
// 0 when the filter matches the parsed event, 1 when not.
int lumq_filter_walk(const Filter& filter, const Filter& event);
// 1 when the event is to be dropped, 0 when it passes.
int lumq_filter(const AgentHandle* handle, const char* text, size_t len, FilterList which);

}  // namespace lumq
