// Persistent classes that follow the convention: interned texts, parts,
// sources and resources saved as their records, carried through an image in
// memory in both byte orders and restored with every reference resolved by
// its saved handle, in store order.
#include "persistent/QelPersistentConvention.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "persistent/QelPersistentRecords.h"
#include "persistent/QelPersistentStoreSlots.h"

namespace {

using QelPersistent::Handle;
using QelPersistent::Storage;
using QelPersistent::handleOf;
using QelPersistent::locateRestored;
namespace R = QelPersistentRecord;

// The objects that restores hand over, by class.
template <class T>
std::vector<std::unique_ptr<T>>& owned() {
  // Each T has its own list. An object in it lives until the list is cleared, which freeModel()
  // does for the four classes kept this way.
  static std::vector<std::unique_ptr<T>> v;
  return v;
}
template <class T>
T* adopt(T* p) {
  // Runs after the constructor of the new object has finished. When a restore constructor throws,
  // the list is therefore left unchanged.
  owned<T>().emplace_back(p);
  return p;
}

// An interned text: one entry per text, gone when its last user lets go.
class Text : public QelPersistentInstance<Text> {
 public:
  typedef R::ImmStrString PersistentDescriptor;
  struct Factory {
    // The entry of the saved text, used once more until completion.
    static Text* restoreObject(const PersistentDescriptor* d) { return intern(readText(d)); }
    // Gives back the use that restoreObject() took. A text acquired by a restored object stays;
    // one that nobody acquired drops to 0 and deletes itself.
    static void completeRestore(Text* t) { t->release(); }
    static void (*completeRestoreMethod)(Text*);
  };

  static std::map<std::string, Text*>& dictionary() {
    static std::map<std::string, Text*> m;
    return m;
  }
  // Returns the entry with one use added for the caller, who owes one release(). A new entry needs
  // no increment because usage starts at 1.
  static Text* intern(const std::string& s) {
    auto it = dictionary().find(s);
    if (it != dictionary().end()) {
      ++it->second->usage;
      return it->second;
    }
    Text* t = new Text(s);
    dictionary()[s] = t;
    return t;
  }
  // The restored entry saved under h, used once more; null for none.
  static Text* acquireHandle(Handle h) {
    // The restore counterpart of intern(). The text must have been restored already, which the
    // slot order provides: texts are in slot 1, their users here in 4, 5 and 18. A null result can
    // go to the static release() like any other.
    Text* t = locateRestored<Text>(h);
    if (t != nullptr) ++t->usage;
    return t;
  }
  static void release(Text* t) {
    if (t != nullptr) t->release();
  }
  void release() {
    if (--usage > 0) return;
    // The entry must leave the dictionary while text still exists, since text is the key. After
    // the delete no member may be touched.
    dictionary().erase(text);
    delete this;
  }

  void setupPersistentDescriptor(PersistentDescriptor* d) {
    const char nul = 0;
    // The length excludes a terminator; readText() uses it as an upper limit.
    d->uTextLength = static_cast<uint32_t>(text.size());
    d->textSection.setup(text.data(), static_cast<unsigned>(text.size()), &nul);
  }

  // Constant because it is also the dictionary key: a changed text would no longer find its own
  // entry in release().
  const std::string text;
  unsigned usage = 1;

 private:
  // Private, so that intern() is the way to a new Text and no entry exists outside the dictionary.
  explicit Text(std::string s) : text(std::move(s)) {}

  static std::string readText(const PersistentDescriptor* d) {
    std::string s;
    for (R::ImmStrTextSection::RestoreCursor c(d->textSection); c.isValid();
         c.setToNextBlock()) {
      // In an image of the other byte order the characters are not swapped along with the words,
      // as toOtherByteOrder() shows. Each block is therefore translated before its characters are
      // read.
      c.translateBlock();
      // A full block has no terminator inside its 16 characters, hence the bound. A text of 20
      // characters is collected as 16 and then 4.
      s.append(c.element(), strnlen(c.element(), 16));
    }
    // Cuts anything beyond the saved length; a shorter result is kept as it is.
    if (s.size() > d->uTextLength) s.resize(d->uTextLength);
    return s;
  }
};
void (*Text::Factory::completeRestoreMethod)(Text*) = &Text::Factory::completeRestore;

// Gives a null text a visible form, so that find() and the comparisons need no null check of their
// own.
std::string textOf(const Text* t) { return t != nullptr ? t->text : "(null)"; }

class Part : public QelPersistentInstance<Part> {
 public:
  typedef R::ConfigPart PersistentDescriptor;
  struct Factory {
    static Part* restoreObject(const PersistentDescriptor* d) { return adopt(new Part(d)); }
    static constexpr void (*completeRestoreMethod)(Part*) = nullptr;
  };
  Part(const std::string& name, uint32_t uType) : id(Text::intern(name)), type(uType) {}
  // Both id and fRestoring are set before the body runs, so a failure below happens with a use of
  // the text already taken.
  explicit Part(const PersistentDescriptor* d)
      : id(Text::acquireHandle(d->hId)), type(d->uType), fRestoring(QelPersistent::isDoingRestore()) {
    if (type == kFailsToRestore) {
      // A constructor that throws gets no destructor call, so the use from acquireHandle() is
      // given back by hand. Otherwise the name would stay in the dictionary with a user that does
      // not exist.
      Text::release(id);
      throw std::runtime_error("part");
    }
  }
  static const uint32_t kFailsToRestore = 0xBAD;
  ~Part() override { Text::release(id); }
  void setupPersistentDescriptor(PersistentDescriptor* d) {
    // The text must have its handle by now, which holds because the dictionary store is updated
    // before the parts.
    d->hId = handleOf(id);
    d->uType = type;
  }
  Text* id;
  uint32_t type;
  bool fRestoring = false;  // built while the storage restores
};

class Source : public QelPersistentInstance<Source> {
 public:
  typedef R::ConfigSource PersistentDescriptor;
  struct Factory {
    static Source* restoreObject(const PersistentDescriptor* d) { return adopt(new Source(d)); }
    static constexpr void (*completeRestoreMethod)(Source*) = nullptr;
  };
  Source(const std::string& name, uint32_t uMode, Part* pPart)
      : id(Text::intern(name)), mode(uMode), part(pPart) {}
  // locateRestored() finds the part if its record was restored earlier, and yields null when the
  // source was saved without one or the part's record is absent.
  explicit Source(const PersistentDescriptor* d)
      : id(Text::acquireHandle(d->hId)),
        mode(d->uUpdateMode),
        part(locateRestored<Part>(d->hConfigPart)) {}
  ~Source() override { Text::release(id); }
  void setupPersistentDescriptor(PersistentDescriptor* d) {
    d->hId = handleOf(id);
    d->uUpdateMode = mode;
    // A null part is saved as handle 0, which comes back as null.
    d->hConfigPart = handleOf(part);
  }
  Text* id;
  uint32_t mode;
  // Not owned: the destructor releases the name but leaves the part alone.
  Part* part;
};

// A base class with a saved part of its own; it comes first in the
// resource, so the resource's persistent-object part does not start it.
class ConfigObject {
 public:
  explicit ConfigObject(Source* pSource) : source(pSource) {}
  // The flag counts only together with a source. If the source's record is missing, a saved flag
  // of 1 is restored as false.
  explicit ConfigObject(const R::ConfigObject* d)
      : source(locateRestored<Source>(d->hSource)), wasUpdated(source != nullptr && d->fWasUpdated) {}
  virtual ~ConfigObject() = default;
  void setupPersistentDescriptor(R::ConfigObject* d) {
    d->hSource = handleOf(source);
    // The same rule on the way out: an updated resource without a source is saved with 0.
    d->fWasUpdated = source != nullptr && wasUpdated;
  }
  // Must stay declared before wasUpdated, whose initializer in the restore constructor reads it.
  Source* source;
  bool wasUpdated = false;
};

// Because ConfigObject comes first, a pointer to the persistent-object part has a different
// address from the Resource pointer. Conversions between them need a typed cast, not a detour
// through void*.
class Resource : public ConfigObject, public QelPersistentInstance<Resource> {
 public:
  typedef R::ResourceInstance PersistentDescriptor;
  struct Factory {
    static Resource* restoreObject(const PersistentDescriptor* d) { return adopt(new Resource(d)); }
    static constexpr void (*completeRestoreMethod)(Resource*) = nullptr;
  };
  struct Variable {
    Text* name;
    uint32_t number;
    Text* text;
  };

  Resource(const std::string& name, Source* pSource) : ConfigObject(pSource), id(Text::intern(name)) {}
  // The record goes to the base constructor as its R::ConfigObject part, so the source is resolved
  // before the variables are read.
  explicit Resource(const PersistentDescriptor* d) : ConfigObject(d), id(Text::acquireHandle(d->hId)) {
    // Follows the section across its blocks, so the variables come back in the order in which they
    // were saved.
    for (R::Resource::VariablesSection::RestoreCursor c(d->variablesSection); c.isValid();
         c.setToNext()) {
      const R::Resource::Variable* v = c.element();
      // Takes one use for the name and one for the text, matching the two releases in
      // clearVariables(). A variable saved without a text has handle 0 and gets null.
      variables.push_back({Text::acquireHandle(v->hId), v->uNumber, Text::acquireHandle(v->hText)});
    }
  }
  ~Resource() override {
    clearVariables();
    Text::release(id);
  }

  void addVariable(const std::string& name, uint32_t number, const char* text) {
    variables.push_back({Text::intern(name), number, text != nullptr ? Text::intern(text) : nullptr});
    // The record is not written here: this marks the resource as changed, and the next update
    // rewrites it.
    handlePersistentUpdate();
  }
  void clearVariables() {
    for (Variable& v : variables) {
      Text::release(v.name);
      Text::release(v.text);
    }
    variables.clear();
    handlePersistentUpdate();
  }

  void setupPersistentDescriptor(PersistentDescriptor* d) {
    // The qualified name is needed: an unqualified call would find this method again and recurse
    // without end.
    ConfigObject::setupPersistentDescriptor(d);
    d->hId = handleOf(id);
    // The cursor writes the section anew from the list. After clearVariables() the loop adds
    // nothing, and a record that held nine variables ends up with count 0 and first block 0.
    R::Resource::VariablesSection::SetupCursor c(d->variablesSection);
    for (const Variable& v : variables) *c.addElement() = {handleOf(v.name), v.number, handleOf(v.text)};
  }

  Text* id;
  std::vector<Variable> variables;
};

// A server group whose last two fields came with a later image version,
// and the 44-byte record that images of the older version hold.
class Group : public QelPersistentInstance<Group> {
 public:
  typedef R::ServerGroupInstance PersistentDescriptor;
  struct Factory {
    static Group* restoreObject(const PersistentDescriptor* d) { return adopt(new Group(d)); }
    static constexpr void (*completeRestoreMethod)(Group*) = nullptr;
  };
  // The second field is the negated first, so a test can tell the two apart: 5 gives 5 and -5.
  Group(int32_t nAvail, int32_t nSatis) : avail(nAvail), satis(nSatis), satisAdj(-nSatis) {}
  // appendedField() receives the last version that lacks the field. For an image of that version
  // it gives 0 instead of reading the record; for a later one it gives the saved value.
  explicit Group(const PersistentDescriptor* d)
      : avail(d->nAvailTarget),
        satis(QelPersistent::appendedField(d->nSatisTarget,
                                           R::ServerGroup::kLastVersionWithoutSatisTarget)),
        satisAdj(QelPersistent::appendedField(d->nSatisTargetAdj,
                                              R::ServerGroup::kLastVersionWithoutSatisTarget)) {}
  void setupPersistentDescriptor(PersistentDescriptor* d) {
    d->nAvailTarget = avail;
    d->nSatisTarget = satis;
    d->nSatisTargetAdj = satisAdj;
  }
  int32_t avail, satis, satisAdj;
};

// Serves to write older images. Its restoreObject() returns null, since the tests restore these
// records as Group.
class OldGroup : public QelPersistentInstance<OldGroup> {
 public:
  struct PersistentDescriptor : R::MoveGroup, QelPersistentStorageRegion<PersistentDescriptor>::Element {
    int32_t nAvailTarget;
    int32_t nAvailTargetAdj;
  };
  struct Factory {
    static OldGroup* restoreObject(const PersistentDescriptor*) { return nullptr; }
    static constexpr void (*completeRestoreMethod)(OldGroup*) = nullptr;
  };
  explicit OldGroup(int32_t nAvail) : avail(nAvail) {}
  void setupPersistentDescriptor(PersistentDescriptor* d) { d->nAvailTarget = avail; }
  int32_t avail;
};
static_assert(sizeof(OldGroup::PersistentDescriptor) == 44, "server group record of older images");

// As static objects these register before the tests run, so the first storage of each fixture
// already has the five stores.
QelPersistentStoreRegistration<Text, QelPersistent::SLOT_STRUCTURE_DICTIONARY_ENTRY> s_texts;
QelPersistentStoreRegistration<Part, QelPersistent::SLOT_CONFIG_PART> s_parts;
QelPersistentStoreRegistration<Source, QelPersistent::SLOT_STRUCTURE_CONFIG_SOURCE> s_sources;
QelPersistentStoreRegistration<Resource, QelPersistent::SLOT_RESOURCE_INSTANCE> s_resources;
QelPersistentStoreRegistration<Group, QelPersistent::SLOT_SERVER_GROUP_INSTANCE> s_groups;

// The image as a writer of the other byte order would have written it:
// every word swapped, the characters of the given text blocks as they were.
void toOtherByteOrder(Storage::MemoryImage& image, const std::vector<Handle>& textBlocks) {
  // The first pass swaps everything, the characters included. The second pass swaps the characters
  // again, which brings them back to their original order.
  for (auto& kv : image.images)
    Storage::translateWords(kv.second.data(), static_cast<unsigned>(kv.second.size()));
  for (Handle h : textBlocks) {
    // The images are keyed by their first handle. upper_bound() gives the first image that starts
    // after h, so the one before it holds h: with keys 0 and 4000, handle 4100 leads to the end
    // and one step back to 4000.
    auto it = image.images.upper_bound(h);
    ASSERT_NE(it, image.images.begin());
    --it;
    // A handle counts the segment header, while the image bytes start behind it.
    const size_t off = h - it->first - Storage::kSegmentHeaderSize;
    ASSERT_LE(off + 16, it->second.size());
    // The characters are the first 16 bytes of a block. The link to the next block lies outside
    // them and stays swapped.
    Storage::translateWords(it->second.data() + off, 16);
  }
}

void setImageVersion(Storage::MemoryImage& image, uint32_t uMinor) {
  Storage::Descriptor d;
  // The image with key 0 starts with the storage's descriptor. It is copied out, changed and
  // copied back, so the bytes need no particular alignment.
  std::memcpy(&d, image.images[0].data(), sizeof d);
  d.uVersionMinor = uMinor;
  std::memcpy(image.images[0].data(), &d, sizeof d);
}

class ConventionTest : public ::testing::Test {
 protected:
  // The body of the destructor runs before the members are destroyed, so the objects are freed
  // while their storage still exists. An entry left in the dictionary means that some use was not
  // given back.
  ~ConventionTest() override {
    freeModel();
    EXPECT_TRUE(Text::dictionary().empty());
  }

  static void freeModel() {
    // Users are freed before what they point to: resources, then sources, then parts.
    owned<Resource>().clear();
    owned<Group>().clear();
    owned<Source>().clear();
    owned<Part>().clear();
  }

  template <class T>
  T* record(const QelPersistent::Object* pObject) {
    // Goes through the object's handle, so an update must have given it a record first.
    return static_cast<T*>(storage->resolveAddress(pObject->getPersistentHandle(), sizeof(T)));
  }

  // The saved model: two parts, two sources (one without part), three
  // resources (one without source), variables over several blocks, long and
  // null texts, and one text that no persistent object uses.
  void buildModel() {
    Part* p1 = adopt(new Part("P1", 3));
    adopt(new Part("P2", 4));
    Source* s1 = adopt(new Source("S1", 1, p1));
    Source* s2 = adopt(new Source("S2", 2, nullptr));
    Resource* r1 = adopt(new Resource("R1", s1));
    r1->wasUpdated = true;
    r1->addVariable("A", 1, "x");
    r1->addVariable("a variable name longer than fifteen", 2,
                    "a text value spread over more than two blocks of sixteen");
    r1->addVariable("B", 3, nullptr);
    // Brings R1 to six variables. The text "x" then has four users: A, V4, V5 and V6.
    for (uint32_t i = 4; i <= 6; ++i) r1->addVariable("V" + std::to_string(i), i, "x");
    adopt(new Resource("R2", nullptr))->wasUpdated = true;  // no source: not saved as updated
    adopt(new Resource("R3", s2));
    orphan = Text::intern("orphan");
  }

  // Saves the model into image and ends it with its storage.
  void saveAndEnd(bool fOtherByteOrder) {
    // Brings the records up to date itself: the failing-restore test calls this without an update
    // before it.
    storage->recordImage(image);
    std::vector<Handle> textBlocks;
    for (auto& kv : Text::dictionary()) {
      const R::ImmStrString* d = record<const R::ImmStrString>(kv.second);
      ASSERT_NE(d, nullptr);
      // Collects the blocks while the storage can still resolve handles. The chain of a text ends
      // at handle 0.
      for (Handle h = d->textSection.firstBlock(); h != 0;) {
        textBlocks.push_back(h);
        const auto* b = static_cast<const R::ImmStrTextSection::Block*>(
            storage->resolveAddress(h, sizeof(R::ImmStrTextSection::Block)));
        ASSERT_NE(b, nullptr);
        h = b->pNext;
      }
    }
    freeModel();
    // The test's own use is the last one on this text; without this release the check below would
    // fail.
    Text::release(orphan);
    ASSERT_TRUE(Text::dictionary().empty());
    // Resetting first matters: the assignment alone would construct the new storage while the old
    // one still existed.
    storage.reset();
    storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
    if (fOtherByteOrder) toOtherByteOrder(image, textBlocks);
  }

  template <class T>
  T* find(const std::string& name) {
    // Needs a T with an id, so it serves parts, sources and resources but not groups. The first
    // match wins, and no match gives null.
    for (auto& p : owned<T>())
      if (textOf(p->id) == name) return p.get();
    return nullptr;
  }

  std::unique_ptr<Storage> storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
  Storage::MemoryImage image;
  Text* orphan = nullptr;
};

class ByteOrderTest : public ConventionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ByteOrderTest, ModelComesBackWithEveryReferenceResolved) {
  buildModel();
  Resource* r1 = owned<Resource>()[0].get();
  // Makes sure that the model covers a class whose persistent-object part is not at its start; a
  // restore that mixed up the two addresses would otherwise go unnoticed.
  ASSERT_NE(static_cast<void*>(static_cast<QelPersistent::Object*>(r1)), static_cast<void*>(r1));
  storage->updateStores();
  // One update writes every reference: referenced stores come first.
  const R::ConfigSource* ds = record<const R::ConfigSource>(owned<Source>()[0].get());
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds->hConfigPart, owned<Part>()[0]->getPersistentHandle());
  EXPECT_EQ(ds->hId, owned<Source>()[0]->id->getPersistentHandle());
  const R::ResourceInstance* dr = record<const R::ResourceInstance>(r1);
  EXPECT_EQ(dr->hSource, owned<Source>()[0]->getPersistentHandle());
  EXPECT_EQ(dr->fWasUpdated, 1u);
  EXPECT_EQ(dr->variablesSection.numberOfElements(), 6u);
  const R::ResourceInstance* dr2 = record<const R::ResourceInstance>(owned<Resource>()[1].get());
  EXPECT_EQ(dr2->hSource, 0u);
  EXPECT_EQ(dr2->fWasUpdated, 0u);
  EXPECT_EQ(dr2->variablesSection.numberOfElements(), 0u);

  saveAndEnd(GetParam());
  ASSERT_TRUE(storage->loadImage(image));
  storage->restore();

  ASSERT_EQ(owned<Part>().size(), 2u);
  ASSERT_EQ(owned<Source>().size(), 2u);
  ASSERT_EQ(owned<Resource>().size(), 3u);
  Part* p1 = find<Part>("P1");
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(p1->type, 3u);
  // The flag was recorded inside the constructor, so it shows that the storage reported a restore
  // at that moment; the next check shows that the state has ended.
  EXPECT_TRUE(p1->fRestoring);
  EXPECT_FALSE(QelPersistent::isDoingRestore());
  EXPECT_EQ(find<Part>("P2")->type, 4u);
  Source* s1 = find<Source>("S1");
  Source* s2 = find<Source>("S2");
  ASSERT_TRUE(s1 != nullptr && s2 != nullptr);
  EXPECT_EQ(s1->part, p1);
  EXPECT_EQ(s1->mode, 1u);
  EXPECT_EQ(s2->part, nullptr);
  Resource* r = find<Resource>("R1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->source, s1);
  EXPECT_TRUE(r->wasUpdated);
  std::vector<std::string> vars;
  for (const Resource::Variable& v : r->variables)
    vars.push_back(textOf(v.name) + "=" + std::to_string(v.number) + "," + textOf(v.text));
  EXPECT_EQ(vars, (std::vector<std::string>{
                      "A=1,x",
                      "a variable name longer than fifteen=2,"
                      "a text value spread over more than two blocks of sixteen",
                      "B=3,(null)", "V4=4,x", "V5=5,x", "V6=6,x"}));
  EXPECT_EQ(find<Resource>("R2")->source, nullptr);
  EXPECT_FALSE(find<Resource>("R2")->wasUpdated);
  EXPECT_EQ(find<Resource>("R3")->source, s2);

  // Texts are shared by their users; the one no restored object used went
  // with the after-restore step.
  EXPECT_EQ(Text::dictionary().count("orphan"), 0u);
  // One use for each of A, V4, V5 and V6. A fifth would mean that the use taken by restoreObject()
  // was not given back.
  EXPECT_EQ(Text::dictionary().at("x")->usage, 4u);
  EXPECT_EQ(Text::dictionary().at("P1")->usage, 1u);

  // Restored objects are new ones: queued without a record until the next
  // update gives each a record of its own.
  for (auto& p : owned<Resource>()) EXPECT_EQ(p->getPersistentHandle(), 0u);
  EXPECT_TRUE(storage->getStore(QelPersistent::SLOT_RESOURCE_INSTANCE)->isUpdateRequired());
  storage->updateStores();
  // The slots of the four classes in this model: texts, parts, sources and resources.
  for (int slot : {1, 4, 5, 18}) EXPECT_FALSE(storage->getStore(slot)->isUpdateRequired()) << slot;
  EXPECT_EQ(record<const R::ResourceInstance>(r)->hSource, s1->getPersistentHandle());
  EXPECT_NE(s1->getPersistentHandle(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, ByteOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Swapped") : std::string("Native");
                         });

TEST_F(ConventionTest, ReferencesToRecordsMissingFromTheImageRestoreAsNull) {
  buildModel();
  saveAndEnd(false);
  // The image loses every source record.
  Storage::Descriptor d;
  std::memcpy(&d, image.images[0].data(), sizeof d);
  // Slot 5 has its tree at index 6. An empty tree makes the records unreachable, although their
  // bytes remain in the image.
  d.btreeDescriptor[1 + QelPersistent::SLOT_STRUCTURE_CONFIG_SOURCE] = QelBTree::Descriptor();
  std::memcpy(image.images[0].data(), &d, sizeof d);
  ASSERT_TRUE(storage->loadImage(image));
  storage->restore();
  EXPECT_TRUE(owned<Source>().empty());
  ASSERT_EQ(owned<Resource>().size(), 3u);
  for (auto& r : owned<Resource>()) {
    EXPECT_EQ(r->source, nullptr);
    // R1 was saved with the flag set, but without a source the restore constructor drops it.
    EXPECT_FALSE(r->wasUpdated);
  }
  EXPECT_EQ(find<Resource>("R1")->variables.size(), 6u);
}

TEST_F(ConventionTest, AFailingRestoreConstructorPassesOnAndLeavesItsObjectUnqueued) {
  adopt(new Part("P", 1));
  // Made after P, so P is already restored when the constructor of Q throws.
  adopt(new Part("Q", Part::kFailsToRestore));
  saveAndEnd(false);
  ASSERT_TRUE(storage->loadImage(image));
  EXPECT_THROW(storage->restore(), std::runtime_error);
  // The restoring state must end on the way out by exception as well, or objects built later would
  // take themselves for restored ones.
  EXPECT_FALSE(storage->isDoingRestore());
  // P, saved first, came back and is queued; nothing is left of Q.
  ASSERT_EQ(owned<Part>().size(), 1u);
  const QelPersistent::Store* pStore = storage->getStore(QelPersistent::SLOT_CONFIG_PART);
  EXPECT_EQ(pStore->updatedObjects().getFirstElement(), owned<Part>()[0].get());
  EXPECT_EQ(pStore->updatedObjects().getLastElement(), owned<Part>()[0].get());
  // The caller ends the load; the texts' usage of the restore is given back.
  storage->getStore(QelPersistent::SLOT_STRUCTURE_DICTIONARY_ENTRY)->completeRestore();
  storage->cleanupLoad();
  EXPECT_EQ(Text::dictionary().count("Q"), 0u);
}

TEST_F(ConventionTest, AChangedObjectRewritesItsRecordInPlace) {
  Resource* r = adopt(new Resource("R", nullptr));
  for (uint32_t i = 0; i < 9; ++i) r->addVariable("V" + std::to_string(i), i, "t");
  storage->updateStores();
  const Handle h = r->getPersistentHandle();
  const unsigned nSegments = storage->numberOfSegments();
  EXPECT_EQ(record<const R::ResourceInstance>(r)->variablesSection.numberOfElements(), 9u);

  r->clearVariables();
  EXPECT_TRUE(storage->getStore(QelPersistent::SLOT_RESOURCE_INSTANCE)->isUpdateRequired());
  storage->updateStores();
  // The same handle shows that the record was rewritten where it was, so handles saved in other
  // records remain valid.
  EXPECT_EQ(r->getPersistentHandle(), h);
  const R::ResourceInstance* d = record<const R::ResourceInstance>(r);
  EXPECT_EQ(d->variablesSection.numberOfElements(), 0u);
  EXPECT_EQ(d->variablesSection.firstBlock(), 0u);
  // The variables' blocks and the texts no one uses any more are gone.
  EXPECT_LT(storage->numberOfSegments(), nSegments);
  // Of eleven texts, V0 to V8 and "t" lost their last user; "R" remains.
  EXPECT_EQ(Text::dictionary().size(), 1u);
}

TEST_F(ConventionTest, ServerGroupFieldsOfLaterVersionsAreZeroInOlderImages) {
  // An older writer: 44-byte records, 90 to a segment, the last one at the
  // end of its segment.
  Storage::registerStore(QelPersistent::SLOT_SERVER_GROUP_INSTANCE, &QelPersistentStore<OldGroup>::create);
  storage.reset();
  storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
  {
    std::vector<std::unique_ptr<OldGroup>> groups;
    // The records take 90 * 44 = 3960 bytes. The current record is longer, so reading its appended
    // fields from the last old one would run past the end of the saved records.
    for (int32_t i = 0; i < 90; ++i) groups.push_back(std::make_unique<OldGroup>(100 + i));
    storage->recordImage(image);
  }
  // The recording carries the current version, so the image has to be relabelled to pass for an
  // older one.
  setImageVersion(image, R::ServerGroup::kLastVersionWithoutSatisTarget);
  // Must come before the next storage is constructed. It also puts the slot back to Group for
  // tests that run later in the same process.
  QelPersistentStoreRegistration<Group, QelPersistent::SLOT_SERVER_GROUP_INSTANCE> current;
  storage.reset();
  storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILES, 4000);
  ASSERT_TRUE(storage->loadImage(image));
  storage->restore();
  ASSERT_EQ(owned<Group>().size(), 90u);
  for (int32_t i = 0; i < 90; ++i) {
    EXPECT_EQ(owned<Group>()[i]->avail, 100 + i);
    EXPECT_EQ(owned<Group>()[i]->satis, 0);
    EXPECT_EQ(owned<Group>()[i]->satisAdj, 0);
  }
  owned<Group>().clear();

  // A current image holds them; labelled older, they are not read.
  image.images.clear();
  adopt(new Group(7, 5));
  storage->recordImage(image);
  owned<Group>().clear();
  for (uint32_t uMinor : {0x02030000u, R::ServerGroup::kLastVersionWithoutSatisTarget}) {
    // Each pass works on a copy, since setting the version changes the image bytes.
    Storage::MemoryImage m = image;
    setImageVersion(m, uMinor);
    ASSERT_TRUE(storage->loadImage(m));
    storage->restore();
    ASSERT_EQ(owned<Group>().size(), 1u);
    const bool fNewer = uMinor > R::ServerGroup::kLastVersionWithoutSatisTarget;
    EXPECT_EQ(owned<Group>()[0]->avail, 7);
    // The bytes are the same in both passes; the version label alone decides whether the 5 is read
    // or replaced by 0.
    EXPECT_EQ(owned<Group>()[0]->satis, fNewer ? 5 : 0);
    EXPECT_EQ(owned<Group>()[0]->satisAdj, fNewer ? -5 : 0);
    owned<Group>().clear();
  }
}

}  // namespace
