// The TVS command encoder: statements, global procedures and the writing of
// the instruction held on the parameter stack.
#include <stdio.h>
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/qel_catalog.h"
#include "encoder/qel_enc_scratch.h"
#include "encoder/qel_encoder.h"
#include "encoder/qel_encpool.h"
#include "util/qel_memory.h"
#include "encoder/qel_text_reader.h"

namespace {

constexpr uint32_t kBranch = 0x0106;
constexpr uint32_t kLabel = 0x0107;
constexpr int32_t kFirstAlwaysSuper = 0x8100;  // IncludeFile, IfTest, Else, EndIf
constexpr int32_t kLastAlwaysSuper = 0x8103;
constexpr int kDebugFlow = 0x20;
constexpr int kDebugParms = 0x40;
constexpr int kOptionalBit = 0x80;
const char kLabelPlaceholder[] = "\x1dummy";

bool isWord(const qel_varstring* t, const char* word) { return t != nullptr && strcasecmp(t->value, word) == 0; }

void putWord(CompleteStream* cs, uint32_t off, uint32_t w) { memcpy(cs->os->start + off, &w, 4); }

// Closes the instruction written from start: its length and the work item's
// in their words, the work item's place once its header is out, the count.
void endInstruction(CompleteStream* cs, uint32_t start) {
  const uint32_t end = qel::written(cs->os);
  putWord(cs, start, end - start);
  putWord(cs, cs->first_WI_offset, end - cs->first_WI_offset);
  if (cs->write_header != 0) {
    cs->WI_in_work_offset = end;
    cs->write_header = 0;
  }
  ++cs->instnr;
}

// Reads an assignment's "=" or ":=" after white space; false for anything else.
bool readEquals(InputStream* is, InstructionHandle* ih) {
  int c;
  do {
    c = qel_readChar(is, 0, nullptr);
  } while (c > 0 && c < 128 && isspace(c));
  if (c == '=') return true;
  if (c == ':' && qel_readChar(is, 0, nullptr) == '=') {
    ih->uservar |= QEL_USR_PROTECTED;
    return true;
  }
  return false;
}

int assignment(InputStream* is, InstructionHandle* ih, qel_varstring* token) {
  qel_varstring* name = qel_createVarStringFromString(token->value);
  if (ih->uservar == 0) {
    qel::encReportAt(ih, qel::kEncSevere, "qel_encodeInstruction", 6, 6002, "User variables not supported -- abort\n");
    qel_deleteVarStringS(name);
    return -1;
  }
  if (!readEquals(is, ih)) {
    qel::encReportAt(ih, qel::kEncSevere, "qel_encodeInstruction", 6, 6003, "Missing equal sign\n");
    qel_NextToken(is, ih, QEL_CODE_SUPERSTRING, 1);
    qel_deleteVarStringS(name);
    return -1;
  }
  qel_varstring* expr = qel_NextToken(is, ih, QEL_CODE_SUPERSTRING, 0);
  if (expr == nullptr) {
    ih->uservar &= ~QEL_USR_PROTECTED;
    qel_deleteVarStringS(name);
    return -1;
  }
  ++expr->ref;
  int r = qel_set_user_var(ih, name, expr);  // consumes name
  ih->uservar &= ~QEL_USR_PROTECTED;
  qel_deleteVarStringS(expr);
  return r < 0 ? r : 0;
}

// Where a Branch was written: its label entry's text, and the statement.
struct BranchAt {
  const void* label;
  qel_enc_place place;
};

void noteBranchPlace(InstructionHandle* ih, const void* label) {
  auto* r = static_cast<BranchAt*>(qel::mallocOrDie(sizeof(BranchAt)));
  *r = BranchAt{label, ih->where.statement};
  Dictionary*& d = ih->where.branch_places;
  if (d == nullptr) d = qel_create_dicti(8);
  d = _qel_add_entry(d, r, 0, 3, qel_free);
}

// Closes cs; a label that is not defined is reported with the place of the
// Branch that names it.
void closeStream(InstructionHandle* ih, CompleteStream* cs) {
  qel::closeInstructionStream(cs, nullptr, [ih, cs](uint32_t b) {
    const void* label = cs->branch->entries[b].string;
    const Dictionary* d = ih->where.branch_places;
    // The latest record: a label text freed with an earlier stream may share its address.
    for (uint32_t i = d != nullptr ? d->used : 0; i-- > 0;) {
      const auto* r = static_cast<const BranchAt*>(d->entries[i].string);
      if (r->label == label) return qel::placeText(ih, r->place);
    }
    return std::string();
  });
}

// Writes the instruction on the parameter stack, found as value with its
// parameter codes; name is the stack's name as looked up.
void writeInstruction(InstructionHandle* ih, const char* name, int32_t value, const char* parms, int32_t version) {
  CompleteStream* cs = ih->cs;
  uint32_t start = qel::written(cs->os);
  auto entry = [&](uint32_t i) { return i < ih->stack->used ? ih->stack->entries[i].string : nullptr; };
  if (static_cast<uint32_t>(value) == kBranch || static_cast<uint32_t>(value) == kLabel) {
    bool branch = static_cast<uint32_t>(value) == kBranch;
    uint32_t at = branch ? 1 : 0;
    const char* label = strlen(parms) > at && parms[at] == 3 ? static_cast<const char*>(entry(at + 1)) : nullptr;
    if (label == nullptr) {
      qel::encReportAt(ih, qel::kEncSevere, "qel_gen_inst", 0, 0, "Label missing in Branch command");
      return;
    }
    if (branch) {
      cs->branch = qel_add_entry(cs->branch, label);
      cs->branch->entries[cs->branch->used - 1].offset = start;
      noteBranchPlace(ih, cs->branch->entries[cs->branch->used - 1].string);
    } else {
      cs->label = qel_add_entry(cs->label, label);
      cs->label->entries[cs->label->used - 1].offset = static_cast<uint32_t>(cs->instnr);
      cs->label = qel_add_entry(cs->label, kLabelPlaceholder);
      cs->label->entries[cs->label->used - 1].offset = start - cs->first_WI_offset;
    }
  }
  qel::encWord(cs->os, 0);
  qel::encWord(cs->os, static_cast<int32_t>((static_cast<uint32_t>(value) << 16) + static_cast<uint32_t>(version)));
  qel::encDebug(ih, kDebugFlow, "qel_gen_inst", 6, 6001, "Add inst %s %hx(%d) at step%x)\n", name,
                static_cast<unsigned short>(value), static_cast<int>(strlen(parms)), cs->instnr);
  for (uint32_t i = 0; parms[i] != '\0'; ++i) {
    int code = static_cast<unsigned char>(parms[i]);
    if (code != 255 && (code & kOptionalBit) != 0) {
      code &= ~kOptionalBit;
      if (i + 1 >= ih->stack->used) break;
    }
    if (i + 1 >= ih->stack->used) break;
    const DictEntry& parm = ih->stack->entries[i + 1];
    if (code == QEL_CODE_STRING && qel::borrows(parm))
      qel::encScratchString(cs, static_cast<const char*>(parm.string));
    else if (qel::borrowsIn(parm) && parm.type == static_cast<uint32_t>(code))
      qel::encBorrowingArray(cs, qel::scratchOf(ih), parm.type, parm.string);
    else
      qel_encParm(cs, code, reinterpret_cast<intptr_t>(parm.string));
  }
  endInstruction(cs, start);
}

// An instruction whose parameters are texts, and as the last one perhaps an
// array of (text, number) pairs, read and written in one go while each value
// is a literal: what the parameter stack, the scratch and writeInstruction
// would give, without them.
constexpr size_t kDirectParms = 4;
constexpr int32_t kDirectPairs = 8;
constexpr size_t kDirectRoom = 1024;

enum class Direct { kWritten, kFailed, kRead };

// Whether the instruction of value with parameter codes parms, read for the
// statement's name of n characters, goes the direct way: texts, a pair
// array last, none optional; no Branch or Label, no superinstruction, an
// empty stack and no debug report that the general way would give.
bool directTexts(const InstructionHandle* ih, const char* name, size_t n, int32_t value, const char* parms) {
  if (value <= 0 || value > 0x7FFF || static_cast<uint32_t>(value) == kBranch || static_cast<uint32_t>(value) == kLabel)
    return false;
  if (n == 0 || name[n - 1] == ';' || ih->stack->used != 0 || ih->stack->_stack_pos != 0) return false;
  const qel_trace_handler* h = ih->cs != nullptr ? ih->cs->trace_handler : nullptr;
  if (ih->cs == nullptr || (h != nullptr && (h->debug & (kDebugFlow | kDebugParms)) != 0)) return false;
  for (size_t k = 0; parms[k] != '\0'; ++k) {
    const auto code = static_cast<unsigned char>(parms[k]);
    if (k == kDirectParms) return false;
    if (code == QEL_CODE_INT_VARIABLE_ARRAY && parms[k + 1] == '\0') continue;
    if (code != QEL_CODE_STRING) return false;
  }
  return true;
}

// The pairs of an array that the text holds next, looked at without reading
// them: a count of at most kDirectPairs in decimal digits, then each pair a
// quoted text and a number, all read the one-pass way, their bytes fitting
// in room bytes. The count, or -1 when the array is none such.
int32_t peekPairs(qel::PlainPeek& peek, const InputStream* is, const InstructionHandle* ih, size_t room) {
  const char *b, *e;
  if (!peek.start(is, ih) || !peek.next(&b, &e) || e - b > 2) return -1;
  int32_t n = 0;
  for (const char* p = b; p < e; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
  }
  if (n > kDirectPairs) return -1;
  size_t need = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!peek.next(&b, &e) || *b != '\'') return -1;
    need += static_cast<size_t>(e - b) + 1;
    if (!peek.next(&b, &e) || !(isdigit(static_cast<unsigned char>(*b)) || *b == '-' || *b == '+')) return -1;
  }
  return need < room ? n : -1;
}

// Reads the parameters of such an instruction and writes it (unless a
// condition that is false skips it), the stack left as qel_stack_free leaves
// it. A text that is not a quoted literal (or does not fit), or an array that
// peekPairs refuses, hands the rest to the general reader, the name and the
// texts read so far stacked as it stacks them (kRead, or kFailed when it
// fails).
Direct encodeTexts(InputStream* is, InstructionHandle* ih, const char* name, size_t n, int32_t value,
                   const char* parms, int32_t version) {
  char room[kDirectRoom];
  // A text (its bytes in room), or a pair's number.
  struct Value {
    uint32_t at, len;
    qel::TextKey key;
    int32_t number;
  } values[kDirectParms + 2 * kDirectPairs];
  size_t used = 0, count = 0;
  int32_t pairs = -1;  // the array's, when there is one
  // The text of a quoted token [b, e), as literal reads it.
  auto text = [&](const char* b, const char* e) {
    const size_t len = e - b > 2 ? static_cast<size_t>(e - b) - 2 : 0;
    memcpy(room + used, b + 1, len);
    room[used + len] = '\0';
    values[count++] = Value{static_cast<uint32_t>(used), static_cast<uint32_t>(len), qel::textKey(b + 1, len), 0};
    used += len + 1;
  };
  auto handOver = [&](size_t k, bool fRead, qel_varstring* tok) {
    qel::stackText(ih, name, n, QEL_CODE_STRING, false);
    for (size_t j = 0; j < k; ++j) qel::stackText(ih, room + values[j].at, values[j].len, QEL_CODE_STRING, true);
    return qel::encodeParmsFrom(is, ih, static_cast<uint32_t>(value) & 0xFFFFu, parms, static_cast<int>(k), fRead, tok) < 0
               ? Direct::kFailed
               : Direct::kRead;
  };
  size_t k = 0;
  for (; parms[k] != '\0'; ++k) {
    const char *b, *e;
    if (static_cast<unsigned char>(parms[k]) == QEL_CODE_INT_VARIABLE_ARRAY) {
      qel::PlainPeek peek;
      pairs = peekPairs(peek, is, ih, kDirectRoom - used);
      if (pairs < 0) return handOver(k, false, nullptr);
      // Read as the look ahead found them.
      peek.take(is, ih);
      qel::encReport(ih, qel::kEncFiner, "qel_getArrayCounterVar", 5, 5204, "Array Counter is %d\n", pairs);
      for (int32_t i = 0; i < pairs; ++i) {
        peek.take(is, ih, &b, &e);
        text(b, e);
        peek.take(is, ih, &b, &e);
        values[count++].number = qel::numberOf(b, static_cast<size_t>(e - b));
      }
      continue;
    }
    if (!qel::takePlainToken(is, ih, &b, &e)) return handOver(k, false, nullptr);
    if (*b == '\'' && static_cast<size_t>(e - b) < kDirectRoom - used) {
      text(b, e);
      continue;
    }
    return handOver(k, true, qel::holdToken(ih, b, e));
  }
  if (ih->ifstate->used == 0 || qel_eval_ifstate(ih) != 0) {
    CompleteStream* cs = ih->cs;
    if (cs->write_header != 0) qel_encSubstreamHeader(cs);
    uint32_t start = qel::written(cs->os);
    qel::encWord(cs->os, 0);
    qel::encWord(cs->os, static_cast<int32_t>((static_cast<uint32_t>(value) << 16) + static_cast<uint32_t>(version)));
    const size_t texts = pairs < 0 ? count : count - 2 * static_cast<size_t>(pairs);
    qel::TextRefMemo& memo = qel::handleScratch(ih).refs;
    for (size_t i = 0; i < texts; ++i) qel::encKeyedString(cs, memo, room + values[i].at, values[i].key);
    if (pairs >= 0) {
      qel::encWord(cs->os, pairs);
      for (size_t i = texts; i < count; i += 2) {
        qel::encWord(cs->os, qel::keyedRef(cs, memo, room + values[i].at, values[i].key));
        qel::encWord(cs->os, values[i + 1].number);
      }
    }
    endInstruction(cs, start);
  }
  ih->add_to_stack = 0;
  return Direct::kWritten;
}

}  // namespace

extern "C" {

void qel_gen_inst(InstructionHandle* ih) {
  CompleteStream* cs = ih->cs;
  if (cs->write_header != 0) qel_encSubstreamHeader(cs);
  const char* name = static_cast<const char*>(qel_stack_getpos(ih, ih->stack->used));
  if (name == nullptr || ih->stack->used == 0) return;
  std::string copy = name;
  char* parms = nullptr;
  int32_t version = 1;
  int32_t value = qel::retrieveInstruction(ih, copy.data(), copy.size(), &parms, nullptr, &version);
  if (value == 0) return;
  writeInstruction(ih, copy.c_str(), value, parms, version);
}

int qel_encodeInstruction(InputStream* is, InstructionHandle* ih, qel_varstring* token) {
  ih->where.statement = ih->where.token;
  // A keyword is compared only with a token of its length and first letter.
  const char* v = token->value;
  size_t n = strlen(v);
  char first = static_cast<char>(v[0] | 0x20);
  if ((n == 8 && first == 'w' && isWord(token, "workitem")) || (n == 9 && first == 's' && isWord(token, "signature"))) {
    qel_NextToken(is, ih, QEL_CODE_STRING, 1);
    return 0;
  }
  if (n == 3 && first == 'e' && isWord(token, "end")) return 1;
  if (n == 18 && first == 'a' && isWord(token, "addglobalprocedure")) return 2;
  if (first == 'u' && strncasecmp(v, "usr.", 4) == 0) return assignment(is, ih, token);

  for (bool fFirst = true;; fFirst = false) {
    // A kept run repeats the instruction on the stack, whatever token was read last.
    const DictEntry* name = ih->add_to_stack == 1 && ih->stack->used > 0 ? &ih->stack->entries[0] : nullptr;
    // The lookup trims a final ';' from its copy of the name: a short name
    // is copied on the stack, a longer one to the heap. (The token is read
    // over by the parameters: its length holds the first time only.)
    const char* source = name != nullptr && name->string != nullptr ? static_cast<const char*>(name->string) : token->value;
    size_t length = fFirst && source == v ? n : strlen(source);
    char shortWord[64];
    std::string longWord;
    char* wordText = shortWord;
    if (length < sizeof shortWord) {
      memcpy(shortWord, source, length + 1);
    } else {
      longWord.assign(source, length);
      wordText = longWord.data();
    }
    char* parms = nullptr;
    char* comp = nullptr;
    int32_t version = 1;
    int32_t value = qel::retrieveInstruction(ih, wordText, length, &parms, &comp, &version);
    if (length > 0 && wordText[length - 1] == '\0') --length;  // the ';' cut
    if (value == 0) {
      qel::encReportAt(ih, qel::kEncSevere, "qel_encodeInstruction", 0, 0, "invalid instruction is %s (%x)",
                     token->value, 0u);
      return -1;
    }
    bool fParmsRead = false;
    if (ih->add_to_stack == 1) {
      ih->add_to_stack = 2;
    } else {
      if (ih->stack->used != 0) qel_test_stack(ih, ih->stack->used);
      ih->stack->used = 0;
      if (directTexts(ih, wordText, length, value, parms)) {
        switch (encodeTexts(is, ih, wordText, length, value, parms, version)) {
          case Direct::kWritten: return 0;
          case Direct::kFailed: return -1;
          case Direct::kRead: fParmsRead = true; break;
        }
      } else {
        qel::stackText(ih, wordText, length, QEL_CODE_STRING, false);
      }
    }
    if (!fParmsRead) {
      qel::encDebug(ih, kDebugParms, "qel_encodeInstruction", 6, 6008, "Parm-Prep %d, (%s), i type %x\n",
                    static_cast<int>(strlen(parms)), wordText, static_cast<unsigned>(value));
      if (ih->add_to_stack != 2 &&
          qel_encode_tvs_parms(is, ih, static_cast<uint32_t>(value) & 0xFFFFu, parms) < 0)
        return -1;
    }
    if (value > 0x7FFF) {
      bool always = value >= kFirstAlwaysSuper && value <= kLastAlwaysSuper;
      if (always || qel_eval_ifstate(ih) != 0) {
        if (qel_handle_superinstruction(ih, value, comp, is) == 0) return -1;
      }
    } else {
      // Every parameter up to the optional ones left out needs its entry: a
      // code read without one (a substream outside AddGlobalProcedure's own
      // statement, an unknown code) would write a short instruction.
      uint32_t required = 0;
      while (parms[required] != '\0' && (static_cast<unsigned char>(parms[required]) & kOptionalBit) == 0) ++required;
      if (ih->stack->used < required + 1) {
        qel::encReportAt(ih, qel::kEncSevere, "qel_encodeInstruction", 0, 0, "invalid instruction is %s (%x)",
                       wordText, static_cast<unsigned>(value));
        return -1;
      }
      if (qel_eval_ifstate(ih) != 0) {
        // The stack's name is the one just looked up, unless a second ';'
        // still ends it: qel_gen_inst would look up another name then.
        const char* stacked = static_cast<const char*>(ih->stack->entries[0].string);
        size_t n = stacked != nullptr ? strlen(stacked) : 0;
        if (n == 0 || stacked[n - 1] == ';') {
          qel_gen_inst(ih);
        } else {
          if (ih->cs->write_header != 0) qel_encSubstreamHeader(ih->cs);
          writeInstruction(ih, stacked, value, parms, version);
        }
      }
    }
    qel_stack_free(ih, 0);
    if (ih->add_to_stack == 0) return 0;
  }
}

InstructionHandle* qel_prepareEncoding(CompleteStream* cs, int uservar, const char* file) {
  InstructionHandle* ih = qel_createInstructionHandle(cs);
  const char* slash = file != nullptr ? strrchr(file, '/') : nullptr;
  if (slash != nullptr) {
    size_t n = static_cast<size_t>(slash - file) + 1;
    ih->globalPath = static_cast<char*>(qel::mallocOrDie(n + 1));
    memcpy(ih->globalPath, file, n);
    ih->globalPath[n] = '\0';
  }
  if (uservar != 0) {
    ih->usrPool = qel_hash_create(100, 1);
    ih->uservar = uservar;
  }
  return ih;
}

int qel_encodeBufferIH(InstructionHandle* ih, InputStream* is) {
  CompleteStream* main = ih->cs;
  CompleteStream* outer = nullptr;
  bool procOpen = false;
  int32_t rank = 0;
  char* procName = nullptr;
  int result = 0;
  // Inner streams and procedure names made in this run, released at its end
  // (a procedure opened inside another makes the enclosing one unreachable).
  std::vector<CompleteStream*> inners;
  std::vector<char*> names;
  ih->cs->procedure_name = "MAIN";
  qel_varstring* tok = qel_NextToken(is, ih, QEL_CODE_STRING, 0);
  if (isWord(tok, "workitem")) {
    qel_NextToken(is, ih, QEL_CODE_STRING, 1);
    tok = qel_NextToken(is, ih, QEL_CODE_STRING, 0);
  }
  for (;;) {
    if (tok == nullptr || tok->value[0] == '\0') {
      if (ih->token == nullptr) ih->token = qel_createVarString(4);
      ih->token->value[0] = '\0';
      ih->token = qel_addString2VarString(nullptr, ih->token, "END");
      tok = ih->token;
    }
    int r = qel_encodeInstruction(is, ih, tok);
    if (r < 0) {
      qel::encReportAt(ih, qel::kEncFinest, "qel_encodeBuffer", 6, 6027, "Invalid Instruction %s\n",
                     ih->token != nullptr ? ih->token->value : "NONE");
      result = 0;
      break;
    }
    if (r == 1) {
      if (strcasecmp(ih->cs->procedure_name, "MAIN") == 0) {
        qel::encDebug(ih, kDebugFlow, "qel_encodeBuffer", 6, 6028, "%s Procedure ended -- close dvs\n", "Main");
        qel::reportOpenBlocks(ih);
        // A branch to a label never defined leaves a vector the engine
        // refuses: the stream is closed (the label reported) but the
        // encoding fails.
        bool unresolved = qel::unresolvedBranches(ih->cs) != 0;
        closeStream(ih, ih->cs);
        result = unresolved ? 0 : 1;
        break;
      }
      qel::encDebug(ih, kDebugFlow, "qel_encodeBuffer", 6, 6028, "%s Procedure ended -- close dvs\n",
                    ih->cs->procedure_name);
      if (!procOpen) {
        qel::encPrintAt(ih, stdout, ih->where.statement, 0, 0, "No global procedure defined yet\n");
        qel::encDebug(ih, kDebugFlow, "qel_encodeBuffer", 6, 6029, "%s Procedure ended, but has never been defined\n",
                      ih->cs->procedure_name);
        result = 0;
        break;
      }
      CompleteStream* inner = ih->cs;
      if (qel::unresolvedBranches(inner) != 0) {
        closeStream(ih, inner);  // reports the labels
        ih->cs = outer;
        result = 0;
        break;
      }
      ih->cs = outer;
      if (qel_eval_ifstate(ih) != 0)
        _qel_gen_inst(outer, "AddGlobalProcedure", reinterpret_cast<intptr_t>(procName), intptr_t{rank},
                      reinterpret_cast<intptr_t>(inner));
      procName = nullptr;
      inners.erase(std::find(inners.begin(), inners.end(), inner));
      qel_deleteCStream(inner);
      procOpen = false;
    } else if (r == 2) {
      procOpen = true;
      outer = ih->cs;
      ih->cs = qel_new_instruction_stream(nullptr, outer->trace_handler);
      inners.push_back(ih->cs);
      qel_anyvar* name = qel_getStrVar(ih, is, qel_NextToken(is, ih, QEL_CODE_STRING, 0));
      char* text = name != nullptr ? qel_getString(ih, name) : nullptr;
      qel_deleteAnyVar(name);
      qel_int rk = text != nullptr ? qel_getIntVar(ih, is, qel_NextToken(is, ih, QEL_CODE_INT, 0)) : qel_int{0, 0};
      if (text == nullptr || rk.valid != 1) {
        qel_free(text);
        ih->cs = outer;
        qel::encReportAt(ih, qel::kEncFinest, "qel_encodeBuffer", 6, 6027, "Invalid Instruction %s\n",
                       ih->token != nullptr ? ih->token->value : "NONE");
        result = 0;
        procOpen = false;
        break;
      }
      names.push_back(text);
      procName = text;
      ih->cs->procedure_name = procName;
      rank = static_cast<int32_t>(rk.value);
    }
    tok = qel_NextToken(is, ih, QEL_CODE_STRING, 0);
  }
  for (CompleteStream* s : inners) qel_deleteCStream(s);
  for (char* n : names) qel_free(n);
  ih->cs = main;
  if (ih->uservar != 0 && ih->usrPool != nullptr) qel_hash_destroy(ih->usrPool, 1);
  ih->usrPool = nullptr;
  qel_deleteVarStringS(ih->token);
  ih->token = nullptr;
  qel_deleteInstructionHandle(ih);
  return result;
}

int qel_encodeBuffer(CompleteStream* cs, InputStream* is, int uservar, const char* file) {
  if (cs == nullptr || is == nullptr || is->eof == is->start) return 0;
  InstructionHandle* ih = qel_prepareEncoding(cs, uservar, file);
  if (ih == nullptr) return 0;
  return qel_encodeBufferIH(ih, is);
}

}  // extern "C"
