// QelRegEx: the budget a POSIX extended regular expression taken from a work
// item must keep before it is compiled.
//
// The C library's compiler recurses once per nesting level, expands every
// bounded repetition into copies of its operand, and spends time and memory
// growing steeply with the zero-width assertions and the ambiguous empty
// matches in a stretch that can match the empty string: short texts overflow
// the stack ("((((..."), take gigabytes ("((a{1,100}){1,100}){1,100}", "\b"
// a hundred times) or seconds that double with each further piece ("a?*b*?"
// twenty times). The budget bounds the text's length, its parenthesis
// nesting, the product of the repetition bounds around any one atom, the
// expanded size (nodes counted once per copy the bounds around them make)
// and the assertions in one such stretch. The scan is one pass without
// recursion that errs on the side of counting more; a text the compiler
// rejects may pass it and fail in regcomp.
#pragma once

#include <regex.h>
#include <stddef.h>
#include <stdint.h>

namespace QelRegEx {

// Budgets: generous for policies, far below what hurts the compiler (the
// costliest texts found within them take it some 50 MB or a tenth of a
// second).
inline constexpr size_t uMaxLength = 2048;             // bytes of the text
inline constexpr unsigned int uMaxDepth = 32;          // nested parentheses
inline constexpr uint64_t uMaxRepetition = 1000;       // product of the bounds around one atom
inline constexpr uint64_t uMaxExpansion = 2048;        // nodes after every repetition is expanded
inline constexpr uint64_t uMaxAssertionRun = 16;       // assertions in one stretch that can match empty
inline constexpr uint64_t uMaxAssertionWeight = 2048;  // those assertions times the stretch's size
// Counted as assertions: '^', '$', "\b", "\B", "\<", "\>", "\`", "\'", back-
// references, groups that match only the empty string, and each place with
// two ways to match it (a loop or option over an operand that matches it,
// two branches that do).
// The copies the open end of '*', '+' and "{m,}" counts for, and the
// optional copies '?' counts for; over an operand that matches the empty
// string, the copies an open end or each optional copy counts for.
inline constexpr uint64_t uOpenBound = 2;
inline constexpr uint64_t uNullableLoop = 16;

enum Verdict { vWithinBudget, vTooLong, vTooDeep, vTooRepetitive, vTooLarge, vTooManyAssertions };

// Scans pattern (null counts as empty) as an extended regular expression;
// vWithinBudget, or the first budget it exceeds.
Verdict check(const char* pattern);

// regcomp for a pattern within the budget; REG_ESIZE, with nothing compiled
// (preg needs no regfree), for one beyond it.
int compile(regex_t* preg, const char* pattern, int cflags);

}  // namespace QelRegEx
