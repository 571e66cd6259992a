// A small JSON reader for the Wycheproof files with nested groups: objects,
// arrays, strings (no escapes beyond \" and \\ are needed), numbers and
// literals kept as text.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fyratest {

// Parses JSON text by recursive descent into a tree of values. One position, passed by reference,
// runs through all the helpers: each leaves it past what it consumed, and its caller carries on
// from there. Lookups on the finished tree insert nothing.
struct Json {
  enum Kind { kNull, kText, kArray, kObject } kind = kNull;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  const Json& operator[](const std::string& key) const {
    // An absent key yields this shared null value, whose own fields are empty, so
    // j["a"]["b"].str() is an empty string even when "a" is missing.
    static const Json none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
  }
  bool has(const std::string& key) const { return fields.count(key) != 0; }
  const std::string& str() const { return text; }

  static Json parse(const std::string& s) {
    size_t pos = 0;
    return value(s, pos);
  }

 private:
  static void skip(const std::string& s, size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\n' || s[pos] == '\r' || s[pos] == '\t'))
      ++pos;
  }
  static std::string string(const std::string& s, size_t& pos) {
    std::string out;
    ++pos;  // opening quote
    while (pos < s.size() && s[pos] != '"') {
      // Steps over the backslash so that the next character is copied as it stands; an escaped
      // quote therefore does not end the loop.
      if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
      out += s[pos++];
    }
    ++pos;
    return out;
  }
  static Json value(const std::string& s, size_t& pos) {
    Json j;
    skip(s, pos);
    if (pos >= s.size()) return j;
    if (s[pos] == '{') {
      j.kind = kObject;
      ++pos;
      for (;;) {
        skip(s, pos);
        if (pos >= s.size() || s[pos] == '}') break;
        if (s[pos] == ',') {
          ++pos;
          continue;
        }
        std::string key = string(s, pos);
        skip(s, pos);
        ++pos;  // colon
        // A repeated key overwrites the earlier value.
        j.fields[key] = value(s, pos);
      }
      ++pos;
    } else if (s[pos] == '[') {
      j.kind = kArray;
      ++pos;
      for (;;) {
        skip(s, pos);
        if (pos >= s.size() || s[pos] == ']') break;
        if (s[pos] == ',') {
          ++pos;
          continue;
        }
        j.items.push_back(value(s, pos));
      }
      ++pos;
    } else if (s[pos] == '"') {
      j.kind = kText;
      j.text = string(s, pos);
    } else {
      // Literals become text too, so null gives kText with "null", not kNull. In [12,3] the first
      // item stops at the comma, which the array loop then skips.
      j.kind = kText;
      while (pos < s.size() && s[pos] != ',' && s[pos] != '}' && s[pos] != ']' && s[pos] != ' ' &&
             s[pos] != '\n')
        j.text += s[pos++];
    }
    return j;
  }
};

}  // namespace fyratest
