// Every saved record kind through the storage's media: one persistent class
// per store slot saves that slot's record, filled with distinct words, text
// and object references and variable parts of every element kind; the model
// is updated and committed twice, loaded into a fresh storage and restored,
// and every field, element and text must come back. It runs on the
// per-image files and on the single file, from a writer of this byte order
// and of the other one, with ASCII and with EBCDIC texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "persistent/QelPersistentConvention.h"
#include "persistent/QelPersistentMediaAccess.h"
#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStoreSlots.h"
#include "dvect/qeldvect.h"
#include "files.h"
#include "support/persistent_items.h"

namespace {

using QelPersistent::Handle;
using QelPersistent::Media;
using QelPersistent::Storage;
namespace R = QelPersistentRecord;

const uint32_t kSegmentSize = 4000;
// More than a leaf of an object map holds.
const int kObjectsPerSlot = 70;
const int kTextsPerSlot = 10;
// The object whose references are all saved as 0.
const int kNullObject = 1;

// ---------------------------------------------------------------------------
// What each record holds, word by word.
//
// One letter a word: u a value (u, n or f), t a text handle, s a word of a
// section head, and for an object handle the letter of the referenced slot:
// P configuration part, S structure source, G resource trigger, R agent
// role, X agent proxy, M resource timer.

int referencedSlot(char c) {
  switch (c) {
    case 'P': return QelPersistent::SLOT_CONFIG_PART;
    case 'S': return QelPersistent::SLOT_STRUCTURE_CONFIG_SOURCE;
    case 'G': return QelPersistent::SLOT_RESOURCE_TRIGGER;
    case 'R': return QelPersistent::SLOT_AGENT_ROLE;
    case 'X': return QelPersistent::SLOT_AGENT_PROXY;
    case 'M': return QelPersistent::SLOT_RESOURCE_TIMER;
    default: return -1;
  }
}

template <int SLOT>
struct Shape;

#define QEL_SHAPE(SLOT, KINDS, ...)                                              \
  template <>                                                                    \
  struct Shape<QelPersistent::SLOT> {                                            \
    static constexpr const char* kinds = KINDS;                                  \
    static constexpr auto sections() { return std::make_tuple(__VA_ARGS__); }    \
  }

// Shared word runs: a configuration object's head, a resource, a trigger
// correlation, an agent request.
#define CONFIG "Su"
#define RESOURCE CONFIG "tss"
#define CORRELATION "tutttutttssss"
#define REQUEST "ttuuuuutuuuuuuutss"
#define RESOURCE_SECTIONS &R::Resource::variablesSection
#define CORRELATION_SECTIONS \
  &R::TriggerCorrelation::operatorSection, &R::TriggerCorrelation::requiredTriggersSection

QEL_SHAPE(SLOT_TIME_REF, "ttuu");
QEL_SHAPE(SLOT_CONFIG_PART, "tu");
QEL_SHAPE(SLOT_STRUCTURE_CONFIG_SOURCE, "tuP");
QEL_SHAPE(SLOT_SCHEDULE_CONFIG_SOURCE, "tuP");
QEL_SHAPE(SLOT_STRUCTURE_PROCEDURE, CONFIG "tssssu", &R::PCodeProcedure::codeSection,
          &R::PCodeProcedure::dictionarySection);
QEL_SHAPE(SLOT_PROPAGATION_DESCRIPTOR, CONFIG "tutuuu");
QEL_SHAPE(SLOT_RESOURCE_MESSAGE, CONFIG "ttss", &R::ResourceMessage::classSection);
QEL_SHAPE(SLOT_STRUCTURE_HISTORY, "uuuuutss", &R::StructureHistory::recordsSection);
QEL_SHAPE(SLOT_VARIABLE_HISTORY_MAP, CONFIG "tss", &R::VariableHistoryMap::mapSection);
QEL_SHAPE(SLOT_RESOURCE_TRIGGER, CONFIG "tttt");
QEL_SHAPE(SLOT_RESOURCE_TRIGGER_CORRELATION, CONFIG CORRELATION "G", CORRELATION_SECTIONS);
QEL_SHAPE(SLOT_RELATIONSHIP_DEPENDENCY, CONFIG "uutuu");
QEL_SHAPE(SLOT_RELATIONSHIP_CONDITION, CONFIG CORRELATION "tut", CORRELATION_SECTIONS);
QEL_SHAPE(SLOT_AGENT_ROLE, CONFIG "tutuss", &R::AgentRole::requiredTriggersSection);
QEL_SHAPE(SLOT_AGENT_ORDER, CONFIG "uRuttssss", &R::AgentOrder::orderVarSection,
          &R::AgentOrder::resetVarSection);
QEL_SHAPE(SLOT_RESOURCE_INSTANCE, RESOURCE, RESOURCE_SECTIONS);
QEL_SHAPE(SLOT_BASIC_GROUP_INSTANCE, RESOURCE "u", RESOURCE_SECTIONS);
QEL_SHAPE(SLOT_MOVE_GROUP_INSTANCE, RESOURCE "uutt", RESOURCE_SECTIONS);
QEL_SHAPE(SLOT_SERVER_GROUP_INSTANCE, RESOURCE "uuttuuuu", RESOURCE_SECTIONS);
QEL_SHAPE(SLOT_AGENT_PROXY, RESOURCE "t", RESOURCE_SECTIONS);
QEL_SHAPE(SLOT_AGENT_PROXY_LINK_INSTANCE, "RtX");
QEL_SHAPE(SLOT_RELATIONSHIP_CLASS, CONFIG "tss", &R::RelationshipClass::mapSection);
QEL_SHAPE(SLOT_RELATIONSHIP_FORWARD_LINK, CONFIG "ttt");
QEL_SHAPE(SLOT_TRIGGER_EXPLICIT_LINK, CONFIG "tt");
QEL_SHAPE(SLOT_GROUP_MEMBER_POLICY, "tuutt");
QEL_SHAPE(SLOT_RESOURCE_TIMER, CONFIG "ttttttttu");
QEL_SHAPE(SLOT_TIMER_TIMEOUT, "Muuuutt");
QEL_SHAPE(SLOT_RESOURCE_REQUEST, REQUEST, &R::AgentRequest::variablesSection);
QEL_SHAPE(SLOT_GROUP_REQUEST, REQUEST "tu", &R::AgentRequest::variablesSection);
QEL_SHAPE(SLOT_VORLA_GROUP_INSTANCE, RESOURCE "u", RESOURCE_SECTIONS);
QEL_SHAPE(SLOT_STRUCTURE_EVENT, CONFIG "uuss", &R::StructureEvent::paramsSection);

#undef QEL_SHAPE
#undef CONFIG
#undef RESOURCE
#undef CORRELATION
#undef REQUEST
#undef RESOURCE_SECTIONS
#undef CORRELATION_SECTIONS

// The words of an element of a variable part; b is one byte of procedure
// code, which is no text: the load leaves it as the writer's words brought
// into this byte order, and it is never converted from EBCDIC.
template <class E>
struct ElemKinds;
template <>
struct ElemKinds<Handle> {
  static constexpr const char* kinds = "t";
};
template <>
struct ElemKinds<char> {
  static constexpr const char* kinds = "b";
};
template <>
struct ElemKinds<R::Resource::Variable> {
  static constexpr const char* kinds = "tut";
};
template <>
struct ElemKinds<R::AgentRequest::Variable> {
  static constexpr const char* kinds = "tut";
};
template <>
struct ElemKinds<R::TriggerCorrelation::Operator> {
  static constexpr const char* kinds = "uttutt";
};
template <>
struct ElemKinds<R::StructureHistory::Record> {
  static constexpr const char* kinds = "tt";
};
template <>
struct ElemKinds<R::VariableHistoryMap::MapElem> {
  static constexpr const char* kinds = "utu";
};
template <>
struct ElemKinds<R::RelationshipClass::MapElem> {
  static constexpr const char* kinds = "tuu";
};
template <>
struct ElemKinds<R::StructureEvent::Param> {
  static constexpr const char* kinds = "ut";
};

template <class E>
constexpr size_t wordsPerElem() {
  return std::char_traits<char>::length(ElemKinds<E>::kinds);
}

// The element type and block size of a section member.
template <class M>
struct SectionOf;
template <class E, int N, class C>
struct SectionOf<QelPersistentDescriptorSection<E, N> C::*> {
  typedef E Elem;
  typedef QelPersistentDescriptorSection<E, N> Section;
  static const int kPerBlock = N;
};

template <int SLOT>
constexpr bool shapeFitsRecord() {
  typedef typename QelPersistentSlotRecord<SLOT>::Record Rec;
  return std::char_traits<char>::length(Shape<SLOT>::kinds) * 4 == sizeof(Rec);
}

// ---------------------------------------------------------------------------
// The model.

class Node;

// One saved word: a value, or the object (text or record object) that a
// handle refers to, null for none.
struct Value {
  uint32_t u = 0;
  const Node* ref = nullptr;
};

// What the test knows of every persistent object of the model.
class Node {
 public:
  explicit Node(int nSlot) : slot(nSlot) {}
  virtual ~Node() = default;
  // The object's saved content, references by their targets' content.
  virtual std::string describe() const = 0;
  const int slot;
};

std::string describeRef(const Node* p) { return p != nullptr ? "{" + p->describe() + "}" : "-"; }

std::string hexWord(uint32_t u) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08x", u);
  return buf;
}

// The objects written and the objects restored, by slot.
typedef std::vector<std::unique_ptr<Node>> Objects;
Objects& written(int slot) {
  static Objects v[Storage::TOTAL_STORES];
  return v[slot];
}
Objects& restored(int slot) {
  static Objects v[Storage::TOTAL_STORES];
  return v[slot];
}

Node* locateText(Handle h);
Node* locateObject(int slot, Handle h);

// An interned text of one of the three dictionaries: saved through the text
// class's own saved form, restored through its restore constructor (which
// brings the characters into local form).
template <int SLOT>
class TextKind : public Node, public QelPersistentInstance<TextKind<SLOT>> {
 public:
  typedef R::ImmStrString PersistentDescriptor;
  struct Factory {
    static TextKind* restoreObject(const PersistentDescriptor* d) {
      TextKind* p = new TextKind(d);
      restored(SLOT).emplace_back(p);
      return p;
    }
    static void completeRestore(TextKind* p) { p->fCompleted = !QelPersistent::isDoingRestore(); }
    static inline void (*completeRestoreMethod)(TextKind*) = &completeRestore;
  };

  // text is what a reader must see; saved is what the writer holds.
  TextKind(const std::string& text, const std::string& saved)
      : Node(SLOT), iv_strText(text), iv_saved(saved.c_str()) {}
  explicit TextKind(const PersistentDescriptor* d)
      : Node(SLOT), fRestoring(QelPersistent::isDoingRestore()), iv_saved(d) {
    iv_strText.assign(iv_saved.getText().c_str(), iv_saved.getTextLength());
  }

  void setupPersistentDescriptor(PersistentDescriptor* d) const { iv_saved.setupPersistentDescriptor(d); }

  std::string describe() const override {
    std::string s = "T" + std::to_string(SLOT) + "'";
    for (unsigned char c : iv_strText) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        s += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        s += buf;
      }
    }
    return s + "'";
  }

  bool fRestoring = false;
  bool fCompleted = false;

 private:
  std::string iv_strText;
  QelImmStr::String iv_saved;
};

// The object of a record slot: its words in the order of the record, and the
// elements of each variable part, word by word.
template <int SLOT>
class Kind : public Node, public QelPersistentInstance<Kind<SLOT>> {
 public:
  typedef typename QelPersistentSlotRecord<SLOT>::Record PersistentDescriptor;
  static_assert(shapeFitsRecord<SLOT>(), "one letter for every word of the record");
  struct Factory {
    static Kind* restoreObject(const PersistentDescriptor* d) {
      Kind* p = new Kind(d);
      restored(SLOT).emplace_back(p);
      return p;
    }
    static constexpr void (*completeRestoreMethod)(Kind*) = nullptr;
  };

  static constexpr auto kSections = Shape<SLOT>::sections();
  static constexpr size_t kNumOfSections = std::tuple_size<decltype(kSections)>::value;

  Kind() : Node(SLOT) {}

  // Words of generation gen for object obj; references to the objects
  // written before, none for the null object.
  void fill(int obj, int gen, const std::vector<const Node*>& texts) {
    int n = 0;
    auto value = [&](char c) {
      Value v;
      const int k = n++;
      if (c == 'u' || c == 'b') {
        v.u = (0xA0u + static_cast<uint32_t>(gen)) << 24 | static_cast<uint32_t>(SLOT) << 16 |
              static_cast<uint32_t>(obj) << 8 | static_cast<uint32_t>(k & 0xFF);
        if (c == 'b') v.u = (v.u * 2654435761u) >> 24;  // every byte value in time
      } else if (obj != kNullObject) {
        if (c == 't') {
          v.ref = texts[static_cast<size_t>(SLOT * 7 + obj * 3 + k + gen) % texts.size()];
        } else {
          const Objects& targets = written(referencedSlot(c));
          v.ref = targets[static_cast<size_t>(obj + k + gen) % targets.size()].get();
        }
      }
      return v;
    };
    fields.clear();
    for (const char* p = Shape<SLOT>::kinds; *p != '\0'; ++p)
      if (*p != 's') fields.push_back(value(*p));
    sections.assign(kNumOfSections, {});
    forEachSection([&](auto pm, size_t j) {
      typedef SectionOf<decltype(pm)> S;
      // None, one, a block full, a block and one, two blocks and one.
      const int counts[] = {S::kPerBlock + 1, 0, 1, S::kPerBlock, 2 * S::kPerBlock + 1};
      const int nElems = counts[(static_cast<size_t>(obj + gen) + j) % 5];
      for (int e = 0; e < nElems; ++e)
        for (const char* p = ElemKinds<typename S::Elem>::kinds; *p != '\0'; ++p)
          sections[j].push_back(value(*p));
    });
    this->handlePersistentUpdate();
  }

  explicit Kind(const PersistentDescriptor* d) : Node(SLOT) {
    const char* kinds = Shape<SLOT>::kinds;
    for (size_t i = 0; kinds[i] != '\0'; ++i)
      if (kinds[i] != 's') fields.push_back(readWord(kinds[i], wordAt(d, i)));
    sections.assign(kNumOfSections, {});
    forEachSection([&](auto pm, size_t j) {
      typedef SectionOf<decltype(pm)> S;
      typedef typename S::Elem E;
      for (typename S::Section::RestoreCursor c(d->*pm); c.isValid(); c.setToNext()) {
        uint32_t w[wordsPerElem<E>()];
        elemToWords(*c.element(), w);
        for (size_t k = 0; k < wordsPerElem<E>(); ++k)
          sections[j].push_back(readWord(ElemKinds<E>::kinds[k], w[k]));
      }
    });
  }

  void setupPersistentDescriptor(PersistentDescriptor* d) {
    const char* kinds = Shape<SLOT>::kinds;
    size_t nField = 0;
    for (size_t i = 0; kinds[i] != '\0'; ++i) {
      if (kinds[i] == 's') continue;
      const uint32_t w = saveWord(fields[nField++]);
      std::memcpy(reinterpret_cast<char*>(d) + 4 * i, &w, 4);
    }
    forEachSection([&](auto pm, size_t j) {
      typedef SectionOf<decltype(pm)> S;
      typedef typename S::Elem E;
      typename S::Section& section = d->*pm;
      // The head lies where the letters say.
      const size_t nOffset = static_cast<size_t>(reinterpret_cast<char*>(&section) - reinterpret_cast<char*>(d));
      EXPECT_TRUE(kinds[nOffset / 4] == 's' && kinds[nOffset / 4 + 1] == 's') << SLOT << " at " << nOffset;
      typename S::Section::SetupCursor c(section);
      const std::vector<Value>& v = sections[j];
      for (size_t e = 0; e + wordsPerElem<E>() <= v.size(); e += wordsPerElem<E>()) {
        uint32_t w[wordsPerElem<E>()];
        for (size_t k = 0; k < wordsPerElem<E>(); ++k) w[k] = saveWord(v[e + k]);
        wordsToElem(w, *c.addElement());
      }
    });
  }

  std::string describe() const override {
    std::string s = "K" + std::to_string(SLOT) + ":";
    auto add = [&](const Value& v) { s += v.ref != nullptr ? describeRef(v.ref) : hexWord(v.u); };
    const char* kinds = Shape<SLOT>::kinds;
    size_t nField = 0;
    for (size_t i = 0; kinds[i] != '\0'; ++i) {
      if (kinds[i] == 's') continue;
      if (kinds[i] == 'u')
        s += hexWord(fields[nField].u);
      else
        s += describeRef(fields[nField].ref);
      ++nField;
      s += ",";
    }
    for (const std::vector<Value>& sec : sections) {
      s += "[";
      for (const Value& v : sec) {
        add(v);
        s += " ";
      }
      s += "]";
    }
    return s;
  }

  std::vector<Value> fields;
  std::vector<std::vector<Value>> sections;

 private:
  template <class F>
  static void forEachSection(F f) {
    forEachSection(f, std::make_index_sequence<kNumOfSections>());
  }
  template <class F, size_t... J>
  static void forEachSection([[maybe_unused]] F f, std::index_sequence<J...>) {
    (f(std::get<J>(kSections), J), ...);
  }

  static uint32_t wordAt(const PersistentDescriptor* d, size_t i) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(d) + 4 * i, 4);
    return w;
  }
  static uint32_t saveWord(const Value& v) {
    return v.ref != nullptr ? dynamic_cast<const QelPersistent::Object*>(v.ref)->getPersistentHandle() : v.u;
  }
  static Value readWord(char c, uint32_t w) {
    Value v;
    if (c == 'u' || c == 'b')
      v.u = w;
    else if (c == 't')
      v.ref = locateText(w);
    else
      v.ref = locateObject(referencedSlot(c), w);
    return v;
  }
  template <class E>
  static void elemToWords(const E& e, uint32_t* w) {
    if constexpr (std::is_same<E, char>::value)
      w[0] = static_cast<unsigned char>(e);
    else
      std::memcpy(w, &e, sizeof e);
  }
  template <class E>
  static void wordsToElem(const uint32_t* w, E& e) {
    if constexpr (std::is_same<E, char>::value)
      e = static_cast<char>(w[0]);
    else
      std::memcpy(&e, w, sizeof e);
    static_assert(std::is_same<E, char>::value || sizeof(E) == 4 * wordsPerElem<E>(),
                  "one letter for every word of the element");
  }
};

// The record slots, in slot order.
constexpr int kRecordSlots[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 34, 35};
constexpr int kTextSlots[] = {0, 1, 2};
static_assert(std::size(kRecordSlots) + std::size(kTextSlots) + 2 == Storage::TOTAL_STORES,
              "every slot but the two placeholders");

template <size_t... I>
void registerRecordSlots(std::index_sequence<I...>) {
  (QelPersistentStoreRegistration<Kind<kRecordSlots[I]>, kRecordSlots[I]>(), ...);
}
// Makes the test classes the classes of every slot (but the two
// placeholders) at every later storage construction. Run once static
// set-up is over, so they replace what it registered (the dictionaries'
// entries, the support header's item).
void registerAll() {
  QelPersistentStoreRegistration<TextKind<0>, QelPersistent::SLOT_ADMIN_DICTIONARY_ENTRY>();
  QelPersistentStoreRegistration<TextKind<1>, QelPersistent::SLOT_STRUCTURE_DICTIONARY_ENTRY>();
  QelPersistentStoreRegistration<TextKind<2>, QelPersistent::SLOT_SCHEDULE_DICTIONARY_ENTRY>();
  registerRecordSlots(std::make_index_sequence<std::size(kRecordSlots)>());
}

Node* locateText(Handle h) {
  if (Node* p = QelPersistent::locateRestored<TextKind<0>>(h)) return p;
  if (Node* p = QelPersistent::locateRestored<TextKind<1>>(h)) return p;
  return QelPersistent::locateRestored<TextKind<2>>(h);
}

template <size_t... I>
Node* locateObject(int slot, Handle h, std::index_sequence<I...>) {
  Node* p = nullptr;
  ((slot == kRecordSlots[I] ? (p = QelPersistent::locateRestored<Kind<kRecordSlots[I]>>(h)) : nullptr), ...);
  return p;
}
Node* locateObject(int slot, Handle h) {
  return locateObject(slot, h, std::make_index_sequence<std::size(kRecordSlots)>());
}

template <size_t... I>
void buildRecordObjects(std::index_sequence<I...>) {
  (
      [] {
        constexpr int S = kRecordSlots[I];
        for (int obj = 0; obj < kObjectsPerSlot; ++obj) written(S).emplace_back(new Kind<S>());
      }(),
      ...);
}
// Refills every record object with generation gen; with fHalf only the
// even ones.
template <size_t... I>
void fillRecordObjects(int gen, bool fHalf, const std::vector<const Node*>& texts,
                       std::index_sequence<I...>) {
  (
      [&] {
        constexpr int S = kRecordSlots[I];
        for (int obj = 0; obj < kObjectsPerSlot; ++obj)
          if (!fHalf || obj % 2 == 0) static_cast<Kind<S>&>(*written(S)[obj]).fill(obj, gen, texts);
      }(),
      ...);
}

// ---------------------------------------------------------------------------
// Texts and images.

std::string toEbcdic(const std::string& s) {
  std::string e(s);
  for (char& c : e) c = static_cast<char>(QelDataVector::cv_a2e[static_cast<unsigned char>(c)]);
  return e;
}

// The texts of a dictionary slot: distinct lengths around the 15 characters
// of a text block, one empty; the structure's has every byte value but 0.
std::vector<std::string> textsOf(int slot) {
  static const std::string filler =
      "The quick brown fox jumps over the lazy dog: 0123456789 (+-*/=<>) [a_b] {c|d} $%&#@!?;,.~^`'\"";
  std::vector<std::string> v;
  for (size_t len : {0, 1, 14, 15, 16, 29, 30, 31, 47}) {
    std::string s = std::string(1, static_cast<char>('a' + slot)) + filler;
    v.push_back(s.substr(0, len));
  }
  if (slot == QelPersistent::SLOT_STRUCTURE_DICTIONARY_ENTRY) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    v.push_back(all);
  } else {
    v.push_back(filler + filler);
  }
  return v;
}

using qel::testsupport::readBytes;
using qel::testsupport::writeFile;

// Characters in a saved image, where the writer keeps them in their own
// order: a text block of a segment (by the segment's key and location), or
// a range of the descriptor (key 0).
struct CharRange {
  Handle key;
  int32_t nLocation;
  size_t nOffset;
  size_t nSize;
};

// The descriptor's character fields: take-over mode and reserved bytes,
// system name, date and time of IPL, the four configuration texts.
const CharRange kDescriptorChars[] = {
    {0, 0, offsetof(Storage::Descriptor, chTakeoverMode), 4},
    {0, 0, offsetof(Storage::Descriptor, chSystemName), 8},
    {0, 0, offsetof(Storage::Descriptor, chDateAndTimeOfIPL), 8},
    {0, 0, offsetof(Storage::Descriptor, szConfigSet), 4 * 256}};

void unswap(std::vector<unsigned char>& bytes, size_t nOffset, size_t nSize) {
  ASSERT_LE(nOffset + nSize, bytes.size());
  Storage::translateWords(bytes.data() + nOffset, static_cast<unsigned>(nSize));
}

// Turns the media in dir into what a writer of the other byte order leaves:
// every word reversed, every character where it was.
void toOtherByteOrder(const std::string& dir, Media media, const std::vector<CharRange>& texts,
                      int32_t nDescriptorLocation) {
  std::vector<CharRange> ranges(std::begin(kDescriptorChars), std::end(kDescriptorChars));
  ranges.insert(ranges.end(), texts.begin(), texts.end());
  if (media == QelPersistent::MEDIA_FILE) {
    const std::string path = dir + "/" + Storage::kSingleFileName;
    std::vector<unsigned char> bytes = readBytes(path);
    ASSERT_FALSE(bytes.empty());
    Storage::translateWords(bytes.data(), static_cast<unsigned>(bytes.size()));
    // The commit record is the descriptor's head.
    for (const CharRange& r : kDescriptorChars)
      if (r.nOffset + r.nSize <= Storage::FileMediaAccess::kCommitRecordSize) unswap(bytes, r.nOffset, r.nSize);
    // Both slots of a location: the one not committed is not read.
    const size_t nSlot = std::max<size_t>(kSegmentSize, sizeof(Storage::Descriptor)) +
                         Storage::FileMediaAccess::kHeaderSize;
    for (const CharRange& r : ranges) {
      const int32_t nLocation = r.key == 0 ? nDescriptorLocation : r.nLocation;
      const size_t nFirst = 2 * static_cast<size_t>(nLocation < 0 ? -nLocation : nLocation);
      for (size_t nRecord : {nFirst, nFirst + 1}) {
        const size_t nAt = (nRecord - 1) * nSlot + Storage::FileMediaAccess::kHeaderSize + r.nOffset;
        if (nAt + r.nSize <= bytes.size()) unswap(bytes, nAt, r.nSize);
      }
    }
    writeFile(path, bytes);
    return;
  }
  Storage::FilesMediaAccess names(dir.c_str());
  std::map<std::string, std::vector<unsigned char>> files;
  for (const std::string& f : testitems::MediaDir::list(dir)) {
    files[f] = readBytes(dir + "/" + f);
    Storage::translateWords(files[f].data(), static_cast<unsigned>(files[f].size()));
  }
  for (const CharRange& r : ranges) {
    names.setImageId(r.key);
    auto it = files.find(names.getImageId());
    ASSERT_NE(it, files.end()) << names.getImageId();
    unswap(it->second, r.nOffset, r.nSize);
  }
  for (const auto& kv : files) writeFile(dir + "/" + kv.first, kv.second);
}

// The text blocks of a written text, in the writer's segments.
template <int SLOT>
void collectTextBlocks(Storage& storage, std::vector<CharRange>& ranges) {
  typedef R::ImmStrTextSection::Block Block;
  for (const auto& p : written(SLOT)) {
    const auto* t = static_cast<const TextKind<SLOT>*>(p.get());
    const auto* d = static_cast<const R::ImmStrString*>(
        storage.resolveAddress(t->getPersistentHandle(), sizeof(R::ImmStrString)));
    ASSERT_NE(d, nullptr);
    for (Handle h = d->textSection.firstBlock(); h != 0;) {
      Storage::Segment* pSegment = storage.locateSegment(h);
      const auto* b = static_cast<const Block*>(storage.resolveAddress(h, sizeof(Block)));
      ASSERT_TRUE(pSegment != nullptr && b != nullptr);
      ranges.push_back({pSegment->getAddress(), pSegment->location(),
                        h - pSegment->getAddress() - Storage::kSegmentHeaderSize, sizeof b->elem});
      h = b->pNext;
    }
  }
}

// The descriptions of the objects of a slot, sorted.
std::vector<std::string> describeAll(const Objects& objects) {
  std::vector<std::string> v;
  for (const auto& p : objects) v.push_back(p->describe());
  std::sort(v.begin(), v.end());
  return v;
}

void clearAll(Objects& (*of)(int)) {
  // Referring objects first: they are in the later slots.
  for (int slot = Storage::TOTAL_STORES - 1; slot >= 0; --slot) of(slot).clear();
}

// ---------------------------------------------------------------------------
// The round trip.

struct Writer {
  Media media;
  bool fOtherByteOrder;
  bool fEbcdic;
};

std::string nameOf(const Writer& w) {
  return std::string(w.media == QelPersistent::MEDIA_FILE ? "SingleFile" : "ImageFiles") +
         (w.fOtherByteOrder ? "OtherByteOrder" : "SameByteOrder") + (w.fEbcdic ? "Ebcdic" : "Ascii");
}
void PrintTo(const Writer& w, std::ostream* os) { *os << nameOf(w); }

class RecordsRoundTripTest : public ::testing::TestWithParam<Writer> {
 protected:
  void SetUp() override { registerAll(); }
  void TearDown() override {
    clearAll(&written);
    clearAll(&restored);
  }

  std::string saved(const std::string& s) const { return GetParam().fEbcdic ? toEbcdic(s) : s; }

  testitems::MediaDir dir;
};

TEST_P(RecordsRoundTripTest, EveryRecordKindComesBackWithEveryFieldAndText) {
  const Writer w = GetParam();
  std::vector<std::string> expected[Storage::TOTAL_STORES];
  std::vector<CharRange> textBlocks;
  int32_t nDescriptorLocation = 0;
  {
    Storage storage(w.media, kSegmentSize);
    storage.setMediaDirectory(dir.path.c_str());
    // A writer of the other character set says so in its descriptor.
    if (w.fEbcdic) storage.currentDescriptor().uCharEnc = Storage::kCharEncodingEbcdic;
    storage.saveConfigInfo(saved("SET.A1").c_str(), saved("level 7").c_str(), saved("V2.3-x").c_str(),
                           saved("/loc/here").c_str());
    std::vector<const Node*> texts;
    for (int slot : kTextSlots)
      for (const std::string& s : textsOf(slot)) {
        Node* p = slot == 0   ? static_cast<Node*>(new TextKind<0>(s, saved(s)))
                  : slot == 1 ? static_cast<Node*>(new TextKind<1>(s, saved(s)))
                              : static_cast<Node*>(new TextKind<2>(s, saved(s)));
        written(slot).emplace_back(p);
        texts.push_back(p);
      }
    ASSERT_EQ(texts.size(), 3u * kTextsPerSlot);
    constexpr auto all = std::make_index_sequence<std::size(kRecordSlots)>();
    buildRecordObjects(all);
    fillRecordObjects(0, false, texts, all);
    ASSERT_TRUE(testitems::commit(storage));
    // Half the objects change: their records are rewritten in place, their
    // variable parts grow or shrink.
    fillRecordObjects(1, true, texts, all);
    ASSERT_TRUE(testitems::commit(storage));
    for (int slot = 0; slot < Storage::TOTAL_STORES; ++slot) expected[slot] = describeAll(written(slot));
    for (int slot : kRecordSlots) ASSERT_EQ(expected[slot].size(), static_cast<size_t>(kObjectsPerSlot));
    collectTextBlocks<0>(storage, textBlocks);
    collectTextBlocks<1>(storage, textBlocks);
    collectTextBlocks<2>(storage, textBlocks);
    nDescriptorLocation = storage.getDescriptorLocation();
    storage.disableUpdates();  // the images stay
    clearAll(&written);
  }
  if (w.fOtherByteOrder) toOtherByteOrder(dir.path, w.media, textBlocks, nDescriptorLocation);

  // Round 0 restores what the writer left, as a restart does (the loaded
  // images go once the next commit no longer names them), and commits the
  // restored model onto the same media; round 1 restores that commit.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Storage storage(w.media, kSegmentSize);
    storage.setMediaDirectory(dir.path.c_str());
    testitems::Report report;
    IString set, level, version, location;
    ASSERT_TRUE(storage.initLoad(&report, set, level, version, location, nullptr, nullptr)) << report.details;
    EXPECT_STREQ(set.c_str(), "SET.A1");
    EXPECT_STREQ(level.c_str(), "level 7");
    EXPECT_STREQ(version.c_str(), "V2.3-x");
    EXPECT_STREQ(location.c_str(), "/loc/here");
    ASSERT_TRUE(storage.load(&report)) << report.details;
    storage.restore(1);
    for (int slot = 0; slot < Storage::TOTAL_STORES; ++slot)
      EXPECT_EQ(describeAll(restored(slot)), expected[slot]) << "slot " << slot;
    // Texts are built while the storage restores and completed after.
    auto checkTexts = [](const Objects& objects, auto* kind) {
      typedef std::remove_pointer_t<decltype(kind)> K;
      for (const auto& p : objects) {
        const K* t = static_cast<const K*>(p.get());
        EXPECT_TRUE(t->fRestoring && t->fCompleted) << t->describe();
      }
    };
    checkTexts(restored(0), static_cast<TextKind<0>*>(nullptr));
    checkTexts(restored(1), static_cast<TextKind<1>*>(nullptr));
    checkTexts(restored(2), static_cast<TextKind<2>*>(nullptr));
    if (round == 0) {
      // Every restored object is new: one update writes it all, in this
      // machine's byte order and character set.
      storage.saveConfigInfo(set.c_str(), level.c_str(), version.c_str(), location.c_str());
      ASSERT_TRUE(testitems::commit(storage));
      // The descriptor's head (the single file's commit record) says so.
      const std::vector<unsigned char> head = readBytes(
          dir.file(w.media == QelPersistent::MEDIA_FILE ? Storage::kSingleFileName : "RECOVERY\\A0000000"));
      ASSERT_GE(head.size(), 8u);
      uint32_t enc[2];
      std::memcpy(enc, head.data(), sizeof enc);
      EXPECT_EQ(enc[0], Storage::kWordEncoding);
      EXPECT_EQ(enc[1], Storage::kCharEncodingAscii);
    }
    storage.disableUpdates();
    clearAll(&restored);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, RecordsRoundTripTest,
    ::testing::Values(Writer{QelPersistent::MEDIA_FILES, false, false}, Writer{QelPersistent::MEDIA_FILES, true, false},
                      Writer{QelPersistent::MEDIA_FILES, false, true}, Writer{QelPersistent::MEDIA_FILES, true, true},
                      Writer{QelPersistent::MEDIA_FILE, false, false}, Writer{QelPersistent::MEDIA_FILE, true, false},
                      Writer{QelPersistent::MEDIA_FILE, false, true}, Writer{QelPersistent::MEDIA_FILE, true, true}),
    [](const ::testing::TestParamInfo<Writer>& i) { return nameOf(i.param); });

}  // namespace
