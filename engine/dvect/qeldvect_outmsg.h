// QelDataVector::OutMsg: a data vector that the engine writes (a response to
// a work item or configuration part, an event notification, a vector sent
// without a request), built table by table and externalized at the end in
// one pass into a buffer that the caller owns.
//
// A response is a set of tables keyed by table id. A table is made from a
// descriptor (a query of the work item or a built-in descriptor) and filled
// row by row; every text in it is held as an index into the response's own
// dictionary, which gives each distinct handle an index in the order of
// first use (from 1; 0 is no text). Sizes are kept up to date as tables,
// rows, blocks and dictionary entries are added, so sizing a response walks
// only its tables.
//
// Externalizing writes the prefix, a header (the request's, updated, or a
// fresh one), the tables in ascending table id taken as a signed number (so
// the built-in tables, whose ids have bit 31 set, come first) and the
// dictionary last, in the requester's byte order and character set, and sets
// the check word so that the XOR of all words is 0.
//
// Nothing here throws for bad data: columns a table lacks are skipped, and
// unsupported columns are reported as warnings to the interpreter context.
// Tables, columns and dictionary entries come from class pools of the
// request partition, so an out message lives and dies with its work item
// while a request allocator is installed.
//
// Layering: tables are filled for a p-code execution context and the
// procedure dump reads procedures (pcode/); a table written while a global
// procedure runs asks the structure (structure/QelStructure.h). These are the
// output message's only calls up.
#pragma once

#include <regex.h>
#include <stddef.h>

#include <vector>

#include "containers/QelBTreeKeySet.h"
#include "memory/QelClassPool.h"
#include "containers/QelImmStr.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelList.h"
#include "memory/QelPart.h"
#include "memory/QelPoolPtrKeySet.h"
#include "memory/QelPoolPtrSet.h"
#include "containers/QelThrdDictionary.h"
#include "dvect/qeldvect.h"
#include "dvect/qeldvect_inpmsg.h"

namespace QelDataVector {

// The columns a query scope offers: nF fixed ids, then nB block ids, and the
// block column by which a fixed column may be qualified (0: none).
struct TableScopeColumns {
  unsigned int uNumOfFixedColumns;
  unsigned int uNumOfBlockColumns;
  unsigned int uQualifiedColumnId;
  unsigned int uArrayOfColumnIds[24];
};

// The catalogue of query scopes, indexed by TableScopeId.
extern const TableScopeColumns cv_tableScopeColumns[ts_TOTAL_];

class OutMsg {
 public:
  class Table;
  class Sink;

  // The response dictionary: one entry per distinct handle, indexes from 1 in
  // the order of first use. Texts given as characters are interned in the
  // dictionary's own string table, which keeps each text's index in the
  // handle's usage counter (the table does not track usage): its handles
  // are bare and must not be held through QelImmStr.
  class Dictionary {
   public:
    // One entry; holds a use of its handle while it exists when the handle's
    // dictionary tracks usage. An entry of an untracked handle never touches
    // the handle again, so such a handle may go before the entry.
    class Entry : public QelThrdClassPool<QelPart::Request, Entry, 512>::Element {
     public:
      Entry(QelImmStr::Handle* hText, unsigned int uIndex);
      ~Entry();
      Entry(const Entry&) = delete;
      Entry& operator=(const Entry&) = delete;

      QelImmStr::Handle* iv_hText;
      unsigned int iv_uIndex;
      bool iv_fHoldsUse;  // a use of iv_hText is held
    };

    // Entries by handle (compared by identity).
    struct EntryCollKeyOps {
      typedef QelImmStr::Handle* Key;
      typedef Entry* Elem;
      static const Key& getKey(const Elem& e) { return e->iv_hText; }
      static int compare(const Key& key, const Elem& e) { return qelCompareKeys(key, e->iv_hText); }
    };

    // The bytes of an empty dictionary sub-vector before rounding: head,
    // count, entry 0 and its NUL.
    static constexpr unsigned int uEmptySize = 21;

    Dictionary();
    // Deletes every entry, then the string table.
    ~Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    // The index of handle (0 for none), entered when new. A handle of a
    // dictionary that does not track usage must live until the out message
    // is externalized.
    unsigned int getEntryIndex(QelImmStr::Handle* handle);
    // The index of text (0 for none), interned in the string table and
    // entered when new; *pHandle (when given) receives the handle under
    // which the table keeps the text (null for none).
    unsigned int getEntryIndex(const char* text, QelImmStr::Handle** pHandle);
    // The index of handle, entered now with the next index: for many handles
    // each entered once, of a dictionary that tracks no usage, in rising
    // issue order. These are kept in a run of their own, never searched; a
    // handle that is null, tracked or not above the run's last is entered as
    // getEntryIndex enters it. handle must not be entered yet, and is not
    // given to getEntryIndex after.
    unsigned int appendEntry(QelImmStr::Handle* handle);
    // The index of a text held by no dictionary, entered now with the next
    // index into the same run, sorted by issue's number as a handle of that
    // number would be. Its n bytes at text must stay until the out message
    // is externalized; it is never searched.
    unsigned int appendText(const char* text, unsigned int n, const QelIssueNumber& issue);
    // Room for n more appendEntry or appendText calls that enter a text of
    // their own.
    void reserveAppends(size_t n) { iv_appended.reserve(iv_appended.size() + n); }
    // Number of entries, entry 0 not counted.
    unsigned int numberOfEntries() const {
      return iv_collOfEntries.numberOfElements() + static_cast<unsigned int>(iv_appended.size());
    }
    // Bytes of the dictionary sub-vector, rounded up to a multiple of 4.
    unsigned int getExternalizedSize() const { return (iv_uExternalizedSize + 3u) & ~3u; }
    // Writes the sub-vector at buffer (getExternalizedSize bytes, 4-byte
    // aligned), its words swapped when fTranslateWords, its text area in
    // EBCDIC when fTranslateChars.
    void externalize(void* buffer, int fTranslateWords, int fTranslateChars);
    // The same sub-vector in host order and ASCII, handed to sink piece by
    // piece.
    bool externalizeTo(Sink& sink);

   private:
    friend class ::QelStaticSetup;  // lists the collection's size classes

    typedef QelThrdPoolPtrKeySet<EntryCollKeyOps, QelPart::Request, 512, 256, 128, 64> EntryColl;

    QelThrdDictionary<QelPart::Request> iv_stringTable;
    EntryColl iv_collOfEntries;
    // The entries of appendEntry and appendText, in issue order: each
    // one's text and the issue number it sorts by.
    struct Appended {
      const char* pText;
      unsigned int uLength;
      unsigned int uIndex;
      uint64_t uIssue;
    };
    void append(const Appended& a);
    std::vector<Appended> iv_appended;
    // Left on the last entry added; lookups search from a copy.
    QelBTreeKeySet<EntryCollKeyOps>::Cursor iv_cursorForEntries;
    unsigned int iv_uExternalizedSize;
    // The tag under which this dictionary holds the memo of recent handles
    // (0: it does not); in the tail padding, no larger object.
    unsigned int iv_uMemoTag;

    // Takes the memo of recent handles when no other dictionary holds it.
    void takeMemo();
    // Calls f(text, length, index) for every entry in issue order, the run
    // merged among the others; stops at the first f that returns false.
    template <class F>
    bool forEachEntry(F f) const;
  };

  // Built-in descriptors (data-vector layout, no qualifiers, no filters).
  static const unsigned int cv_retCodeTableDescriptorData[];
  static const unsigned int cv_dumpTableDescriptorData[];
  static const TableDescriptor* retCodeTableDescriptor() {
    return reinterpret_cast<const TableDescriptor*>(cv_retCodeTableDescriptorData);
  }
  static const TableDescriptor* dumpTableDescriptor() {
    return reinterpret_cast<const TableDescriptor*>(cv_dumpTableDescriptorData);
  }

  // An empty out message answering pInpMsg (or none) on pRequestPart; the
  // request header (host order, ASCII) or none; written in the other byte
  // order when fTranslateWords, with EBCDIC texts when fTranslateChars.
  OutMsg(InpMsg* pInpMsg, QelPart::Request* pRequestPart, QelImmStr::Dictionary* pStructureDictionary,
         Header* pInpHeader, int fTranslateWords, int fTranslateChars);
  // Destroys every table, then the dictionary and its entries.
  ~OutMsg();
  OutMsg(const OutMsg&) = delete;
  OutMsg& operator=(const OutMsg&) = delete;

  // A table set up from pDesc (with the interpreter context, or none, for
  // warnings; fQuery for a query's filters), replacing and destroying an
  // earlier table of the same id. If set-up throws, nothing changes.
  Table* addTable(const TableDescriptor* pDesc, void* pContext, int fQuery);
  // The table with that id, or null.
  Table* locateTable(unsigned int uId);
  // The return-code or dump table, added (without context) when missing.
  Table* locateOrAddRetCodeTable();
  Table* locateOrAddDumpTable();
  // Takes pTable out (called by its destructor); another table of the same
  // id stays.
  void removeTable(Table* pTable);

  // The response-dictionary index of a handle or a text (0 for none).
  unsigned int getDictionaryEntryIndex(QelImmStr::Handle* handle) { return iv_dictionary.getEntryIndex(handle); }
  unsigned int getDictionaryEntryIndex(const char* text, QelImmStr::Handle** pHandle) {
    return iv_dictionary.getEntryIndex(text, pHandle);
  }
  // A handle entered with the next index (see Dictionary::appendEntry).
  unsigned int appendDictionaryEntry(QelImmStr::Handle* handle) { return iv_dictionary.appendEntry(handle); }
  // A text of no dictionary entered with the next index (see
  // Dictionary::appendText).
  unsigned int appendDictionaryText(const char* text, unsigned int n, const QelIssueNumber& issue) {
    return iv_dictionary.appendText(text, n, issue);
  }
  void reserveDictionaryAppends(size_t n) { iv_dictionary.reserveAppends(n); }

  // Adds a procedure to the dump list unless it is there already.
  void addProcedureForDump(InpMsg::Procedure* pProcedure);
  // When the list is not empty: lets each listed p-code procedure, in list
  // order, write its dump into the dump table with the input message's
  // context, and takes every procedure off the list.
  void makeDump();
  // The procedures waiting for their dump, and their number.
  const QelListFor<OutMsg, InpMsg::Procedure>& proceduresForDump() const { return iv_collOfProceduresForDump; }
  unsigned int numberOfProceduresForDump() const { return iv_collOfProceduresForDump.numberOfElements(); }

  // Bytes of the externalized vector; uClusterIdIndex is the dictionary
  // index of the cluster's name for an event notification, else 0.
  unsigned int getExternalizedSize(unsigned int uClusterIdIndex);
  // Writes the vector into buffer (getExternalizedSize bytes, 4-byte
  // aligned) with the return code and reason in its header.
  void externalize(void* buffer, unsigned int uRetCode, unsigned int uRetCodeReason, unsigned int uClusterIdIndex);

  // Where externalizeTo writes: the bytes in order, then patch overwrites
  // bytes already written (the check word, known only at the end). Each
  // returns false when it fails.
  class Sink {
   public:
    virtual bool write(const void* pData, size_t uBytes) = 0;
    virtual bool patch(size_t uOffset, const void* pData, size_t uBytes) = 0;

   protected:
    ~Sink() = default;
  };
  // The vector externalize writes, handed to sink piece by piece: the
  // tables' rows and the dictionary's texts go from where they are kept,
  // never through one buffer of the whole vector (a vector in the other
  // byte order or in EBCDIC still goes through one). False when the sink
  // failed.
  bool externalizeTo(Sink& sink, unsigned int uRetCode, unsigned int uRetCodeReason, unsigned int uClusterIdIndex);

  QelPart::Request* getRequestPart() const { return iv_pRequestPart; }
  QelImmStr::Dictionary* getStructureDictionary() const { return iv_pStructureDictionary; }
  // The response dictionary (for inspection).
  const Dictionary& getDictionary() const { return iv_dictionary; }
  // Number of tables.
  unsigned int numberOfTables() const { return iv_collOfTables.numberOfElements(); }

 private:
  // Writes the prefix and the header (check word 0) at bytes; returns the
  // header's length.
  unsigned int writeHead(unsigned char* bytes, unsigned int size, unsigned int uRetCode, unsigned int uRetCodeReason,
                         unsigned int uClusterIdIndex);
  friend class ::QelStaticSetup;  // lists the collection's size classes

  // Tables by id, taken as a signed number.
  struct TableCollKeyOps {
    typedef unsigned int Key;
    typedef Table* Elem;
    static const Key& getKey(const Elem& t);
    static int compare(const Key& key, const Elem& t);
  };
  typedef QelThrdPoolPtrKeySet<TableCollKeyOps, QelPart::Request, 64, 8, 8, 4> TableColl;
  typedef QelListFor<OutMsg, InpMsg::Procedure> ProcedureList;

  // Whether t is written as the events table of a notification.
  static bool isEventTable(const Table* t, unsigned int uClusterIdIndex);

  InpMsg* iv_pInpMsg;                 // answered, or null; not owned
  QelPart::Request* iv_pRequestPart;  // where everything held lives
  Header* iv_pInpHeader;              // request header or null; not owned
  Dictionary iv_dictionary;
  TableColl iv_collOfTables;          // owns its tables
  QelImmStr::Dictionary* iv_pStructureDictionary;
  int iv_fTranslateWords;
  int iv_fTranslateChars;
  ProcedureList iv_collOfProceduresForDump;  // owns nothing
};

// One table of an out message. Rows hold the fixed values in the order of
// the descriptor; a row's blocks, added to the last row only, hold the block
// values. All fixed values of a row are set before its first block: after
// it, values go to the block columns. A qualified table (a fixed column with
// a qualifier) has no block columns. Rows and blocks start zeroed, so a
// value never set is 0. Values go only to the last row and its last block.
class OutMsg::Table : public QelThrdClassPool<QelPart::Request, OutMsg::Table, 64>::Element {
 public:
  class FixedColumn;
  class BlockColumn;

  // Fixed columns by (column id, qualifier handle), then by word position,
  // so that a column listed twice stays a column of its own.
  struct FixedColumnKey {
    unsigned int iv_uColumnId;
    QelImmStr::Handle* iv_hQualifier;
    unsigned int iv_uIndex;
  };
  struct FixedColumnCollKeyOps {
    typedef FixedColumnKey Key;
    typedef FixedColumn* Elem;
    static const Key& getKey(const Elem& c);
    static int compare(const Key& key, const Elem& c);
  };
  // Block columns by column id, then by word position.
  struct BlockColumnKey {
    unsigned int iv_uId;
    unsigned int iv_uIndex;
  };
  struct BlockColumnCollKeyOps {
    typedef BlockColumnKey Key;
    typedef BlockColumn* Elem;
    static const Key& getKey(const Elem& c);
    static int compare(const Key& key, const Elem& c);
  };

  typedef QelThrdPoolPtrSet<QelImmStr::Handle*, QelPart::Request, 64, 8, 16, 4> QualifierColl;
  typedef QualifierColl::Cursor QualifierCursor;

  // An empty table of pOutMsg; setup gives it its shape.
  explicit Table(OutMsg* pOutMsg);
  // Frees rows, blocks, columns and filters and takes the table out of its
  // out message.
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Shapes the table after pDesc: id, scope, fixed columns with their
  // qualifiers, block columns (ignored, with a warning to pContext, in a
  // qualified table) and, for a query (fQuery) whose descriptor says so, the
  // row filters. Throws an IString when a filter does not compile.
  void setup(const TableDescriptor* pDesc, void* pContext, int fQuery);
  // Warns pContext about each column the scope does not offer; the columns
  // stay (they are never filled).
  void checkColumns(TableScopeId scope, void* pContext);

  // Appends a zeroed row and makes it current.
  void addRow();
  // Appends a zeroed block to the current row and makes it current; sets the
  // block column uColumnId to handle when given. Nothing without block
  // columns or without a row.
  void addBlock(unsigned int uColumnId, QelImmStr::Handle* handle);
  // The same as n calls of addBlock(0, nullptr), each followed by
  // setData(uColumnId, nullptr, puValues[k]), with the column found once.
  void addBlocks(unsigned int uColumnId, const unsigned int* puValues, size_t n);
  // Whether a block added now would take a value of block column uColumnId
  // (the table has a row and that column).
  bool takesBlockValue(unsigned int uColumnId) {
    return numberOfBlockColumns() != 0 && iv_puFixedData != nullptr && locateBlockColumn(uColumnId) != nullptr;
  }

  // Stores a value into the current row's fixed column (uColumnId, and the
  // qualifier in a qualified table) or, after the row's first block, into
  // the current block's column uColumnId. 0, no text and columns the table
  // lacks are skipped. A handle is stored as its dictionary index in a text
  // column; a number in a text column must be a dictionary index already.
  void setData(unsigned int uColumnId, QelImmStr::Handle* hQualifier, unsigned int uValue);
  void setData(unsigned int uColumnId, QelImmStr::Handle* hQualifier, const char* szText);
  void setData(unsigned int uColumnId, QelImmStr::Handle* hQualifier, QelImmStr::Handle* hValue);
  void setData(unsigned int uColumnId, QelImmStr::Handle* hQualifier, int nValue) {
    setData(uColumnId, hQualifier, static_cast<unsigned int>(nValue));
  }
  // Stores one value into a row or block word.
  void setArrayData(unsigned int uColumnId, unsigned int* puWord, unsigned int uValue);
  void setArrayData(unsigned int uColumnId, unsigned int* puWord, const char* szText);

  // Whether a fixed column is qualified.
  int isQualified() const { return iv_collOfQualifiers.numberOfElements() != 0; }
  // The cursor over the distinct qualifier handles.
  QualifierCursor& qualifyCursor() { return iv_cursorForQualifiers; }
  // The compiled row filters of a query and their number.
  regex_t* getRegExFiltersArray() const { return iv_pRegExFiltersArray; }
  unsigned int getRegExFiltersArraySize() const { return iv_uRegExFiltersArraySize; }

  unsigned int getScopeId() const { return iv_uScopeId; }
  unsigned int getId() const { return iv_uId; }
  OutMsg* getOutMsg() const { return iv_pOutMsg; }
  // Bytes of the table's sub-vector so far (events head not counted).
  unsigned int getExternalizedSize() const { return iv_uExternalizedSize; }
  unsigned int numberOfFixedColumns() const { return iv_collOfFixedColumns.numberOfElements(); }
  unsigned int numberOfBlockColumns() const { return iv_collOfBlockColumns.numberOfElements(); }

  // Writes the sub-vector at out in host order: as an event table carrying
  // uClusterIdIndex when it is not 0. Returns the word behind it.
  unsigned int* externalize(unsigned int* out, unsigned int uClusterIdIndex) const;
  // The same sub-vector handed to sink: its head, then the rows' chunks.
  bool externalizeTo(Sink& sink, unsigned int uClusterIdIndex) const;
  // Writes the sub-vector's head (up to its rows) at out; returns the word
  // behind it.
  unsigned int* writeHead(unsigned int* out, unsigned int uClusterIdIndex) const;

 private:
  friend class OutMsg;
  friend class ::QelStaticSetup;  // lists the collections' size classes

  // The rows and blocks of a table, kept as they are written: each row's
  // fixed values, then (with block columns) its block count, then its
  // blocks' values. A block is always added to the last row and values go
  // only to the last row or block, so the stream only ever grows at its end
  // and writing it is a copy of its chunks. Chunks hold at least 256 rows
  // with one block each; words start zeroed.
  class DataStream {
   public:
    DataStream() = default;
    ~DataStream();
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;
    // Chunks of at least uChunkWords words from now on.
    void setChunkWords(size_t uChunkWords) { iv_uChunkWords = uChunkWords; }
    // uWords contiguous zeroed words behind those taken so far.
    unsigned int* allocWords(size_t uWords) {
      if (uWords > iv_uFree) newChunk(uWords);
      unsigned int* p = iv_pNext;
      iv_pNext += uWords;
      iv_uFree -= uWords;
      return p;
    }
    // Copies the words taken, in order, to out; returns the word behind them.
    unsigned int* copyTo(unsigned int* out) const;
    // Hands the words taken to sink, a chunk at a time.
    bool writeTo(Sink& sink) const;

   private:
    // A chunk: its link and the words used, padded, then its words.
    struct Chunk {
      Chunk* pNext;
      size_t uUsed;
      unsigned int* words() { return reinterpret_cast<unsigned int*>(reinterpret_cast<unsigned char*>(this) + uHead); }
    };
    static constexpr size_t uHead = (sizeof(Chunk) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                    alignof(std::max_align_t);
    void newChunk(size_t uWords);

    size_t iv_uChunkWords = 256;
    Chunk* iv_pFirstChunk = nullptr;
    Chunk* iv_pLastChunk = nullptr;
    unsigned int* iv_pNext = nullptr;  // next free word of the last chunk
    size_t iv_uFree = 0;               // free words of the last chunk
  };

  typedef QelThrdPoolPtrKeySet<FixedColumnCollKeyOps, QelPart::Request, 64, 16, 16, 4> FixedColumnColl;
  typedef QelThrdPoolPtrKeySet<BlockColumnCollKeyOps, QelPart::Request, 64, 16, 16, 4> BlockColumnColl;

  // The fixed (block) column for a value, or null.
  FixedColumn* locateFixedColumn(unsigned int uColumnId, QelImmStr::Handle* hQualifier);
  BlockColumn* locateBlockColumn(unsigned int uColumnId);
  // The word that a value of uColumnId goes to now, or null.
  unsigned int* locateWord(unsigned int uColumnId, QelImmStr::Handle* hQualifier);
  void cleanupRegExFilters();
  void cleanupColumns();

  unsigned int iv_uId;
  OutMsg* iv_pOutMsg;
  unsigned int iv_uScopeId;
  unsigned int* iv_puFixedData;  // current (last) row, or null
  unsigned int* iv_puBlockData;  // current block of the current row, or null
  DataStream iv_dataStream;      // rows and blocks in written order
  unsigned int iv_uNumOfRows;
  QualifierColl iv_collOfQualifiers;
  unsigned int iv_uExternalizedSize;
  FixedColumnColl iv_collOfFixedColumns;  // owns its columns
  BlockColumnColl iv_collOfBlockColumns;  // owns its columns
  QualifierCursor iv_cursorForQualifiers;
  QelBTreeKeySet<FixedColumnCollKeyOps>::Cursor iv_cursorForFixedColumns;
  QelBTreeKeySet<BlockColumnCollKeyOps>::Cursor iv_cursorForBlockColumns;
  regex_t* iv_pRegExFiltersArray;
  unsigned int iv_uRegExFiltersArraySize;
  // Whether the block-column cursor stands on the first column of the id
  // located last, as locateBlockColumn left it.
  bool iv_fBlockColumnLocated = false;
};

// A fixed column: its key, its word position in a row (from 2) and the
// dictionary index of its qualifier's text (0 without qualifier).
class OutMsg::Table::FixedColumn
    : public QelThrdClassPool<QelPart::Request, OutMsg::Table::FixedColumn, 128>::Element {
 public:
  FixedColumn(unsigned int uColumnId, QelImmStr::Handle* hQualifier, unsigned int uQualDictEntry,
              unsigned int uIndex)
      : iv_key{uColumnId, hQualifier, uIndex}, iv_uIndex(uIndex), iv_uQualDictEntry(uQualDictEntry) {}

  FixedColumnKey iv_key;
  unsigned int iv_uIndex;
  unsigned int iv_uQualDictEntry;
};

// A block column: its id and its word position in a block (from 1).
class OutMsg::Table::BlockColumn
    : public QelThrdClassPool<QelPart::Request, OutMsg::Table::BlockColumn, 128>::Element {
 public:
  BlockColumn(unsigned int uId, unsigned int uIndex) : iv_key{uId, uIndex}, iv_uId(uId), iv_uIndex(uIndex) {}

  BlockColumnKey iv_key;
  unsigned int iv_uId;
  unsigned int iv_uIndex;
};

inline const OutMsg::TableCollKeyOps::Key& OutMsg::TableCollKeyOps::getKey(const Elem& t) { return t->iv_uId; }
inline int OutMsg::TableCollKeyOps::compare(const Key& key, const Elem& t) {
  return qelCompareKeys(static_cast<int>(key), static_cast<int>(t->iv_uId));
}

inline const OutMsg::Table::FixedColumnCollKeyOps::Key& OutMsg::Table::FixedColumnCollKeyOps::getKey(const Elem& c) {
  return c->iv_key;
}
inline int OutMsg::Table::FixedColumnCollKeyOps::compare(const Key& key, const Elem& c) {
  if (int r = qelCompareKeys(key.iv_uColumnId, c->iv_key.iv_uColumnId)) return r;
  if (int r = qelCompareKeys(key.iv_hQualifier, c->iv_key.iv_hQualifier)) return r;
  return qelCompareKeys(key.iv_uIndex, c->iv_key.iv_uIndex);
}
inline const OutMsg::Table::BlockColumnCollKeyOps::Key& OutMsg::Table::BlockColumnCollKeyOps::getKey(const Elem& c) {
  return c->iv_key;
}
inline int OutMsg::Table::BlockColumnCollKeyOps::compare(const Key& key, const Elem& c) {
  if (int r = qelCompareKeys(key.iv_uId, c->iv_key.iv_uId)) return r;
  return qelCompareKeys(key.iv_uIndex, c->iv_key.iv_uIndex);
}

}  // namespace QelDataVector
