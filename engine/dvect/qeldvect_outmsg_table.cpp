// The tables of an out message: set-up from a descriptor, the column check
// against the scope catalogue, rows, blocks and values.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "base/HEX.h"
#include "base/QelRegEx.h"
#include "structure/QelStructure.h"
#include "dvect/qeldvect_outmsg.h"

#include <vector>
#include "pcode/qelpcode_context.h"

namespace QelDataVector {

namespace {

// Reports a warning to the interpreter context, when there is one.
void warn(void* pContext, RetCodeReason reason, const IString& text) {
  // Without a context the warning is dropped, and setup and checkColumns carry on just the same.
  if (pContext == nullptr) return;
  static_cast<QelPCode::Interpreter::Context*>(pContext)->setRetCode(rcWarning, reason, text, nullptr, nullptr, 0, 0,
                                                                       nullptr);
}

// Whether id is one of the count ids at ids.
bool listed(const unsigned int* ids, unsigned int count, unsigned int id) {
  for (unsigned int i = 0; i < count; ++i)
    if (ids[i] == id) return true;
  return false;
}

// The text of a descriptor's text operand: a raw 0 (a built-in descriptor)
// or a resolved null operand is no text.
const char* operandText(const String& operand) {
  if (operand.getEntryIndex() == 0) return nullptr;
  return operand.getText();
}

}  // namespace

// ---------------------------------------------------------------------------
// Row and block memory.

OutMsg::Table::DataStream::~DataStream() {
  // The link is read before the chunk is freed, since it lies inside the chunk itself.
  while (iv_pFirstChunk != nullptr) {
    Chunk* next = iv_pFirstChunk->pNext;
    free(iv_pFirstChunk);
    iv_pFirstChunk = next;
  }
}

// Links a fresh chunk at the end of the list and points the stream at its first word. Earlier
// chunks are never moved or resized, so pointers to rows and blocks already handed out stay valid.
void OutMsg::Table::DataStream::newChunk(size_t uWords) {
  // The words left in the last chunk stay unused: a row or block never spans
  // two chunks.
  if (iv_pLastChunk != nullptr) iv_pLastChunk->uUsed = static_cast<size_t>(iv_pNext - iv_pLastChunk->words());
  // A request larger than the usual size gets a chunk of its own size: with 256 chunk words, a row
  // of 300 words gets 300 and one of 10 gets 256.
  size_t capacity = uWords > iv_uChunkWords ? uWords : iv_uChunkWords;
  // The words must start as zero: values that are never set are written out as they stand, and the
  // block count of a new row is incremented from zero.
  Chunk* chunk = static_cast<Chunk*>(calloc(1, uHead + 4 * capacity));
  if (chunk == nullptr) throw std::bad_alloc();
  if (iv_pLastChunk == nullptr)
    iv_pFirstChunk = chunk;
  else
    iv_pLastChunk->pNext = chunk;
  iv_pLastChunk = chunk;
  iv_pNext = chunk->words();
  iv_uFree = capacity;
}

// Copies the used words of all chunks one behind the other and returns the position after them.
// With no chunk yet, out comes back unchanged.
unsigned int* OutMsg::Table::DataStream::copyTo(unsigned int* out) const {
  for (Chunk* chunk = iv_pFirstChunk; chunk != nullptr; chunk = chunk->pNext) {
    // The last chunk's uUsed is filled in only when the next chunk is made, so its fill is taken
    // from iv_pNext instead.
    size_t used = chunk == iv_pLastChunk ? static_cast<size_t>(iv_pNext - chunk->words()) : chunk->uUsed;
    memcpy(out, chunk->words(), 4 * used);
    out += used;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Set-up and destruction.

OutMsg::Table::Table(OutMsg* pOutMsg)
    : iv_uId(0),
      iv_pOutMsg(pOutMsg),
      iv_uScopeId(0),
      iv_puFixedData(nullptr),
      iv_puBlockData(nullptr),
      iv_uNumOfRows(0),
      iv_uExternalizedSize(0),
      iv_cursorForQualifiers(iv_collOfQualifiers),
      iv_cursorForFixedColumns(iv_collOfFixedColumns),
      iv_cursorForBlockColumns(iv_collOfBlockColumns),
      iv_pRegExFiltersArray(nullptr),
      iv_uRegExFiltersArraySize(0) {}

OutMsg::Table::~Table() {
  cleanupRegExFilters();
  cleanupColumns();
  iv_collOfQualifiers.removeAll();
  if (iv_pOutMsg != nullptr) iv_pOutMsg->removeTable(this);
}

// The table owns its column objects, and the sets hold just pointers to them. Each pointer is
// therefore fetched before its element is removed, and the column is deleted after that.
void OutMsg::Table::cleanupColumns() {
  // The loops below move the block cursor and delete what it pointed to, so locateBlockColumn must
  // no longer trust it.
  iv_fBlockColumnLocated = false;
  while (iv_cursorForFixedColumns.setToFirst()) {
    FixedColumn* column = iv_cursorForFixedColumns.element();
    iv_collOfFixedColumns.removeAt(iv_cursorForFixedColumns);
    delete column;
  }
  while (iv_cursorForBlockColumns.setToFirst()) {
    BlockColumn* column = iv_cursorForBlockColumns.element();
    iv_collOfBlockColumns.removeAt(iv_cursorForBlockColumns);
    delete column;
  }
}

// Releases the filters compiled so far and then the array. The members are reset, so a further
// call, as from the destructor after a failed setup, finds nothing to do.
void OutMsg::Table::cleanupRegExFilters() {
  for (unsigned int i = 0; i < iv_uRegExFiltersArraySize; ++i) regfree(&iv_pRegExFiltersArray[i]);
  free(iv_pRegExFiltersArray);
  iv_pRegExFiltersArray = nullptr;
  iv_uRegExFiltersArraySize = 0;
}

// Fills the table from a descriptor: fixed columns and their qualifiers first, then block columns,
// then filters for a query, and last the sizes that depend on the column counts. It expects column
// sets that are still empty, because positions count from the start of the descriptor.
void OutMsg::Table::setup(const TableDescriptor* pDesc, void* pContext, int fQuery) {
  iv_fBlockColumnLocated = false;
  iv_uId = pDesc->uTableId;
  iv_uScopeId = pDesc->uScopeId;

  QelImmStr::Dictionary* structure = iv_pOutMsg->getStructureDictionary();
  int fGlobal = QelStructure::isRunningGlobalProcedure();
  const TableDescriptor::ArrayOfFixedColumns& fixed = pDesc->fixedColumns;
  for (unsigned int i = 0; i < fixed.uNumOfColumns; ++i) {
    const TableDescriptor::ArrayOfFixedColumns::Column& c = fixed.columns()[i];
    QelImmStr::Handle* qualifier = nullptr;
    unsigned int qualDictEntry = 0;
    const char* text = operandText(c.strQualifier);
    if (text != nullptr) {
      // A global procedure's texts carry their interned handles; other texts
      // are looked up in the structure dictionary, where they may be absent.
      if (fGlobal) qualifier = InpMsg::handleOf(&c.strQualifier);
      if (qualifier != nullptr) {
        // The handle serves as the key inside the table, while the index is what writeHead puts
        // out for the column. The two are kept side by side in FixedColumn.
        qualDictEntry = iv_pOutMsg->getDictionaryEntryIndex(qualifier);
      } else {
        if (structure != nullptr) qualifier = structure->locateHandle(text);
        QelImmStr::Handle* own = nullptr;
        qualDictEntry = iv_pOutMsg->getDictionaryEntryIndex(text, &own);
        // The structure dictionary's handle is preferred as the key, and the out message's own
        // handle stands in when there is none. Lookups compare handles, not texts, so callers must
        // pass the same handle to reach the column.
        if (qualifier == nullptr) qualifier = own;
      }
    }
    // Positions start at 2, which leaves 0 free as a search key below them all. The third column
    // (i = 2) gets position 4 and its value lies in word 4 - 2 = 2 of the row.
    FixedColumn* column = new FixedColumn(c.uColumnId, qualifier, qualDictEntry, i + 2);
    // The position is part of the key, so a column listed twice with the same qualifier still gets
    // two entries and two words in each row.
    iv_collOfFixedColumns.locate(column, iv_cursorForFixedColumns);
    iv_collOfFixedColumns.addAt(column, iv_cursorForFixedColumns);
    if (qualifier != nullptr && !iv_collOfQualifiers.locateElementWithKey(qualifier, iv_cursorForQualifiers))
      iv_collOfQualifiers.addAt(qualifier, iv_cursorForQualifiers);
  }

  const TableDescriptor::ArrayOfBlockColumns* block = pDesc->blockColumns();
  // This can be asked only after the loop above has collected the qualifiers. A qualified table
  // ignores its block columns and gets a warning for them.
  if (isQualified()) {
    if (block->uNumOfColumns != 0)
      warn(pContext, rsnQualifiedTableWithBlockColumns,
           IString("TABLE-") + HEX(iv_uId, 1) + ":" + HEX(iv_uScopeId, 1));
  } else {
    for (unsigned int b = 0; b < block->uNumOfColumns; ++b) {
      // Block positions start at 1: in the written head word 0 holds the column count, so position
      // 1 is the word behind it. In a block's data the same column is word 0.
      BlockColumn* column = new BlockColumn(block->columns()[b].uColumnId, b + 1);
      iv_collOfBlockColumns.locate(column, iv_cursorForBlockColumns);
      iv_collOfBlockColumns.addAt(column, iv_cursorForBlockColumns);
    }
  }

  // Here the descriptor's row count word also carries the flag that filters follow.
  if (fQuery && (pDesc->uNumOfRows & TableDescriptor::uFiltersFollow) != 0) {
    // Behind all block columns of the descriptor, also those ignored.
    const ArrayOfStrings* filters = reinterpret_cast<const ArrayOfStrings*>(block->columns() + block->uNumOfColumns);
    unsigned int count = filters->count();
    if (count != 0) {
      iv_pRegExFiltersArray = static_cast<regex_t*>(calloc(count, sizeof(regex_t)));
      if (iv_pRegExFiltersArray == nullptr) throw std::bad_alloc();
      for (unsigned int f = 0; f < count; ++f) {
        const char* pattern = operandText((*filters)[f]);
        // A filter without text still takes its slot, so the array keeps the order and count of
        // the descriptor's filters.
        if (pattern == nullptr) pattern = "";
        if (QelRegEx::compile(&iv_pRegExFiltersArray[f], pattern, REG_EXTENDED | REG_NOSUB) != 0) {
          IString error = IString("INVALID TABLE FILTER: ") + pattern;
          // The size counts just the filters compiled before this one. If the third fails (f = 2),
          // the first two are released and the failed slot is not passed to regfree.
          cleanupRegExFilters();
          throw error;
        }
        iv_uRegExFiltersArraySize = f + 1;
      }
    }
  }

  unsigned int nF = numberOfFixedColumns();
  unsigned int nB = numberOfBlockColumns();
  // Room for 256 rows with one block each, plus 256 words. Three fixed and two block columns give
  // 256 * (3 + 1 + 2) + 256 = 1792 words.
  iv_dataStream.setChunkWords(256 * (size_t{nF} + (nB != 0 ? 1 + size_t{nB} : 0)) + 256);
  // The head's size in bytes, to which addRow and addBlock add. Three fixed and two block columns
  // give 32 + 4 * 8 = 64, the 16 words writeHead fills without a cluster id.
  iv_uExternalizedSize = 32 + 4 * (2 * nF + nB);
}

// ---------------------------------------------------------------------------
// Column check.

void OutMsg::Table::checkColumns(TableScopeId scope, void* pContext) {
  // The scope indexes the catalogue, so one outside it is left unchecked. For the others the check
  // merely warns; no column is removed.
  if (scope >= ts_TOTAL_) return;
  const TableScopeColumns& s = cv_tableScopeColumns[scope];
  const unsigned int* fixedIds = s.uArrayOfColumnIds;
  // One array holds both lists, the block ids directly behind the fixed ids.
  const unsigned int* blockIds = s.uArrayOfColumnIds + s.uNumOfFixedColumns;
  unsigned int q = s.uQualifiedColumnId;

  QelBTreeKeySet<FixedColumnCollKeyOps>::Cursor fc(iv_collOfFixedColumns);
  for (bool f = fc.setToFirst(); f; f = fc.setToNext()) {
    const FixedColumn* column = fc.element();
    unsigned int id = column->iv_key.iv_uColumnId;
    bool qualified = column->iv_key.iv_hQualifier != nullptr;
    bool inFixed = listed(fixedIds, s.uNumOfFixedColumns, id);
    // In a scope with a qualified column id, block columns may also be asked for as fixed columns,
    // each with a qualifier. The qualified column itself may not carry one.
    bool inBlock = q != 0 && listed(blockIds, s.uNumOfBlockColumns, id);
    RetCodeReason reason;
    if (inFixed) {
      if (!qualified) continue;
      reason = rsnQualifierIsNotSupported;
    } else if (inBlock) {
      if (!qualified)
        reason = rsnColumnIsNotSupported;
      else if (id == q)
        reason = rsnQualifierIsNotSupported;
      else
        continue;
    } else {
      reason = rsnColumnIsNotSupported;
    }
    warn(pContext, reason, IString("FIXEDCOLUMN( ") + HEX(id, 0) + " )");
  }

  QelBTreeKeySet<BlockColumnCollKeyOps>::Cursor bc(iv_collOfBlockColumns);
  for (bool f = bc.setToFirst(); f; f = bc.setToNext()) {
    unsigned int id = bc.element()->iv_uId;
    if (!listed(blockIds, s.uNumOfBlockColumns, id))
      warn(pContext, rsnColumnIsNotSupported, IString("BLOCKCOLUMN( ") + HEX(id, 0) + " )");
  }
}

// ---------------------------------------------------------------------------
// Rows, blocks and values.

void OutMsg::Table::addRow() {
  unsigned int nF = numberOfFixedColumns();
  bool fBlocks = numberOfBlockColumns() != 0;
  // The fixed values, then the block count when there are block columns.
  iv_puFixedData = iv_dataStream.allocWords(nF + (fBlocks ? 1 : 0));
  // Until a block is added, locateWord looks for values among the fixed columns of this row.
  iv_puBlockData = nullptr;
  ++iv_uNumOfRows;
  iv_uExternalizedSize += 4 * nF + (fBlocks ? 4 : 0);
}

void OutMsg::Table::addBlock(unsigned int uColumnId, QelImmStr::Handle* handle) {
  unsigned int nB = numberOfBlockColumns();
  if (nB == 0 || iv_puFixedData == nullptr) return;
  // Blocks go to the last row only, so they follow it in the stream.
  iv_puBlockData = iv_dataStream.allocWords(nB);
  // The count lies in the word behind the fixed values: with three fixed columns, word 3 of the
  // row.
  ++iv_puFixedData[numberOfFixedColumns()];
  iv_uExternalizedSize += 4 * nB;
  // The new block is already current, so the value lands in it and not in the row's fixed part.
  if (handle != nullptr) setData(uColumnId, nullptr, handle);
}

void OutMsg::Table::addBlocks(unsigned int uColumnId, const unsigned int* puValues, size_t n) {
  const unsigned int nB = numberOfBlockColumns();
  if (nB == 0 || iv_puFixedData == nullptr || n == 0) return;
  // Looked up once for all values. If the column is unknown, the blocks are still added and
  // counted, with zeros in them.
  const BlockColumn* column = locateBlockColumn(uColumnId);
  // Each value as setArrayData would store it; the dictionary does not
  // change meanwhile.
  const unsigned int uLimit =
      isTextColumn(uColumnId) ? iv_pOutMsg->getDictionary().numberOfEntries() : ~0u;
  // The reference outlives new chunks, as these leave the row where it is.
  unsigned int& ruBlocks = iv_puFixedData[numberOfFixedColumns()];
  for (size_t k = 0; k < n; ++k) {
    iv_puBlockData = iv_dataStream.allocWords(nB);
    ++ruBlocks;
    iv_uExternalizedSize += 4 * nB;
    const unsigned int uValue = puValues[k];
    if (column != nullptr && uValue != 0 && uValue <= uLimit) iv_puBlockData[column->iv_uIndex - 1] = uValue;
  }
}

OutMsg::Table::FixedColumn* OutMsg::Table::locateFixedColumn(unsigned int uColumnId, QelImmStr::Handle* hQualifier) {
  // The first column of the key: positions start at 2.
  FixedColumnKey key{uColumnId, hQualifier, 0};
  // The search yields the next greater key, which may belong to another column, hence the
  // comparison below.
  if (!iv_collOfFixedColumns.locateElementWithGreaterKey(key, iv_cursorForFixedColumns)) return nullptr;
  FixedColumn* column = iv_cursorForFixedColumns.element();
  if (column->iv_key.iv_uColumnId != uColumnId || column->iv_key.iv_hQualifier != hQualifier) return nullptr;
  return column;
}

OutMsg::Table::BlockColumn* OutMsg::Table::locateBlockColumn(unsigned int uColumnId) {
  // Block after block, values go to the same columns: the column located
  // last, or the one after it (the first, after the last), is found without
  // a search. Either is the first column of its id (a column listed twice
  // stays one of its own), the one after as the one before has another id.
  if (iv_fBlockColumnLocated) {
    if (iv_cursorForBlockColumns.element()->iv_uId == uColumnId) return iv_cursorForBlockColumns.element();
    QelBTreeKeySet<BlockColumnCollKeyOps>::Cursor next = iv_cursorForBlockColumns;
    // With a single block column the step wraps round to that same column.
    if ((next.setToNext() || next.setToFirst()) && next.element()->iv_uId == uColumnId) {
      iv_cursorForBlockColumns = next;
      return next.element();
    }
  }
  // The search may leave the cursor on a column with another id or on none, so the flag returns
  // only after a match.
  iv_fBlockColumnLocated = false;
  BlockColumnKey key{uColumnId, 0};
  if (!iv_collOfBlockColumns.locateElementWithGreaterKey(key, iv_cursorForBlockColumns)) return nullptr;
  BlockColumn* column = iv_cursorForBlockColumns.element();
  if (column->iv_uId != uColumnId) return nullptr;
  iv_fBlockColumnLocated = true;
  return column;
}

// Finds the word for a column in the current block or, before the row's first block, in the row
// itself. Once a block exists, ids are sought among the block columns until the next addRow. Null
// means no row or no such column, and the setters then do nothing.
unsigned int* OutMsg::Table::locateWord(unsigned int uColumnId, QelImmStr::Handle* hQualifier) {
  if (iv_puFixedData == nullptr) return nullptr;
  if (iv_puBlockData == nullptr) {
    // In a table without qualifiers the caller's qualifier is disregarded.
    FixedColumn* column = locateFixedColumn(uColumnId, isQualified() ? hQualifier : nullptr);
    return column != nullptr ? iv_puFixedData + (column->iv_uIndex - 2) : nullptr;
  }
  BlockColumn* column = locateBlockColumn(uColumnId);
  return column != nullptr ? iv_puBlockData + (column->iv_uIndex - 1) : nullptr;
}

void OutMsg::Table::setData(unsigned int uColumnId, QelImmStr::Handle* hQualifier, unsigned int uValue) {
  if (uValue == 0) return;
  if (unsigned int* word = locateWord(uColumnId, hQualifier)) setArrayData(uColumnId, word, uValue);
}

void OutMsg::Table::setData(unsigned int uColumnId, QelImmStr::Handle* hQualifier, const char* szText) {
  if (szText == nullptr) return;
  // The word is located first, so a text that has no column adds no dictionary entry.
  if (unsigned int* word = locateWord(uColumnId, hQualifier)) setArrayData(uColumnId, word, szText);
}

void OutMsg::Table::setData(unsigned int uColumnId, QelImmStr::Handle* hQualifier, QelImmStr::Handle* hValue) {
  if (hValue == nullptr) return;
  // A handle is a text: in a number column it has no 32-bit form.
  if (!isTextColumn(uColumnId)) return;
  if (unsigned int* word = locateWord(uColumnId, hQualifier)) *word = iv_pOutMsg->getDictionaryEntryIndex(hValue);
}

void OutMsg::Table::setArrayData(unsigned int uColumnId, unsigned int* puWord, unsigned int uValue) {
  // In a text column a number is a dictionary index; one that names no
  // entry would make the vector unreadable.
  if (isTextColumn(uColumnId) && uValue > iv_pOutMsg->getDictionary().numberOfEntries()) return;
  *puWord = uValue;
}

void OutMsg::Table::setArrayData(unsigned int uColumnId, unsigned int* puWord, const char* szText) {
  *puWord = iv_pOutMsg->getDictionaryEntryIndex(szText, nullptr);
}

// ---------------------------------------------------------------------------
// Writing.

bool OutMsg::Table::DataStream::writeTo(Sink& sink) const {
  for (Chunk* chunk = iv_pFirstChunk; chunk != nullptr; chunk = chunk->pNext) {
    size_t used = chunk == iv_pLastChunk ? static_cast<size_t>(iv_pNext - chunk->words()) : chunk->uUsed;
    if (used != 0 && !sink.write(chunk->words(), 4 * used)) return false;
  }
  return true;
}

bool OutMsg::Table::externalizeTo(Sink& sink, unsigned int uClusterIdIndex) const {
  // The head: the sub-vector's words, the descriptor with its columns and
  // the block columns.
  const size_t uHeadWords = (uClusterIdIndex != 0 ? 4 : 2) + 5 + 2 * numberOfFixedColumns() + 1 + numberOfBlockColumns();
  std::vector<unsigned int> head(uHeadWords);
  writeHead(head.data(), uClusterIdIndex);
  // The rows follow only if the head was written.
  return sink.write(head.data(), 4 * head.size()) && iv_dataStream.writeTo(sink);
}

// The buffer must hold iv_uExternalizedSize bytes, and 8 more when a cluster id is given.
unsigned int* OutMsg::Table::externalize(unsigned int* out, unsigned int uClusterIdIndex) const {
  return iv_dataStream.copyTo(writeHead(out, uClusterIdIndex));
}

unsigned int* OutMsg::Table::writeHead(unsigned int* out, unsigned int uClusterIdIndex) const {
  unsigned int nF = numberOfFixedColumns();
  unsigned int nB = numberOfBlockColumns();
  if (uClusterIdIndex != 0) {
    out[0] = iv_uExternalizedSize + 8;
    out[1] = svEventTable;
    out[2] = uClusterIdIndex;
    out[3] = 0;
    out += 4;
  } else {
    out[0] = iv_uExternalizedSize;
    out[1] = svTable;
    out += 2;
  }
  unsigned int* desc = out;
  desc[0] = 24 + 8 * nF + 4 * nB;
  desc[1] = iv_uId;
  desc[2] = iv_uScopeId;
  desc[4] = nF;
  QelBTreeKeySet<FixedColumnCollKeyOps>::Cursor fc(iv_collOfFixedColumns);
  for (bool f = fc.setToFirst(); f; f = fc.setToNext()) {
    const FixedColumn* column = fc.element();
    // The set runs in key order, and the position puts each column back where the descriptor had
    // it.
    unsigned int* slot = desc + 5 + 2 * (column->iv_uIndex - 2);
    slot[0] = column->iv_key.iv_uColumnId;
    slot[1] = column->iv_uQualDictEntry;
  }
  unsigned int* blocks = desc + 5 + 2 * nF;
  blocks[0] = nB;
  QelBTreeKeySet<BlockColumnCollKeyOps>::Cursor bc(iv_collOfBlockColumns);
  for (bool f = bc.setToFirst(); f; f = bc.setToNext()) blocks[bc.element()->iv_uIndex] = bc.element()->iv_uId;
  desc[3] = iv_uNumOfRows;
  return blocks + 1 + nB;
}

}  // namespace QelDataVector
