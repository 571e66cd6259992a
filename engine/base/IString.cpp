/*
 * Implements the string class on top of a qel_varstring, held in _hva and placed either on the
 * heap or in the pool named by _pool. A typical change runs check, passes _hva to a qel_ function
 * and hands the returned pointer to changed, which stores it and drops the word list. Text that
 * may lie inside the string itself goes through stable first. The word methods depend on numWords
 * having filled _hva->tokenlist. Positions and word numbers mostly count from 1, with 0 for not
 * found, while the qel_ functions count offsets from 0.
 */
#include "base/IString.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <ostream>

#include "util/qel_memory.h"

namespace {

// Separators of words.
const char* const s_pWordDelimiters = " \n\t\r";

// The platform's strtoul with a 32-bit unsigned long: a sign is accepted
// (a negative value wraps), and a magnitude beyond 32 bits reads as the
// largest 32-bit value. end receives where reading stopped.
uint32_t readUnsigned32(const char* text, const char** end, int base) {
  // Examples in base 10: "-1" gives 4294967295 and "5000000000" is held at 4294967295. "+-5" and
  // "- 5" give 0 with end at the start of the text, which tells a caller that nothing was read.
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  // The sign is taken off here, so that strtoull sees the magnitude alone and the limit below
  // applies to it.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  *end = text;
  // The digits (and any base prefix) must follow the sign directly.
  if (*p == '\0' || isspace(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-') return 0;
  char* stop = nullptr;
  errno = 0;
  unsigned long long m = strtoull(p, &stop, base);
  if (stop == p) return 0;
  *end = stop;
  // Tested before the sign is applied, so a magnitude that is too large gives the same result with
  // a minus sign.
  if (errno == ERANGE || m > UINT32_MAX) return UINT32_MAX;
  uint32_t v = static_cast<uint32_t>(m);
  return negative ? 0u - v : v;
}

// The platform's strtol in base 10 with a 32-bit long: out-of-range values
// read as the nearest end of the range.
int32_t readSigned32(const char* text) {
  // strtoll stops at the ends of its own wider range, and the tests below then narrow the value:
  // "3000000000" gives 2147483647. Text without a number gives 0.
  long long v = strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// n in decimal, padded with zeros on the left to at least width digits.
std::string zeroPadded(unsigned int n, unsigned int width) {
  // 42 at width 5 gives "00042"; a number longer than width is never cut, so 123 at width 2 stays
  // "123".
  std::string digits = std::to_string(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

uint32_t sizeOf(const char* text) { return text != nullptr ? static_cast<uint32_t>(strlen(text)) : 0; }

}  // namespace

// Construction and release.

IString::IString() : _pool(nullptr), _hva(qel_createVarString(0)) {}

IString::IString(qel_mempool* pool) : _pool(pool), _hva(qel_createVarStringFromPool(pool, 0)) {}

IString::IString(const IString& s) : _pool(nullptr), _hva(nullptr) {
  // An invalid source throws before anything is created. _pool stays null, so the copy does not
  // join the pool of s.
  s.check();
  _hva = qel_createVarStringFromString(s._hva->value);
}

IString::IString(qel_mempool* pool, const IString& s) : _pool(pool), _hva(nullptr) {
  s.check();
  _hva = qel_createVarStringFromPool(pool, s._hva->len);
  _hva = qel_addString2VarString(_pool, _hva, s._hva->value);
}

IString::IString(const char* text) : _pool(nullptr), _hva(qel_createVarStringFromString(text)) {}

IString::IString(const char* text, Length length)
    : _pool(nullptr), _hva(qel_createVarStringFromStringN(text, length.n)) {}

namespace {
// The pool mark of a borrowed string: no pool, only its address is used.
qel_mempool s_borrowed;
}  // namespace

// The destructor compares _pool with the address of this mark and then leaves the varstring to its
// owner.
IString::IString(qel_varstring* s, Borrow) : _pool(&s_borrowed), _hva(s) {}

IString::IString(qel_mempool* pool, const char* text) : _pool(pool), _hva(nullptr) {
  if (pool == nullptr) {
    _hva = qel_createVarStringFromString(text);
    return;
  }
  // Asks for the length of the text plus one byte for its terminator.
  _hva = qel_createVarStringFromPool(pool, text != nullptr ? sizeOf(text) + 1 : 4);
  _hva = qel_addString2VarString(_pool, _hva, text);
}

IString::IString(unsigned int n) : _pool(nullptr), _hva(nullptr) {
  _hva = qel_addInt2VarString(nullptr, nullptr, static_cast<int32_t>(n), 10);
}

IString::IString(qel_mempool* pool, unsigned int n) : _pool(pool), _hva(nullptr) {
  _hva = qel_createVarStringFromPool(pool, 10);
  _hva = qel_addInt2VarString(_pool, _hva, static_cast<int32_t>(n), 10);
}

// A negative n survives the detour through unsigned: -5 becomes 4294967291, and the cast to
// int32_t in the other constructor brings back -5.
IString::IString(qel_mempool* pool, int n) : IString(pool, static_cast<unsigned int>(n)) {}

IString::IString(qel_mempool* pool, long n) : _pool(pool), _hva(nullptr) {
  _hva = qel_createVarStringFromPool(pool, 10);
  _hva = qel_addLong2VarString(_pool, _hva, static_cast<int64_t>(n), 10);
}

// The format is ignored; the number is written in base 10.
IString::IString(long long n, const char* /*format*/) : _pool(nullptr), _hva(nullptr) {
  _hva = qel_addLong2VarString(nullptr, nullptr, static_cast<int64_t>(n), 10);
}

IString::IString(qel_mempool* pool, long long n) : _pool(pool), _hva(nullptr) {
  _hva = qel_createVarStringFromPool(pool, 20);
  _hva = qel_addLong2VarString(_pool, _hva, static_cast<int64_t>(n), 10);
}

IString::IString(unsigned int n, unsigned int width) : IString(nullptr, n, width) {}

IString::IString(qel_mempool* pool, unsigned int n, unsigned int width) : _pool(pool), _hva(nullptr) {
  // A width above 20 asks for that much room, since the padded text is at least width digits long.
  _hva = qel_createVarStringFromPool(pool, width > 20 ? width : 20);
  _hva = qel_addString2VarString(_pool, _hva, zeroPadded(n, width).c_str());
}

IString::~IString() {
  if (_pool != &s_borrowed) qel_deleteVarString(_pool, _hva);
}

// Helpers.

void IString::check() const {
  // Methods call this before they touch the text, so an invalid string throws with nothing
  // changed.
  if (qel_checkVarString(_hva) != 0) throw std::exception();
}

// The qel_ functions return the varstring to use from now on, which need not be the one passed in,
// so the result must be stored. The word list holds offsets into the old text and has to go with
// it.
IString& IString::changed(qel_varstring* s) {
  _hva = s;
  qel_untokenizeVarString(_hva);
  return *this;
}

// Protects arguments such as s.c_str() + 2, which point into the buffer a change may move or
// overwrite. Such text is copied into keep, which the caller declares so that it outlives the
// change; other text is returned as it is. std::less is used because a plain < between pointers
// into unrelated objects has no specified result.
const char* IString::stable(const char* text, std::string& keep) const {
  std::less<const char*> before;
  if (text != nullptr && !before(text, _hva->value) && before(text, _hva->value + _hva->len)) {
    keep = text;
    return keep.c_str();
  }
  return text;
}

// Text and assignment.

IString& IString::set(const char* text) {
  check();
  std::string keep;
  // Must come before the text is cut to nothing below: with "abcd" set from its own offset 2, keep
  // still holds "cd".
  text = stable(text, keep);
  qel_varstring* s = qel_breakRefVarString(_pool, _hva);
  s->value[0] = '\0';
  return changed(qel_addString2VarString(_pool, s, text));
}

IString& IString::operator=(const IString& s) {
  // Only s is checked, as this string may hold a null _hva. The check comes before the test for
  // self-assignment, so an invalid string assigned to itself throws as well.
  s.check();
  if (&s == this) return *this;
  // A string handed over by c_str_transfer takes a new variable string here.
  return changed(qel_setVarStringFromVarString(_pool, _hva, s._hva));
}

void IString::erase() {
  check();
  // The reference is broken before the terminator is written, so that the write goes to a
  // varstring of this string's own.
  qel_varstring* s = qel_breakRefVarString(_pool, _hva);
  s->value[0] = '\0';
  changed(s);
}

void IString::limit(unsigned int n) {
  check();
  changed(qel_changeVarString(_pool, _hva, n));
}

const char* IString::c_str() const {
  check();
  return _hva->value;
}

// Gives the text away; the caller owns the returned memory. Afterwards _hva is null, so empty
// returns true and length returns 0 until a new value is assigned.
char* IString::c_str_transfer() {
  check();
  char* text;
  if ((_hva->type & QEL_VS_POOLED) != 0) {
    // A pool entry cannot leave its arena: hand over a heap copy instead.
    text = strdup(_hva->value);
    if (text == nullptr) memory_problem(QEL_MP_NO_MEMORY);
    qel_deleteVarString(_pool, _hva);
  } else {
    qel_varstring* s = qel_breakRefVarString(_pool, _hva);
    if (s->tokenlist != nullptr) {  // owned by the string, which ends here
      // poslen is reached through tokenlist and therefore freed first.
      free(s->tokenlist->poslen);
      free(s->tokenlist);
    }
    // The text moves down over the varstring's header, so the returned pointer is the start of the
    // varstring itself and not an address inside it. Source and target can overlap, hence memmove;
    // the extra byte is the terminator.
    text = reinterpret_cast<char*>(s);
    memmove(text, s->value, strlen(s->value) + 1);
  }
  _hva = nullptr;
  return text;
}

bool IString::empty() const { return _hva == nullptr || _hva->value[0] == '\0'; }

unsigned int IString::length() const {
  // Counts up to the first zero byte but never beyond len.
  return _hva != nullptr ? static_cast<unsigned int>(strnlen(_hva->value, _hva->len)) : 0;
}

// Appending.

IString& IString::append(const IString& s) { return append(static_cast<const char*>(s)); }

IString& IString::append(const char* text) {
  check();
  std::string keep;
  return changed(qel_addString2VarString(_pool, _hva, stable(text, keep)));
}

IString& IString::append(const IString& s, unsigned int max) { return append(static_cast<const char*>(s), max); }

IString& IString::append(const char* text, unsigned int max) {
  check();
  // max limits the whole result, and the text is added entirely or not at all: 8 characters plus 5
  // stay unchanged at max 12 and are joined at max 13. The sum is taken in 64 bits so that it
  // cannot wrap.
  if (uint64_t{length()} + sizeOf(text) > max) return *this;
  return append(text);
}

IString& IString::appendCR(const IString& s) { return appendCR(static_cast<const char*>(s)); }

IString& IString::appendCR(const char* text) {
  check();
  // Nothing to add means no line end either, so empty text leaves no blank line.
  if (text == nullptr || *text == '\0') return *this;
  append(text);
  // _hva is read again here because append may have replaced it.
  return changed(qel_addChar2VarString(_pool, _hva, '\n'));
}

IString& IString::operator+=(char c) {
  check();
  return changed(qel_addChar2VarString(_pool, _hva, c));
}

IString& IString::operator+=(unsigned int n) {
  return changed(qel_addInt2VarString(_pool, _hva, static_cast<int32_t>(n), 10));
}

IString& IString::operator+=(int n) { return changed(qel_addInt2VarString(_pool, _hva, n, 10)); }

IString& IString::insert(unsigned int pos, const char* text) {
  check();
  std::string keep;
  return changed(qel_insertInVarString(_pool, _hva, stable(text, keep), pos));
}

IString IString::operator+(const IString& s) const {
  // Works on a copy, so neither operand changes, and a string can be added to itself.
  IString r(*this);
  r.append(s);
  return r;
}

IString IString::operator+(const char* text) const {
  IString r(*this);
  r.append(text);
  return r;
}

IString IString::operator+(unsigned int n) const {
  IString r(*this);
  r += n;
  return r;
}

IString operator+(const char* text, const IString& s) {
  IString r(text);
  r.append(s);
  return r;
}

// Changing in place.

IString& IString::lowerCase() {
  check();
  return changed(qel_VarStringToLower(_pool, _hva));
}

IString& IString::upperCase() {
  check();
  return changed(qel_VarStringToUpper(_pool, _hva));
}

IString& IString::rightJustify(unsigned int width, char pad) {
  check();
  return changed(qel_VarStringJustify(_pool, _hva, width, pad));
}

IString& IString::stripLeading() {
  check();
  return changed(qel_VarStringStripLeading(_pool, _hva));
}

IString& IString::stripTrailing() {
  check();
  return changed(qel_VarStringStripTrailing(_pool, _hva));
}

IString& IString::change(const char* from, const char* to) {
  check();
  // Either argument may point into this string, so each needs a copy of its own.
  std::string keepFrom, keepTo;
  from = stable(from, keepFrom);
  to = stable(to, keepTo);
  return changed(qel_VarStringSubstitute(_pool, _hva, from, to, 0));
}

IString& IString::remove(unsigned int pos, unsigned int n) {
  check();
  // Positions count from 1 here and from 0 in the call below; 0 names no character and changes
  // nothing.
  if (pos == 0) return *this;
  return changed(qel_VarStringRemove(_pool, _hva, pos - 1, n));
}

IString& IString::d2x() {
  char buffer[21];
  // Text that is not wholly a number stays as it was, whereas the static d2x returns an empty
  // string for it.
  if (_d2x(buffer)) set(buffer);
  return *this;
}

// Queries.

unsigned int IString::indexOf(const char* text) const {
  check();
  // Adding 1 turns an offset into a position from 1, and the -1 of a miss into 0.
  return static_cast<unsigned int>(qel_VarStringIndexOf(_hva, text, 0) + 1);
}

unsigned int IString::indexOf(char c) const {
  const char text[2] = {c, '\0'};
  return indexOf(text);
}

unsigned int IString::lastIndexOf(const char* text) const {
  check();
  return static_cast<unsigned int>(qel_VarStringLastIndexOf(_hva, text, 0) + 1);
}

unsigned int IString::lastIndexOf(char c) const {
  const char text[2] = {c, '\0'};
  return lastIndexOf(text);
}

unsigned int IString::find(char c, unsigned int start) const {
  const char text[2] = {c, '\0'};
  return find(text, start);
}

// The result counts from start, not from the beginning of the text. Looking for "a" in "banana"
// from 3 finds offset 3 and returns 3 - 2 + 1 = 2; the position in the whole text is start +
// result - 1 = 4.
unsigned int IString::find(const char* text, unsigned int start) const {
  if (start == 0) return indexOf(text);
  check();
  // Searching the rest of the text from offset start - 1 and counting from
  // there is the search in subString(start, 0).
  int32_t at = qel_VarStringIndexOf(_hva, text, start - 1);
  return at < 0 ? 0 : static_cast<unsigned int>(at) - (start - 1) + 1;
}

bool IString::includes(const char* text) const { return indexOf(text) != 0; }

IString IString::subString(unsigned int start, unsigned int n) const {
  check();
  IString r;
  uint32_t len = length();
  if (start == 0 || start > len) return r;
  // Must precede the range test, which needs the real count: in "abcdef", start 5 with n 0 becomes
  // n 2 and gives "ef".
  if (n == 0) n = len - start + 1;
  // A range that runs past the end gives an empty string, not a shorter one: start 5 with n 3 in
  // "abcdef" ends at 7, beyond 6. The 64-bit sum keeps a huge n from wrapping back into range.
  if (uint64_t{start} + n - 1 > len) return r;
  r._hva = qel_addStringN2VarString(nullptr, r._hva, _hva->value + start - 1, n);
  return r;
}

// Offsets count from 0 and to is exclusive, with 0 for the end of the text: from 2 to 5 in
// "abcdef" becomes subString(3, 3) and gives "cde".
IString IString::substr(unsigned int from, unsigned int to) const {
  // subString sees the range in 64 bits: to below from passes the end and
  // gives an empty string.
  return subString(from + 1, to == 0 ? 0 : to - from);
}

int IString::compare(const IString& s) const {
  check();
  s.check();
  return qel_cmpVarVarString(_hva, s._hva);
}

bool IString::equal(const char* text) const {
  check();
  return qel_cmpVarString(_hva, text) == 0;
}

bool IString::equal(const IString& s) const {
  check();
  s.check();
  return qel_cmpVarVarString(_hva, s._hva) == 0;
}

unsigned int IString::asUnsigned(unsigned int base) const {
  check();
  const char* end;
  // end is not looked at, so reading stops quietly at the first character that does not fit:
  // "12abc" in base 10 gives 12.
  return readUnsigned32(_hva->value, &end, static_cast<int>(base));
}

int IString::asInt() const {
  check();
  return readSigned32(_hva->value);
}

IString IString::d2x(const IString& s) {
  char buffer[21];
  if (s._d2x(buffer)) return IString(buffer);
  return IString();
}

bool IString::_d2x(char* buffer) const {
  check();
  const char* end;
  uint32_t v = readUnsigned32(_hva->value, &end, 10);
  // Trailing characters, blanks included, make the conversion fail: "255" gives "ff", but "255 "
  // is refused.
  if (*end != '\0') return false;
  // A 32-bit value needs at most 8 hexadecimal digits and a terminator, well within the 21 bytes
  // the callers provide.
  snprintf(buffer, 21, "%lx", static_cast<unsigned long>(v));
  return true;
}

// Words.

unsigned int IString::numWords() const {
  return static_cast<unsigned int>(qel_numWordsVarString(_hva, s_pWordDelimiters));
}

IString IString::word(unsigned int n) const {
  IString r;
  // The order matters: the string is checked before its words are counted, and numWords runs
  // before tokenlist is read below. An invalid string gives an empty word here and does not throw.
  if (n == 0 || qel_checkVarString(_hva) != 0 || numWords() < n) return r;
  // Words are numbered from 1, the entries of poslen from 0.
  const qel_intpair& w = _hva->tokenlist->poslen[n - 1];
  if (w.length != 0) r._hva = qel_addStringN2VarString(nullptr, r._hva, _hva->value + w.position, w.length);
  return r;
}

unsigned int IString::wordIndexOfPhrase(const IString& phrase) const {
  check();
  for (unsigned int n = 1;; ++n) {
    IString w = word(n);
    // word returns an empty string past the last word, which ends the loop. In "red blue", the
    // phrase "blue" gives 2.
    if (w.empty()) return 0;
    if (w.equal(phrase)) return n;
  }
}

unsigned int IString::indexOfPhrase(const IString& /*phrase*/, unsigned int /*startWord*/) const {
  check();
  return 0;
}

IString& IString::removeWords(unsigned int first, unsigned int count) {
  check();
  unsigned int words = numWords();
  if (first == 0 || count == 0 || first > words) return *this;
  // Comparing count with words - first avoids a wrap in first + count for a huge count. With 3
  // words, first 2 and count 9, last becomes 3.
  unsigned int last = count > words - first ? words : first + count - 1;
  // The entries come from the numWords call above and describe the present text, so they must be
  // read before it is changed.
  const qel_intpair* w = _hva->tokenlist->poslen;
  uint32_t from = w[first - 1].position;
  uint32_t to = w[last - 1].position + w[last - 1].length;
  if (last < words) {
    // The blanks after the removed words go too, so no double gap remains: removing word 2 of "one
    // two three" cuts offsets 4 to 8 and leaves "one three".
    to = w[last].position;  // up to the next word
  } else if (first > 1) {
    // With no word following, the gap before is removed instead: dropping word 3 of "one two
    // three" cuts from offset 7 and leaves "one two".
    from = w[first - 2].position + w[first - 2].length;  // back to the word before
  }
  // An empty range must stop here, because a length of 0 tells qel_VarStringRemove to cut
  // everything from that offset.
  if (to == from) return *this;
  uint32_t len = length();
  qel_varstring* s;
  if (to >= len)
    s = qel_VarStringRemove(_pool, _hva, from, 0);  // the tail goes by a cut
  else
    s = qel_VarStringRemove(_pool, _hva, from, to - from);
  return changed(s);
}

bool operator==(const IString& a, const IString& b) { return a.equal(b); }
bool operator==(const IString& a, const char* b) { return a.equal(b); }
bool operator==(const char* a, const IString& b) { return b.equal(a); }
// The unequal forms negate equal, so they cannot disagree with the equal ones.
bool operator!=(const IString& a, const IString& b) { return !a.equal(b); }
bool operator!=(const IString& a, const char* b) { return !a.equal(b); }
bool operator!=(const char* a, const IString& b) { return !b.equal(a); }

// c_str checks the string first, so an invalid one throws before anything is written to out.
std::ostream& operator<<(std::ostream& out, const IString& s) { return out << s.c_str(); }
