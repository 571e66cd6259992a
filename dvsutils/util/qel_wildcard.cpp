/*
 * Compiles a wildcard pattern into a flat list of literal pieces and stars, then matches text
 * against it in one forward pass without backtracking: each star gives way at the earliest place
 * where the piece after it occurs. Compiling stores the list in preg, matching and printing only
 * read it, and freeing clears the pointer, so a later match sees an empty pattern, which only
 * empty text matches.
 */
#include "util/qel_wildcard.h"

#include <stdio.h>
#include <string.h>

#include "util/qel_memory.h"

namespace {

using qel::regex_t;
using qel::regmatch_t;

// Room of a new compiled pattern.
constexpr uint32_t kPatternRoom = 20;

void releasePiece(void* p) { qel_free(p); }

// The list may move when it grows, so callers must keep the returned pointer.
Dictionary* addPiece(Dictionary* d, const char* text, size_t n) {
  auto* piece = static_cast<char*>(qel::mallocOrDie(n + 1));
  memcpy(piece, text, n);
  piece[n] = '\0';
  DictEntry e{};
  e.string = piece;
  e._free_entry = releasePiece;
  return qel::dictAppend(d, e);
}

Dictionary* addStar(Dictionary* d) { return qel::dictAppend(d, DictEntry{}); }

const char* pieceAt(const Dictionary* d, uint32_t i) { return static_cast<const char*>(d->entries[i].string); }

}  // namespace

extern "C" {

int qel_regcomp(regex_t* preg, const char* pattern, int) {
  if (preg == nullptr) return 0;
  Dictionary* d = qel_create_dicti(kPatternRoom);
  if (pattern != nullptr) {
    const char* rest = pattern;
    for (const char* star; (star = strchr(rest, '*')) != nullptr;) {
      // A piece precedes each star even when empty: "a**b" becomes "a", star, "", star, "b".
      d = addPiece(d, rest, static_cast<size_t>(star - rest));
      d = addStar(d);
      rest = star + 1;
      if (*rest == '\0') break;  // the star ended the pattern
    }
    // An empty pattern still gets one empty piece, while a pattern ended by a star gets none,
    // which leaves that star last for qel_regexec to recognise.
    if (*rest != '\0' || rest == pattern) d = addPiece(d, rest, strlen(rest));
  }
  preg->patterns = d;
  return 0;
}

int qel_regexec(const regex_t* preg, const char* text, size_t, regmatch_t[], int) {
  if (text == nullptr) text = "";
  const Dictionary* d = preg != nullptr ? preg->patterns : nullptr;
  const uint32_t n = d != nullptr ? d->used : 0;
  size_t pos = 0;
  size_t lastSearch = 0;  // where the search of the star before the last piece began
  for (uint32_t i = 0; i < n;) {
    const char* piece = pieceAt(d, i);
    if (piece != nullptr) {
      size_t len = strlen(piece);
      // strncmp stops at the end of the text, so a piece longer than the rest is a mismatch, not a
      // read past the end.
      if (strncmp(text + pos, piece, len) != 0) return 1;
      pos += len;
      ++i;
      continue;
    }
    if (i + 1 == n) return 0;  // a final star takes the rest
    const char* next = pieceAt(d, i + 1);
    if (next == nullptr) next = "";
    const char* found = strstr(text + pos, next);
    if (found == nullptr) return 1;
    lastSearch = pos;
    pos = static_cast<size_t>(found - text) + strlen(next);
    i += 2;
  }
  if (text[pos] == '\0') return 0;
  // Text left over: a pattern ending "*piece" still matches when the text
  // searched by that star ends with the piece.
  if (n >= 2 && pieceAt(d, n - 2) == nullptr) {
    // For "*ab" on "abcab" the search stops at the first "ab" with "cab" left over; comparing the
    // last two characters finds the match.
    const char* last = pieceAt(d, n - 1);
    size_t len = strlen(last);
    size_t span = strlen(text + lastSearch);
    if (span >= len && memcmp(text + lastSearch + span - len, last, len) == 0) return 0;
  }
  return 1;
}

size_t qel_regerror(int, const regex_t*, char*, size_t) { return 0; }

void qel_regfree(regex_t* preg) {
  if (preg == nullptr) return;
  qel_free_dict(preg->patterns);
  preg->patterns = nullptr;
}

void qel_regprint(const regex_t* preg) {
  if (preg == nullptr || preg->patterns == nullptr) return;
  const Dictionary* d = preg->patterns;
  for (uint32_t i = 0; i < d->used; ++i) {
    const char* piece = pieceAt(d, i);
    if (piece != nullptr)
      printf("Entry %d: '%s'\n", static_cast<int>(i), piece);
    else
      printf("Entry %d: '*'\n", static_cast<int>(i));
  }
}

}  // extern "C"
