// Update, commit, load and restore of the persistent storage through its
// media: round trips in both byte orders and character sets on the
// per-image files and on the single file, what an update writes, the
// clean-up of images, write errors and snapshots.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "files.h"
#include "support/persistent_items.h"

namespace {

using namespace testitems;
using QelPersistent::MEDIA_FILE;
using QelPersistent::MEDIA_FILES;

using qel::testsupport::readBytes;
using qel::testsupport::writeFile;

// Counts the file operations that change the media.
struct CountingIO : QelPersistent::MediaIO {
  // Notes the name of each file that an open may create, without its directory. The media's names
  // contain a backslash, which is part of the file name here, so cutting at the last slash keeps
  // RECOVERY\A0000000.NEW whole.
  int open(const char* p, int f, mode_t m) override {
    if (f & O_CREAT) created.push_back(std::string(p).substr(std::string(p).rfind('/') + 1));
    return MediaIO::open(p, f, m);
  }
  // Writes and renames share one counter, and syncs are not counted. A staged file therefore
  // counts as two: its write and its rename.
  ssize_t pwrite(int fd, const void* d, size_t n, off_t o) override {
    ++writes;
    return MediaIO::pwrite(fd, d, n, o);
  }
  int rename(const char* a, const char* b) override {
    ++writes;
    return MediaIO::rename(a, b);
  }
  int remove(const char* p) override {
    ++removes;
    return MediaIO::remove(p);
  }
  int writes = 0, removes = 0;
  std::vector<std::string> created;
};

// Fails every write from the nth on with EIO.
struct FailingIO : QelPersistent::MediaIO {
  explicit FailingIO(int n) : nLeft(n) {}
  // Counts down over writes and renames together and then stays broken. With n = 2 the first two
  // calls take nLeft from 2 to 0 and pass, the third finds 0 and sets broken, and from then on
  // nLeft is -1 and the last branch returns broken. A negative n never fails.
  bool fail() { return nLeft >= 0 && nLeft-- == 0 ? (broken = true) : broken; }
  ssize_t pwrite(int fd, const void* d, size_t n, off_t o) override {
    if (fail()) {
      errno = EIO;
      return -1;
    }
    return MediaIO::pwrite(fd, d, n, o);
  }
  int rename(const char* a, const char* b) override {
    if (fail()) {
      errno = EIO;
      return -1;
    }
    return MediaIO::rename(a, b);
  }
  int nLeft;
  bool broken = false;
};

// A model of items 1..n, each referring to the next.
struct Model {
  // The items belong to this vector; pOther is a plain pointer between them, so after an erase
  // link() has to run before anything follows the pointers.
  std::vector<std::unique_ptr<Item>> items;
  void build(int n, uint32_t base = 100, const std::string& text = "TXT") {
    for (int i = 1; i <= n; ++i)
      items.push_back(std::make_unique<Item>(static_cast<uint32_t>(i), base + static_cast<uint32_t>(i), text));
    link();
  }
  // Closes the items to a ring, the last referring to the first and a single item to itself, and
  // marks every one as changed, so the next update has to write them all. With no items the loop
  // body, and with it the modulo by 0, is not reached.
  void link() {
    for (size_t i = 0; i < items.size(); ++i) {
      items[i]->pOther = items[(i + 1) % items.size()].get();
      items[i]->changed();
    }
  }
  // The same pair of value and referenced id that loadState gives, with 0 for no reference, so
  // that saved and loaded states can be compared directly.
  State state() const {
    State s;
    for (const auto& p : items) s[p->uId] = {p->uValue, p->pOther != nullptr ? p->pOther->uId : 0};
    return s;
  }
};

// Two updates: the second writes references to items saved by the first.
void saveModel(Storage& storage, Model& model) {
  ASSERT_TRUE(commit(storage));
  model.link();
  ASSERT_TRUE(commit(storage));
}

class StorageMediaTest : public ::testing::TestWithParam<QelPersistent::Media> {
 protected:
  MediaDir dir;
  std::unique_ptr<Storage> open(QelPersistent::Media media, uint32_t uSegmentSize = 4000) {
    auto p = std::make_unique<Storage>(media, uSegmentSize);
    p->setMediaDirectory(dir.path.c_str());
    return p;
  }
};

TEST_P(StorageMediaTest, RoundTripThroughUpdateCommitLoadAndRestore) {
  State saved;
  {
    // Declared before the model, so the items are destroyed while their storage still exists.
    auto storage = open(GetParam());
    Model model;
    model.build(150);  // enough items for inner object-map nodes
    saveModel(*storage, model);
    saved = model.state();
    storage->disableUpdates();  // keep the images
  }
  bool fLoaded = false;
  State loaded = loadState(dir.path, GetParam(), 4000, &fLoaded);
  ASSERT_TRUE(fLoaded);
  EXPECT_EQ(loaded, saved);
}

// Every word of every image reversed: an image of the other byte order.
TEST_P(StorageMediaTest, ImagesOfTheOtherByteOrderAndEbcdicTextsLoad) {
  State saved;
  {
    auto storage = open(GetParam());
    storage->saveConfigInfo("SET.A1", "LEVEL 7", "V2", "LOC");
    Model model;
    // "ABC9" in EBCDIC: the record texts are saved as the writer has them.
    model.build(40, 100, "\xC1\xC2\xC3\xF9");
    saveModel(*storage, model);
    saved = model.state();
    storage->disableUpdates();
  }
  const std::string descriptor = GetParam() == MEDIA_FILE ? Storage::kSingleFileName : "RECOVERY\\A0000000";
  // The descriptor says EBCDIC; its configuration texts become EBCDIC.
  {
    std::vector<unsigned char> d = readBytes(dir.file(descriptor));
    // The single file holds it in both slots (records 2 and 3) after two
    // updates.
    std::vector<size_t> bases = {0};
    // A record of the single file takes 4012 bytes and the descriptor starts 12 bytes into it, so
    // the two copies begin at 4024 and 8036. Both are changed, since either may be the one that a
    // load picks.
    if (GetParam() == MEDIA_FILE) bases = {4012 + 12, 2 * 4012 + 12};
    for (size_t base : bases) {
      ASSERT_GE(d.size(), base + sizeof(Storage::Descriptor));
      Storage::Descriptor desc;
      std::memcpy(&desc, d.data() + base, sizeof desc);
      desc.uCharEnc = Storage::kCharEncodingEbcdic;
      const unsigned char set[] = {0xE2, 0xC5, 0xE3, 0x4B, 0xC1, 0xF1, 0};  // "SET.A1"
      std::memcpy(desc.szConfigSet, set, sizeof set);
      std::memcpy(d.data() + base, &desc, sizeof desc);
    }
    writeFile(dir.file(descriptor), d);
  }
  // A writer of the other byte order has every number reversed and every
  // text as it is. The single file's texts are left reversed too, so only
  // the per-image files' texts are looked at then.
  const bool fTextsKept = GetParam() == MEDIA_FILES;
  // The plain images have to come first: the second pass reverses the files in place and nothing
  // turns them back.
  for (bool fSwap : {false, true}) {
    if (fSwap)
      for (const std::string& f : dir.files()) {
        std::vector<unsigned char> bytes = readBytes(dir.file(f));
        // Reverses each 4-byte word in place. Doing it twice restores the bytes, which is how
        // keepText undoes the reversal for a text inside an image that has been reversed as a
        // whole.
        Storage::translateWords(bytes.data(), static_cast<unsigned>(bytes.size()));
        auto keepText = [&](size_t nOffset, size_t nSize) {
          Storage::translateWords(bytes.data() + nOffset, static_cast<unsigned>(nSize));
        };
        // The four configuration texts have 256 bytes each. Segments of items are recognised by
        // their size, the largest multiple of the item record that fits into 4000 bytes, and have
        // their 8-byte text turned back in each record.
        if (fTextsKept && f == descriptor) {
          for (size_t o : {offsetof(Storage::Descriptor, szConfigSet), offsetof(Storage::Descriptor, szConfigLevel),
                           offsetof(Storage::Descriptor, szConfigVersion), offsetof(Storage::Descriptor, szConfigLocation)})
            keepText(o, 256);
        } else if (fTextsKept && bytes.size() == 4000 / sizeof(Item::PersistentDescriptor) * sizeof(Item::PersistentDescriptor)) {
          for (size_t o = 0; o < bytes.size(); o += sizeof(Item::PersistentDescriptor))
            keepText(o + offsetof(Item::PersistentDescriptor, text), 8);
        }
        writeFile(dir.file(f), bytes);
      }
    // Item::restored() is shared by all storages, so what an earlier load left there would be
    // counted with this one's items.
    Item::clearRestored();
    Storage storage(GetParam(), 4000);
    storage.setMediaDirectory(dir.path.c_str());
    Report report;
    IString set, level, version, location;
    // initLoad has to come first and gives the configuration texts, then load takes in the images,
    // and restore creates the items from them.
    ASSERT_TRUE(storage.initLoad(&report, set, level, version, location, nullptr, nullptr)) << fSwap;
    if (!fSwap || fTextsKept) {
      EXPECT_STREQ(set.c_str(), "SET.A1");
    }
    ASSERT_TRUE(storage.load(&report)) << report.details;
    storage.restore(0);
    ASSERT_EQ(Item::restored().size(), saved.size());
    State loaded;
    for (Item* p : Item::restored()) {
      loaded[p->uId] = {p->uValue, p->uOtherId};
      if (!fSwap || fTextsKept) {
        EXPECT_EQ(p->text, "ABC9");
      }
      // The check value was saved with the item; recomputing it from the loaded id and value shows
      // that the three belong together.
      EXPECT_EQ(p->uSavedCheck, Item::check(p->uId, p->uValue));
    }
    EXPECT_EQ(loaded, saved) << fSwap;
    // The items go while their storage exists, and with updates disabled the end of the storage
    // leaves the files for the second pass.
    Item::clearRestored();
    storage.disableUpdates();
  }
}

TEST_P(StorageMediaTest, UpdateWithNothingChangedWritesNothingAndConfigTextsOnlyTheDescriptor) {
  auto storage = open(GetParam());
  CountingIO io;
  storage->setMediaIO(&io);
  Model model;
  model.build(3);
  saveModel(*storage, model);
  EXPECT_FALSE(storage->isUpdateRequired());
  // The two commits of saveModel are taken off the count, so only the next one is measured. A
  // commit with nothing to write still succeeds.
  io.writes = 0;
  io.created.clear();
  ASSERT_TRUE(commit(*storage));
  EXPECT_EQ(io.writes, 0);
  EXPECT_TRUE(io.created.empty());
  storage->saveConfigInfo("S", "L", "V", "X");
  EXPECT_TRUE(storage->isUpdateRequired());
  ASSERT_TRUE(commit(*storage));
  // Only the descriptor: staged and committed by the journal (per-image
  // files); its other slot and the commit record (single file).
  if (GetParam() == MEDIA_FILE) {
    EXPECT_EQ(io.created, std::vector<std::string>{Storage::kSingleFileName});
    EXPECT_EQ(io.writes, 2);
  } else {
    // Both files are created under a .NEW name, the descriptor before the journal, and each is
    // renamed later.
    EXPECT_EQ(io.created, (std::vector<std::string>{"RECOVERY\\A0000000.NEW", "RECOVERY\\COMMIT.NEW"}));
    EXPECT_EQ(io.writes, 2 + 2);  // two files, two renames
  }
  // A text longer than 255 bytes is cut and differs at every call.
  const std::string longText(300, 'x');
  storage->saveConfigInfo(longText.c_str(), "L", "V", "X");
  // 255 characters and the terminating zero fill the 256-byte field. The stored text is then
  // shorter than the 300 bytes passed, so the same call compares unequal again and marks the
  // descriptor as updated.
  EXPECT_EQ(std::strlen(storage->currentDescriptor().szConfigSet), 255u);
  ASSERT_TRUE(commit(*storage));
  storage->saveConfigInfo(longText.c_str(), "L", "V", "X");
  EXPECT_TRUE(storage->isDescriptorUpdated());
  model.items.clear();
  // io is destroyed before the storage, which was declared earlier, and the storage still erases
  // its images when it ends; it must not call io then.
  storage->setMediaIO(nullptr);
}

TEST_P(StorageMediaTest, WriteErrorSwitchesWritingOffAndTheNextCommitCarriesEverything) {
  const QelPersistent::Media media = GetParam();
  // Failures before the commit point: staged images, journal, its rename;
  // slot records on the single file.
  for (int nFail : {0, 1, 2, 3}) {
    MediaDir local;
    auto storage = std::make_unique<Storage>(media, 4000);
    storage->setMediaDirectory(local.path.c_str());
    Model model;
    model.build(60);
    saveModel(*storage, model);
    const State first = model.state();
    for (auto& p : model.items) {
      p->uValue += 1000;
      p->changed();
    }
    model.items.emplace_back(std::make_unique<Item>(999, 9, "N"));
    // Item 60 now refers to the new item 999 and that one to item 1, so the update that fails
    // contains a new object, changed values and changed references.
    model.link();
    FailingIO io(nFail);
    storage->setMediaIO(&io);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(commit(*storage)) << nFail;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("!!!!Error: ", 0), 0u) << out;
    EXPECT_NE(out.find(media == MEDIA_FILE ? "_ERROR 5: " : ": ERROR 5: "), std::string::npos) << out;
    // The media as the failure left it (one storage at a time: loaded later).
    MediaDir copy;
    for (const std::string& f : local.files()) writeFile(copy.file(f), readBytes(local.file(f)));
    storage->setMediaIO(nullptr);
    // The file operations work again, but the failure has switched writing off, and a commit is
    // refused until enableUpdates.
    EXPECT_FALSE(commit(*storage));
    storage->enableUpdates(media, 0);
    ASSERT_TRUE(commit(*storage)) << nFail;
    for (auto& p : model.items) p->changed();  // the new item's referrer
    ASSERT_TRUE(commit(*storage)) << nFail;
    const State second = model.state();
    storage->disableUpdates();
    model.items.clear();
    storage.reset();
    bool fLoaded = false;
    EXPECT_EQ(loadState(local.path, media, 4000, &fLoaded), second) << nFail;
    EXPECT_TRUE(fLoaded);
    // The copy was taken right after the failure, so whatever the aborted commit left there must
    // load as the state before it.
    EXPECT_EQ(loadState(copy.path, media, 4000, &fLoaded), first) << nFail;
    EXPECT_TRUE(fLoaded);
  }
}

TEST_P(StorageMediaTest, FirstUpdateWritesEveryImageAndLaterOnesOnlyWhatChanged) {
  auto storage = open(GetParam());
  storage->initDone();
  EXPECT_TRUE(storage->isUpdateRequired());
  Model model;
  model.build(100);
  const unsigned nSegments = storage->updatedSegments().numberOfElements();
  EXPECT_EQ(nSegments, storage->numberOfSegments());
  CountingIO io;
  storage->setMediaIO(&io);
  ASSERT_TRUE(commit(*storage));
  EXPECT_TRUE(storage->wasDescriptorSaved());
  EXPECT_TRUE(storage->updatedSegments().isEmpty());
  EXPECT_TRUE(storage->updatedSegmentMapNodes().isEmpty());
  // Entry 0 names the first node: by location on the single file.
  const QelBTree::Descriptor& map = storage->currentDescriptor().btreeDescriptor[0];
  if (GetParam() == MEDIA_FILE) {
    EXPECT_EQ(map.pFirstNode, 2u);  // the map's first node took location 2
  } else {
    EXPECT_GT(map.pFirstNode, 0xFFFFu);
  }
  // One changed item: its segment, and the descriptor.
  const int nBefore = io.writes;
  model.items[3]->uValue = 1;
  model.items[3]->changed();
  // Brings the changed item into its record without writing the media, so the list can be looked
  // at before the commit: one item touches one segment.
  storage->updateStores();
  EXPECT_EQ(storage->updatedSegments().numberOfElements(), 1u);
  ASSERT_TRUE(commit(*storage));
  // On the single file: the segment, the descriptor and the commit record. With image files:
  // segment, descriptor and journal, each with one write and one rename, 3 * 2 = 6.
  EXPECT_EQ(io.writes - nBefore, GetParam() == MEDIA_FILE ? 3 : 6);
  storage->setMediaIO(nullptr);
  model.items.clear();
}

TEST_P(StorageMediaTest, RewritingEverythingGivesFreshLocationsNodesFirst) {
  auto storage = open(GetParam());
  Model model;
  model.build(30);
  saveModel(*storage, model);
  storage->disableUpdates();
  // The 1 asks for everything to be written anew: locations are given out again from 1, the
  // descriptor first, then the map node and the segments, and no segment counts as saved.
  storage->enableUpdates(MEDIA_FILE, 1);
  EXPECT_TRUE(storage->obsoleteImages().empty());
  EXPECT_FALSE(storage->wasDescriptorSaved());
  EXPECT_EQ(storage->getDescriptorLocation(), 1);
  const Storage::SegmentMapNode* pNode = storage->updatedSegmentMapNodes().getFirstElement();
  ASSERT_NE(pNode, nullptr);
  EXPECT_EQ(const_cast<Storage::SegmentMapNode*>(pNode)->location(), 2);
  std::vector<int32_t> locations;
  for (Storage::Segment* s = storage->updatedSegments().getFirstElement(); s != nullptr; s = s->getListNextElement()) {
    EXPECT_FALSE(s->wasSaved());
    locations.push_back(s->location());
  }
  ASSERT_EQ(locations.size(), storage->numberOfSegments());
  for (size_t i = 0; i < locations.size(); ++i) EXPECT_EQ(locations[i], static_cast<int32_t>(3 + i));
  // The media changed to the single file: everything goes there.
  MediaDir other;
  // The empty directory makes sure that the load below finds only what this one commit wrote; an
  // image left out as already saved would be missing.
  storage->setMediaDirectory(other.path.c_str());
  ASSERT_TRUE(commit(*storage));
  const State saved = model.state();
  storage->disableUpdates();
  model.items.clear();
  storage.reset();
  bool fLoaded = false;
  EXPECT_EQ(loadState(other.path, MEDIA_FILE, 4000, &fLoaded), saved);
  EXPECT_TRUE(fLoaded);
}

// Damaged images (random bytes of random files overwritten, files cut) are
// refused or load; nothing is read outside what the media holds.
TEST_P(StorageMediaTest, DamagedImagesAreRefusedOrLoadWithoutStrayReads) {
  {
    auto storage = open(GetParam());
    Model model;
    model.build(150);
    saveModel(*storage, model);
    storage->disableUpdates();
  }
  const std::vector<std::string> files = dir.files();
  std::vector<std::vector<unsigned char>> original;
  for (const std::string& f : files) original.push_back(readBytes(dir.file(f)));
  uint32_t seed = 12345;
  auto next = [&] {
    // A linear congruential generator with a fixed seed gives the same sequence of numbers in
    // every run. The shift drops the lowest bits, which repeat after a few steps when the modulus
    // is a power of two.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int nRefused = 0;
  for (int round = 0; round < 400; ++round) {
    const size_t i = next() % files.size();
    std::vector<unsigned char> bytes = original[i];
    if (bytes.empty()) continue;
    if (round % 5 == 4) {
      bytes.resize(next() % bytes.size());
    } else {
      for (int n = 1 + next() % 4; n > 0; --n) {
        // Mostly header and count words, where damage matters.
        const size_t o = (next() % 2 == 0 ? next() % 64 : next()) % bytes.size();
        // The final modulo above keeps the offset inside files shorter than 64 bytes. The random
        // byte can equal the old one, so a round may leave the file undamaged, which is why the
        // test counts refusals and does not demand one for each round.
        bytes[o] = static_cast<unsigned char>(next());
      }
    }
    writeFile(dir.file(files[i]), bytes);
    bool fLoaded = false;
    testing::internal::CaptureStdout();
    // The result is not looked at: a damaged image may load with other values or be refused, but
    // the call has to come back.
    loadState(dir.path, GetParam(), 4000, &fLoaded);
    testing::internal::GetCapturedStdout();
    if (!fLoaded) ++nRefused;
    // Put back after each round, so damage does not add up and a refusal comes from this file
    // alone.
    writeFile(dir.file(files[i]), original[i]);
  }
  EXPECT_GT(nRefused, 0);
  bool fLoaded = false;
  loadState(dir.path, GetParam(), 4000, &fLoaded);
  EXPECT_TRUE(fLoaded);
}

INSTANTIATE_TEST_SUITE_P(Media, StorageMediaTest, ::testing::Values(MEDIA_FILES, MEDIA_FILE));

// Its tests use TEST_F and therefore have no parameter: GetParam() must not be called in them, and
// each names its media in open(). The same holds for FileMediaTest.
class FilesMediaTest : public StorageMediaTest {};

TEST_F(FilesMediaTest, ImageFilesHaveTheirNamesAndSizesAndStagingLeavesNoTrace) {
  auto storage = open(MEDIA_FILES);
  Model model;
  model.build(10);
  saveModel(*storage, model);
  std::vector<std::string> files = dir.files();
  ASSERT_FALSE(files.empty());
  int nSegments = 0, nNodes = 0, nDescriptors = 0;
  for (const std::string& f : files) {
    ASSERT_EQ(f.size(), 17u) << f;  // "RECOVERY\" and eight characters
    EXPECT_EQ(f.substr(0, 9), "RECOVERY\\");
    struct stat st;
    ASSERT_EQ(stat(dir.file(f).c_str(), &st), 0);
    if (f == "RECOVERY\\A0000000") {
      EXPECT_EQ(st.st_size, 2140);
      ++nDescriptors;
    } else if (st.st_size == 1036) {
      ++nNodes;
    } else {
      // A segment holds whole blocks only, so its image may fall short of 4000 bytes by what is
      // left over.
      EXPECT_GE(st.st_size, 3600);
      EXPECT_LE(st.st_size, 4000);
      ++nSegments;
    }
  }
  EXPECT_EQ(nDescriptors, 1);
  EXPECT_EQ(nNodes, 1);
  EXPECT_EQ(static_cast<unsigned>(nSegments), storage->numberOfSegments());
  // An orderly end erases every image.
  model.items.clear();
  // Updates are still enabled here, unlike in the tests that load afterwards; that is what makes
  // the end of the storage erase its files.
  storage.reset();
  EXPECT_TRUE(dir.files().empty());
}

TEST_F(FilesMediaTest, QueueMediaIsServedByTheImageFiles) {
  auto storage = open(QelPersistent::MEDIA_QUEUE);
  Model model;
  model.build(2);
  saveModel(*storage, model);
  EXPECT_EQ(readBytes(dir.file("RECOVERY\\A0000000")).size(), sizeof(Storage::Descriptor));
  model.items.clear();
  storage.reset();
  EXPECT_TRUE(dir.files().empty());
}

TEST_F(FilesMediaTest, DestructionWithUpdatesDisabledKeepsTheImages) {
  {
    auto storage = open(MEDIA_FILES);
    Model model;
    model.build(2);
    saveModel(*storage, model);
    model.items.clear();
    // Disabling comes last here, after the items were freed. Their images would be deleted only
    // after another commit, and none follows.
    storage->disableUpdates();
  }
  EXPECT_FALSE(dir.files().empty());
}

TEST_F(FilesMediaTest, FreedSegmentsAreDeletedAfterTheCommit) {
  auto storage = open(MEDIA_FILES);
  Model model;
  model.build(200);
  saveModel(*storage, model);
  const size_t nBefore = dir.files().size();
  // Items of whole segments go; the others stay linked.
  model.items.erase(model.items.begin() + 20, model.items.begin() + 180);
  // The last item before the gap still points to an erased one; the ring has to be closed again
  // before an update follows that pointer.
  model.link();
  ASSERT_FALSE(storage->obsoleteImages().empty());
  // update() writes and commits, completeUpdate() cleans up. In between, the media holds the new
  // state together with images it no longer needs.
  Storage::MediaAccess* p = storage->update(0);
  ASSERT_NE(p, nullptr);
  // Committed, nothing deleted yet.
  EXPECT_EQ(dir.files().size(), nBefore);
  EXPECT_EQ(p->obsoleteImages().size(), storage->obsoleteImages().size());
  storage->completeUpdate(p);
  EXPECT_TRUE(storage->obsoleteImages().empty());
  EXPECT_LT(dir.files().size(), nBefore);
  const State saved = model.state();
  storage->disableUpdates();
  model.items.clear();
  storage.reset();
  bool fLoaded = false;
  EXPECT_EQ(loadState(dir.path, MEDIA_FILES, 4000, &fLoaded), saved);
  EXPECT_TRUE(fLoaded);
}

// Restore with deletion keeps the loaded images until the next commit; that
// commit's clean-up leaves only the images it names.
TEST_F(FilesMediaTest, RestoreKeepsTheLoadedImagesUntilTheNextCommit) {
  State saved;
  {
    auto storage = open(MEDIA_FILES);
    Model model;
    model.build(120);
    saveModel(*storage, model);
    saved = model.state();
    storage->disableUpdates();
  }
  const std::vector<std::string> before = dir.files();
  {
    auto storage = open(MEDIA_FILES);
    Report report;
    IString a, b, c, d;
    ASSERT_TRUE(storage->initLoad(&report, a, b, c, d, nullptr, nullptr));
    ASSERT_TRUE(storage->load(&report));
    storage->restore(1);
    EXPECT_EQ(dir.files(), before);  // a crash now still finds them
    ASSERT_TRUE(commit(*storage));
    // Marks every item again, so the second commit writes each reference once more, as saveModel
    // does with link().
    for (Item* p : Item::restored()) p->changed();
    ASSERT_TRUE(commit(*storage));
    // What is left is the restored state's images.
    EXPECT_TRUE(storage->obsoleteImages().empty());
    EXPECT_EQ(dir.files().size(), 1 + storage->numberOfSegments() + 1);
    Item::clearRestored();
    storage->disableUpdates();
  }
  bool fLoaded = false;
  EXPECT_EQ(loadState(dir.path, MEDIA_FILES, 4000, &fLoaded), saved);
  EXPECT_TRUE(fLoaded);
}

TEST_F(FilesMediaTest, LoadErrorsBecomeReturnCodeEightWithTheirReason) {
  {
    auto storage = open(MEDIA_FILES);
    Model model;
    model.build(5);
    saveModel(*storage, model);
    storage->disableUpdates();
  }
  Report report;
  bool fLoaded = true;
  // A newer major version.
  std::vector<unsigned char> d = readBytes(dir.file("RECOVERY\\A0000000"));
  Storage::Descriptor desc;
  std::memcpy(&desc, d.data(), sizeof desc);
  desc.uVersionMajor = 0x02020000;
  desc.uVersionMinor = 0x02040001;
  std::vector<unsigned char> newer(d);
  std::memcpy(newer.data(), &desc, sizeof desc);
  writeFile(dir.file("RECOVERY\\A0000000"), newer);
  testing::internal::CaptureStdout();
  loadState(dir.path, MEDIA_FILES, 4000, &fLoaded, &report);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fLoaded);
  EXPECT_EQ(report.code, 8u);
  EXPECT_EQ(report.reason, static_cast<unsigned>(QelDataVector::rsnIncompatiblePersistentStateImage));
  EXPECT_EQ(report.details, "02020000.02040001");
  // The running major version is accepted; a short descriptor is not.
  desc.uVersionMajor = Storage::VERSION_MAJOR;
  // The minor version stays 02040001, and the image loads: only the major one was refused.
  std::memcpy(newer.data(), &desc, sizeof desc);
  writeFile(dir.file("RECOVERY\\A0000000"), newer);
  loadState(dir.path, MEDIA_FILES, 4000, &fLoaded, &report);
  EXPECT_TRUE(fLoaded);
  // Cut from 2140 to 2000 bytes. Both the printed line and the report then name the file.
  writeFile(dir.file("RECOVERY\\A0000000"), std::vector<unsigned char>(d.begin(), d.begin() + 2000));
  testing::internal::CaptureStdout();
  loadState(dir.path, MEDIA_FILES, 4000, &fLoaded, &report);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!!!Error: RECOVERY\\A0000000\n");
  EXPECT_FALSE(fLoaded);
  EXPECT_EQ(report.reason, static_cast<unsigned>(QelDataVector::rsnPersistentStateImagePartIsNotValid));
  EXPECT_EQ(report.details, "RECOVERY\\A0000000");
  writeFile(dir.file("RECOVERY\\A0000000"), d);
  // A missing segment image; a segment image shorter than its map says.
  std::string segment;
  // Takes a file larger than the descriptor's 2140 bytes, which leaves out the descriptor and the
  // 1036-byte nodes. If several qualify, the last one listed stays.
  for (const std::string& f : dir.files())
    if (readBytes(dir.file(f)).size() > 2140) segment = f;
  ASSERT_FALSE(segment.empty());
  std::vector<unsigned char> s = readBytes(dir.file(segment));
  unlink(dir.file(segment).c_str());
  testing::internal::CaptureStdout();
  loadState(dir.path, MEDIA_FILES, 4000, &fLoaded, &report);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fLoaded);
  EXPECT_EQ(report.reason, static_cast<unsigned>(QelDataVector::rsnPersistentStateImagePartCouldNotBeOpened));
  // 2 is ENOENT, the reason the open failed; the text behind it depends on the system, so only the
  // beginning is compared.
  EXPECT_EQ(report.details.rfind(segment + ": ERROR 2: ", 0), 0u) << report.details;
  // Four bytes short is enough to be refused, while the 100 extra bytes further down are ignored.
  writeFile(dir.file(segment), std::vector<unsigned char>(s.begin(), s.end() - 4));
  testing::internal::CaptureStdout();
  loadState(dir.path, MEDIA_FILES, 4000, &fLoaded, &report);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fLoaded);
  EXPECT_EQ(report.reason, static_cast<unsigned>(QelDataVector::rsnPersistentStateImagePartIsNotValid));
  EXPECT_EQ(report.details, segment);
  // Longer than the image: loads.
  s.resize(s.size() + 100, 0);
  writeFile(dir.file(segment), s);
  loadState(dir.path, MEDIA_FILES, 4000, &fLoaded, &report);
  EXPECT_TRUE(fLoaded);
}

TEST_F(FilesMediaTest, SnapshotStreamLoadsBackAndHasItsSize) {
  const std::string path = dir.file("snap");
  State saved;
  size_t nSize = 0;
  {
    auto storage = open(MEDIA_FILES);
    Model model;
    model.build(300);
    saveModel(*storage, model);
    saved = model.state();
    IFile* f = IFile::fopen(path.c_str(), "wb", nullptr);
    ASSERT_NE(f, nullptr);
    storage->recordSnapshot(f, 1);
    IFile::fclose(f);
    delete f;
    nSize = storage->getSnapshotSize();
    EXPECT_EQ(storage->currentDescriptor().fInRecordingMode, 0u);
    EXPECT_EQ(storage->currentDescriptor().chTakeoverMode, 'S');
    // A memory file holds nothing.
    try {
      delete storage->recordMemFileSnapshot();
      ADD_FAILURE();
    } catch (const IString& e) {
      EXPECT_STREQ(e.c_str(), "MEMFILE: OUT OF MEMORY");
    }
    try {
      // An empty memory file has nothing to load, which is reported by a LoadError with EOF and
      // not by a return value. cancelLoad() below then ends the load that was begun.
      storage->initMemFileLoad(new Storage::MemFile());
      ADD_FAILURE();
    } catch (const Storage::MediaAccess::LoadError& e) {
      EXPECT_EQ(e.getRetCodeReason(), static_cast<unsigned>(QelDataVector::rsnPersistentStateImagePartIsNotValid));
      EXPECT_STREQ(e.getDetails(), "EOF");
    }
    storage->cancelLoad();
    storage->disableUpdates();
  }
  const std::vector<unsigned char> bytes = readBytes(path);
  EXPECT_EQ(bytes.size(), nSize);
  // The whole stream has to come first, because the second round cuts the same file by 10 bytes.
  for (bool fShort : {false, true}) {
    if (fShort) writeFile(path, std::vector<unsigned char>(bytes.begin(), bytes.end() - 10));
    Item::clearRestored();
    Storage storage(MEDIA_FILES, 4000);
    storage.setMediaDirectory(dir.path.c_str());
    IFile* f = IFile::fopen(path.c_str(), "rb", nullptr);
    ASSERT_NE(f, nullptr);
    Report report;
    IString a, b, c, d;
    int fPlayback = 0;
    // Succeeds for the cut stream too: the missing bytes are at the end, so only load() runs into
    // them.
    ASSERT_TRUE(storage.initLoad(&report, a, b, c, d, f, &fPlayback));
    EXPECT_EQ(fPlayback, 1);
    testing::internal::CaptureStdout();
    const bool fOk = storage.load(&report);
    testing::internal::GetCapturedStdout();
    if (fShort) {
      EXPECT_FALSE(fOk);
      EXPECT_EQ(report.details, "EOF");
      storage.cancelLoad();
    } else {
      ASSERT_TRUE(fOk);
      storage.restore(1);  // a snapshot's media keeps everything
      State loaded;
      for (Item* p : Item::restored()) loaded[p->uId] = {p->uValue, p->uOtherId};
      EXPECT_EQ(loaded, saved);
    }
    IFile::fclose(f);
    delete f;
    Item::clearRestored();
    storage.disableUpdates();
  }
}

class FileMediaTest : public StorageMediaTest {};

// After a restart the single file's transaction ids continue above the
// loaded commit, so each later load picks the newest slots.
TEST_F(FileMediaTest, RestartsContinueTheTransactionIdsAndKeepTheCommittedSlots) {
  State expected;
  {
    auto storage = open(MEDIA_FILE);
    Model model;
    model.build(30);
    saveModel(*storage, model);
    for (int round = 0; round < 3; ++round) {
      for (auto& p : model.items) {
        p->uValue += 7;
        p->changed();
      }
      ASSERT_TRUE(commit(*storage));
    }
    expected = model.state();
    storage->disableUpdates();
  }
  // A static member, so it outlives the storage and still holds the id of the last commit in the
  // block above.
  const uint32_t uCommitted = Storage::FileMediaAccess::cv_uCommitedTransactionIdLO;
  for (int restart = 0; restart < 3; ++restart) {
    Item::clearRestored();
    auto storage = open(MEDIA_FILE);
    Report report;
    IString a, b, c, d;
    ASSERT_TRUE(storage->initLoad(&report, a, b, c, d, nullptr, nullptr));
    ASSERT_TRUE(storage->load(&report)) << report.details;
    storage->restore(1);
    State loaded;
    for (Item* p : Item::restored()) loaded[p->uId] = {p->uValue, p->uOtherId};
    ASSERT_EQ(loaded, expected) << restart;
    EXPECT_GE(Storage::FileMediaAccess::cv_uCommitedTransactionIdLO, uCommitted);
    // Taken after the load and before the commit, which must use exactly the next id; a commit
    // that began again at a low id would lose to older slots at the next load.
    const uint32_t uLoaded = Storage::FileMediaAccess::cv_uCommitedTransactionIdLO;
    ASSERT_TRUE(commit(*storage));
    EXPECT_EQ(storage->currentDescriptor().uCommitedTransactionIdLO, uLoaded + 1);
    EXPECT_EQ(storage->currentDescriptor().chTakeoverMode, 'F');
    // The second update writes the references the first could not.
    for (Item* p : Item::restored()) p->changed();
    ASSERT_TRUE(commit(*storage));
    // Change some items and commit once more.
    for (size_t i = 0; i < Item::restored().size(); i += 3) {
      Item::restored()[i]->uValue += 1;
      Item::restored()[i]->changed();
    }
    ASSERT_TRUE(commit(*storage));
    expected.clear();
    // Becomes the state that the next restart must find, so a load that picked an older slot would
    // fail there.
    for (Item* p : Item::restored()) expected[p->uId] = {p->uValue, p->uOtherId};
    Item::clearRestored();
    storage->disableUpdates();
  }
}

}  // namespace
