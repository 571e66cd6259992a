// IString: the engine's string, one variable string of libengcodec together
// with the pool it came from.
//
// Every operation is carried out by the variable-string functions; IString
// adds ownership, 1-based positions, word access, number conversion and
// operators. The variable string is owned by exactly one IString: copying
// always makes a new one, and a copy is a heap string unless a pool is named.
// A string of a pool must not outlive a clearing of that pool.
//
// Positions: indexOf, lastIndexOf, find, subString, remove and word count from
// 1, and 0 means "not found"; insert and substr take 0-based offsets.
// Out-of-range positions and counts never fail.
//
// Operations marked "validated" throw std::exception, leaving the object
// unchanged, when the variable string is missing (after c_str_transfer) or is
// not text. After every change of the text the cached word list is empty.
#pragma once

#include <iosfwd>
#include <string>

#include "util/qel_export.h"
#include "util/qel_varstring.h"

class QEL_EXPORT IString {
 public:
  // An empty heap string.
  IString();
  // An empty string from the pool (a heap string when pool is null).
  explicit IString(qel_mempool* pool);
  // A heap copy of s, also when s lives in a pool. s is validated.
  IString(const IString& s);
  // A copy of s from the pool, with s's capacity. s is validated.
  IString(qel_mempool* pool, const IString& s);
  // A heap copy of text; null gives an empty string.
  IString(const char* text);
  // A copy of text from the pool (a heap copy when pool is null).
  IString(qel_mempool* pool, const char* text);
  // The length of a text that its caller has measured already.
  struct Length {
    unsigned int n;
  };
  // A heap copy of the n bytes at text, which hold no NUL (a null text only
  // with n 0): IString(text) without measuring the text again.
  IString(const char* text, Length length);
  // Refers to s, a string that its maker keeps, unchanged, while this object
  // lives: only const operations may be used, and the destructor leaves s
  // to its maker.
  struct Borrow {};
  IString(qel_varstring* s, Borrow);
  // n in decimal.
  explicit IString(unsigned int n);
  // n's 32-bit pattern in unsigned decimal (-1 gives "4294967295").
  IString(qel_mempool* pool, unsigned int n);
  IString(qel_mempool* pool, int n);
  // n widened with its sign to 64 bits, in unsigned decimal.
  IString(qel_mempool* pool, long n);
  // n's 64-bit pattern in unsigned decimal; format is not used.
  IString(long long n, const char* format);
  IString(qel_mempool* pool, long long n);
  // n in decimal, padded on the left with zeros to at least width digits.
  IString(unsigned int n, unsigned int width);
  IString(qel_mempool* pool, unsigned int n, unsigned int width);
  // Releases the variable string (nothing after c_str_transfer).
  ~IString();

  // Text and assignment.

  // Validated; the text becomes a copy of text (null: empty).
  IString& set(const char* text);
  // s validated; the text becomes s's, also after c_str_transfer. The pool
  // stays this object's own; self-assignment changes nothing.
  IString& operator=(const IString& s);
  IString& operator=(const char* text) { return set(text); }
  // Validated; empties the text, keeping the capacity.
  void erase();
  // Validated; sets the capacity to n (never below the text length + 1).
  void limit(unsigned int n);
  // Validated; the text.
  const char* c_str() const;
  // The text, or null after c_str_transfer.
  operator char const*() const { return _hva != nullptr ? _hva->value : nullptr; }
  // Validated; hands the text over as a zero-ended heap block that the caller
  // releases with free(). Afterwards every validated operation throws.
  char* c_str_transfer();
  // Whether the text is empty; its length. Not validated.
  bool empty() const;
  unsigned int length() const;
  // 0 when the variable string is valid, else 1.
  int _valid() const { return qel_checkVarString(_hva); }
  // Empties the cached word list.
  void _untokenize() const { qel_untokenizeVarString(_hva); }

  // Appending (all validated except the number forms; return this string).

  // Appends s's or text's text (null or empty adds nothing).
  IString& append(const IString& s);
  IString& append(const char* text);
  // Appends only when the resulting length would be at most max.
  IString& append(const IString& s, unsigned int max);
  IString& append(const char* text, unsigned int max);
  // Appends the text and a new-line; an empty text changes nothing.
  IString& appendCR(const IString& s);
  IString& appendCR(const char* text);
  IString& operator+=(const IString& s) { return append(s); }
  IString& operator+=(const char* text) { return append(text); }
  IString& operator+=(char c);
  // Appends n in decimal; the int form appends its 32-bit pattern unsigned.
  IString& operator+=(unsigned int n);
  IString& operator+=(int n);
  // Inserts text before the character at offset pos; pos equal to the length
  // appends, beyond it nothing changes.
  IString& insert(unsigned int pos, const char* text);
  // New heap strings: this text with the argument appended.
  IString operator+(const IString& s) const;
  IString operator+(const char* text) const;
  IString operator+(unsigned int n) const;
  friend IString operator+(const char* text, const IString& s);

  // Changing in place (all validated; return this string).

  IString& lowerCase();
  IString& upperCase();
  // Pads on the left with pad up to width characters.
  IString& rightJustify(unsigned int width, char pad);
  // Removes white space at the start, at the end.
  IString& stripLeading();
  IString& stripTrailing();
  // Replaces every occurrence of from by to.
  IString& change(const char* from, const char* to);
  // From position pos: removes n characters; n = 0 cuts the text before pos;
  // pos 0 or a range reaching past the end changes nothing.
  IString& remove(unsigned int pos, unsigned int n);
  // Replaces a decimal text by its lower-case hexadecimal form; any other
  // text is left as it is.
  IString& d2x();

  // Queries (validated unless said otherwise).

  // Position of the first occurrence; 0 when absent or text is null/empty.
  unsigned int indexOf(const char* text) const;
  unsigned int indexOf(char c) const;
  // Position of the last occurrence; 0 when absent.
  unsigned int lastIndexOf(const char* text) const;
  unsigned int lastIndexOf(char c) const;
  // Search from position start (0: from the beginning); the result counts
  // from start, 1 being the character at start; 0 when absent.
  unsigned int find(char c, unsigned int start) const;
  unsigned int find(const char* text, unsigned int start) const;
  // Whether text occurs (a null or empty text does not).
  bool includes(const char* text) const;
  // A new heap string of the n characters from position start (n = 0: to the
  // end); empty when start is 0, or start or the range passes the end.
  IString subString(unsigned int start, unsigned int n) const;
  // The characters at offsets from .. to - 1; to = 0: from offset from to the
  // end.
  IString substr(unsigned int from, unsigned int to) const;
  // Negative, 0 or positive as this text orders before, with or after s's.
  int compare(const IString& s) const;
  bool equal(const char* text) const;
  bool equal(const IString& s) const;
  // The text as an unsigned number in base (strtoul, 32-bit range).
  unsigned int asUnsigned(unsigned int base) const;
  // The text as a signed decimal number (strtol, 32-bit range).
  int asInt() const;
  // A new heap string: s's text in hexadecimal, or empty when it is not a
  // decimal number.
  static IString d2x(const IString& s);
  // When the whole text reads as a decimal number, writes it in lower-case
  // hexadecimal into buffer (room for 20 characters and the zero) and returns
  // true; else false.
  bool _d2x(char* buffer) const;

  // Words: runs of characters other than blank, new-line, tab and carriage
  // return.

  // Number of words (not validated; 0 without a variable string); an empty
  // text counts one empty word, delimiters at the end add an empty word.
  unsigned int numWords() const;
  // A new heap string holding word n; empty when n is 0 or beyond the words,
  // or without a variable string.
  IString word(unsigned int n) const;
  // The number of the first word equal to phrase, 0 when none.
  unsigned int wordIndexOfPhrase(const IString& phrase) const;
  // Always 0.
  unsigned int indexOfPhrase(const IString& phrase, unsigned int startWord) const;
  // Removes words first .. first + count - 1 with the separators that follow
  // them up to the next word (when they are the last words: the separators
  // before them). Out-of-range words change nothing.
  IString& removeWords(unsigned int first, unsigned int count);

 private:
  // Throws when the variable string is missing or not text.
  void check() const;
  // Takes the variable string that a function handed back and drops the
  // word list.
  IString& changed(qel_varstring* s);
  // text, or a copy of it in keep when it lies inside this string's own
  // block, which the coming change may move or overwrite.
  const char* stable(const char* text, std::string& keep) const;

  qel_mempool* _pool;  // where the variable string came from; null: heap
  qel_varstring* _hva;  // the text; null only after c_str_transfer
};

QEL_EXPORT IString operator+(const char* text, const IString& s);
QEL_EXPORT bool operator==(const IString& a, const IString& b);
QEL_EXPORT bool operator==(const IString& a, const char* b);
QEL_EXPORT bool operator==(const char* a, const IString& b);
QEL_EXPORT bool operator!=(const IString& a, const IString& b);
QEL_EXPORT bool operator!=(const IString& a, const char* b);
QEL_EXPORT bool operator!=(const char* a, const IString& b);
// Validated; writes the text.
QEL_EXPORT std::ostream& operator<<(std::ostream& out, const IString& s);
