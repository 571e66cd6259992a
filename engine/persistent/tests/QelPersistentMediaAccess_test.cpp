// The media access classes on their own: image names, removal of obsolete
// images, the single file's transaction ids, slots and slot choice, and the
// sequential loaders.
#include "persistent/QelPersistentMediaAccess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/persistent_items.h"

namespace {

using namespace testitems;
typedef Storage::MediaAccess::LoadError LoadError;

TEST(MediaAccessNames, ImageIdsFromKeys) {
  Storage::FilesMediaAccess media;
  struct Case {
    Handle key;
    const char* name;
  };
  // The top hex digit turns into a letter counted from A and the other seven are printed as they
  // are: 0x1FEDCBA9 gives B and FEDCBA9, and a top digit of F gives P.
  const Case cases[] = {{0, "RECOVERY\\A0000000"},
                        {0xABC, "RECOVERY\\A0000ABC"},
                        {0x10000000, "RECOVERY\\B0000000"},
                        {0x1FEDCBA9, "RECOVERY\\BFEDCBA9"},
                        {0xFFFFFFFFu, "RECOVERY\\PFFFFFFF"}};
  for (const Case& c : cases) {
    media.setImageId(c.key);
    EXPECT_STREQ(media.getImageId(), c.name);
  }
  // The qualified call reaches the base class form, which takes the prefix and suffix from the
  // caller.
  media.MediaAccess::setImageId(0x12, "P", ".S");
  EXPECT_STREQ(media.getImageId(), "PA0000012.S");
}

// Records which keys were deleted; one key fails.
struct Deleter : Storage::MediaAccess {
  explicit Deleter(Handle failing) : MediaAccess(QelPersistent::MEDIA_FILES, 0), failing(failing) {}
  int startUpdate(Storage::Descriptor*) override { return 1; }
  void loadImage(Handle&, void*, uint32_t) override {}
  int saveImage(Handle, const void*, uint32_t, int, int32_t&, const QelBTree::Scopes*) override { return 1; }
  int deleteImage(Handle key) override {
    calls.push_back(key);
    // 1 means deleted and 0 means failed, as deleteObsoleteImages expects.
    return key != failing;
  }
  Handle failing;
  std::vector<Handle> calls;
};

TEST(MediaAccessObsoleteImages, DeletedLargestFirstAndKeptFromTheFirstFailureDown) {
  Deleter none(0);
  EXPECT_EQ(none.deleteObsoleteImages(), 1);
  EXPECT_TRUE(none.calls.empty());
  Deleter d(7);
  // Added out of order on purpose. 9 is deleted, 7 fails and ends the run, and 3 is not tried, so
  // 3 and 7 both remain noted for a later attempt.
  for (Handle k : {3u, 9u, 7u}) d.addObsoleteImage(k);
  EXPECT_EQ(d.deleteObsoleteImages(), 0);
  EXPECT_EQ(d.calls, (std::vector<Handle>{9, 7}));
  EXPECT_EQ(d.obsoleteImages(), (std::set<uint32_t>{3, 7}));
}

TEST(MediaAccessFiles, MissingImagesCountAsDeletedAndTheDescriptorIsAlwaysA0000000) {
  MediaDir dir;
  Storage storage(QelPersistent::MEDIA_FILES, 4000);
  Storage::FilesMediaAccess media(dir.path.c_str());
  EXPECT_EQ(media.deleteImage(0x1234), 1);  // nothing there
  ASSERT_EQ(media.startUpdate(&storage.currentDescriptor()), 1);
  int32_t nLocation = -5;
  ASSERT_EQ(media.saveImage(0x10040, "abcd", 4, 0, nLocation, nullptr), 1);
  EXPECT_EQ(nLocation, -5);  // locations are the single file's
  // Staged until the descriptor commits.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"RECOVERY\\A0010040.NEW"});
  // Key 0 is the descriptor, and saving it commits the update: the staged files lose their .NEW
  // suffix.
  ASSERT_EQ(media.saveImage(0, &storage.currentDescriptor(), sizeof(Storage::Descriptor), 1, nLocation, nullptr), 1);
  std::vector<std::string> files = dir.files();
  // The directory listing has no fixed order, so it is sorted before comparing.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"RECOVERY\\A0000000", "RECOVERY\\A0010040"}));
  Handle ref = 0x10040;
  char buffer[4];
  media.loadImage(ref, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(ref, 0x10040u);
  EXPECT_EQ(media.deleteImage(0x10040), 1);
  storage.disableUpdates();
}

// A committed journal left by a crash is finished by the next load.
TEST(MediaAccessFiles, LoadRollsACommittedJournalForward) {
  MediaDir dir;
  Storage storage(QelPersistent::MEDIA_FILES, 4000);
  {
    // Stop right after the commit point: journal renamed, nothing renamed.
    struct StopAfterJournal : QelPersistent::MediaIO {
      int rename(const char* a, const char* b) override {
        if (std::string(b).find("COMMIT") != std::string::npos) {
          int rc = MediaIO::rename(a, b);
          errno = EIO;
          fFailed = true;
          return rc;  // done, but the roll-forward below fails
        }
        if (fFailed) {
          errno = EIO;
          return -1;
        }
        return MediaIO::rename(a, b);
      }
      bool fFailed = false;
    } io;
    Storage::FilesMediaAccess media(dir.path.c_str(), &io);
    media.startUpdate(&storage.currentDescriptor());
    int32_t n = 0;
    ASSERT_EQ(media.saveImage(0x10040, "wxyz", 4, 0, n, nullptr), 1);
    // Still reported as a success: once the journal has its final name the update counts as
    // committed, whatever happens to the renames after it.
    EXPECT_EQ(media.saveImage(0, &storage.currentDescriptor(), sizeof(Storage::Descriptor), 0, n, nullptr), 1);
  }
  std::vector<std::string> files = dir.files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"RECOVERY\\A0000000.NEW", "RECOVERY\\A0010040.NEW",
                                             "RECOVERY\\COMMIT"}));
  Storage::FilesMediaAccess loader(dir.path.c_str());
  Handle ref = 0x10040;
  char buffer[4];
  // The loader uses the ordinary file operations. Its first load finishes the renames and removes
  // the journal before it reads, so the image is found under its final name.
  loader.loadImage(ref, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "wxyz");
  files = dir.files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"RECOVERY\\A0000000", "RECOVERY\\A0010040"}));
  storage.disableUpdates();
}

class SingleFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The committed id is static and shared by all instances, so without this reset a test would
    // start from the id the previous one left.
    Storage::FileMediaAccess::cv_uCommitedTransactionIdLO = 0;
    Storage::FileMediaAccess::cv_uCommitedTransactionIdHI = 0;
  }
  // Reads the file afresh on every call, so checks between two saves see what has reached the file
  // so far.
  std::vector<unsigned char> bytes() {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Header words of a record (1-based) of 4012-byte slots.
  uint32_t word(int nRecord, int nWord) {
    std::vector<unsigned char> b = bytes();
    uint32_t w = 0xFFFFFFFF;
    // Word 1 of record 10 is at byte 9 * 4012 + 4. A word beyond the end of the file comes back as
    // 0xFFFFFFFF.
    size_t o = static_cast<size_t>(nRecord - 1) * 4012 + 4 * static_cast<size_t>(nWord);
    if (o + 4 <= b.size()) std::memcpy(&w, b.data() + o, 4);
    return w;
  }
  // dir must be declared before path, whose initializer asks it for the file name.
  MediaDir dir;
  std::string path = dir.file(Storage::kSingleFileName);
  Storage storage{QelPersistent::MEDIA_FILE, 4000};
};

TEST_F(SingleFileTest, TransferBuffersAndTransactionIdCarry) {
  IFile f;
  Storage::FileMediaAccess load(&f);
  Storage::FileMediaAccess update(nullptr, path.c_str());
  EXPECT_EQ(load.getBlockSize(), 8024);
  // Loading has room for both slots of a location, 2 * 4012 bytes, while an update writes one slot
  // at a time.
  EXPECT_EQ(load.getTransferBufferSize(), 8024u);
  EXPECT_EQ(update.getTransferBufferSize(), 4012u);
  EXPECT_TRUE(update.isUpdateMode());
  EXPECT_EQ(update.getUpdateErrorMsgId(), 1105u);
  // The carry comes one step early: the id after 0xFFFFFFFE has low word 0 and the high word
  // raised by one, so 0xFFFFFFFF is skipped as a low word.
  Storage::FileMediaAccess::cv_uCommitedTransactionIdLO = 0xFFFFFFFE;
  Storage::Descriptor& d = storage.currentDescriptor();
  ASSERT_EQ(update.startUpdate(&d), 1);
  EXPECT_EQ(d.uCommitedTransactionIdLO, 0u);
  EXPECT_EQ(d.uCommitedTransactionIdHI, 1u);
  EXPECT_EQ(d.chTakeoverMode, 'F');
}

TEST_F(SingleFileTest, SlotsAlternateAndANewImageClearsItsSecondSlot) {
  Storage::FileMediaAccess media(nullptr, path.c_str());
  media.startUpdate(&storage.currentDescriptor());  // id 1
  std::vector<char> data(4000, 'a');
  // Location n owns records 2n and 2n + 1, so 5 means records 10 and 11. The sign that comes back
  // tells which slot was written: positive for the first, negative for the second.
  int32_t n = 5;
  ASSERT_EQ(media.saveImage(0x20000, data.data(), 4000, 0, n, nullptr), 1);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(word(10, 0), 0x20000u);
  EXPECT_EQ(word(10, 1), 1u);  // the update's id
  EXPECT_EQ(word(11, 0), 0x20000u);
  EXPECT_EQ(word(11, 1), 0u);  // header alone, id 0
  // Ten full records and the 12-byte header of record 11. The id 0 in that header keeps old
  // contents of the second slot from being taken for a valid image.
  EXPECT_EQ(bytes().size(), 10 * 4012u + 12u);
  ASSERT_EQ(media.saveImage(0x20000, data.data(), 4000, 1, n, nullptr), 1);
  EXPECT_EQ(n, -5);
  EXPECT_EQ(word(11, 1), 1u);
  EXPECT_EQ(bytes().size(), 11 * 4012u);
  // The third save returns to the first slot, so the image saved just before it stays intact in
  // the other one.
  ASSERT_EQ(media.saveImage(0x20000, data.data(), 4000, 1, n, nullptr), 1);
  EXPECT_EQ(n, 5);
  // The descriptor goes to records 2 and 3 and commits with record 1.
  int32_t nDescriptor = 1;
  ASSERT_EQ(media.saveImage(0, &storage.currentDescriptor(), sizeof(Storage::Descriptor), 0, nDescriptor, nullptr), 1);
  // Saving the descriptor ends the update, so a further one has to begin with startUpdate.
  EXPECT_FALSE(media.isUpdateMode());
  EXPECT_EQ(word(1, 0), Storage::kWordEncoding);
  EXPECT_EQ(word(1, 9), 1u);  // committed id at byte 36
  EXPECT_EQ(word(2, 1), 1u);
  EXPECT_EQ(word(3, 1), 0u);
  storage.disableUpdates();
}

// Slot ids (first, second) against the committed id 7.
TEST_F(SingleFileTest, SlotChoiceFollowsTheCommittedId) {
  struct Case {
    uint32_t a, b;
    bool fSecond;
  };
  // With 7 committed, {5, 7} picks the newer slot, while in {5, 8} the 8 was never committed and
  // the older slot wins. In {9, 8} neither id is committed and the second slot is expected. In {6,
  // 0} the second slot is only a cleared one.
  const Case cases[] = {{5, 7, true}, {5, 8, false}, {9, 8, true}, {6, 0, false}};
  int32_t nLocation = 2;
  for (const Case& c : cases) {
    {
      Storage::FileMediaAccess media(nullptr, path.c_str());
      unsigned char rec[4012] = {};
      for (int slot = 0; slot < 2; ++slot) {
        // The two slots get different addresses, 0x30000 and 0x30001, so the reference handed back
        // shows which header was used.
        const uint32_t header[3] = {0x30000u + static_cast<uint32_t>(slot), slot == 0 ? c.a : c.b, 0};
        std::memcpy(rec, header, sizeof header);
        rec[12] = static_cast<unsigned char>('A' + slot);
        // Location 2 gives records 4 and 5. The image starts at byte 12, behind the header.
        ASSERT_EQ(media.saveRecord(0, 2 * nLocation + slot, rec, 4012, 0), 1);
      }
    }
    // Has to be set before the load, which compares the ids of both slots with it.
    Storage::FileMediaAccess::cv_uCommitedTransactionIdLO = 7;
    Storage::FileMediaAccess media(nullptr, path.c_str());
    Handle ref = static_cast<Handle>(-nLocation);  // either sign names it
    char image[4];
    media.loadImage(ref, image, sizeof image);
    EXPECT_EQ(image[0], c.fSecond ? 'B' : 'A') << c.a << " " << c.b;
    // loadImage replaces the location in ref with the address found in the chosen slot's header.
    EXPECT_EQ(ref, c.fSecond ? 0x30001u : 0x30000u);
    EXPECT_EQ(media.loadedSlots().at(nLocation), c.fSecond ? -nLocation : nLocation);
  }
  // A location beyond the file and an oversized image are refused.
  Storage::FileMediaAccess media(nullptr, path.c_str());
  // Location 40 would need record 80, but the file ends after record 5.
  Handle ref = 40;
  char image[4];
  EXPECT_THROW(media.loadImage(ref, image, sizeof image), LoadError);
  EXPECT_THROW(media.checkImageSize(2, 5000), LoadError);
  storage.disableUpdates();
}

TEST(SequentialLoaders, RefuseUpdatesAndEndWithEof) {
  MediaDir dir;
  Storage storage(QelPersistent::MEDIA_FILES, 4000);
  const std::string path = dir.file("snap");
  { std::ofstream(path, std::ios::binary) << "0123456789"; }
  IFile* f = IFile::fopen(path.c_str(), "rb", nullptr);
  ASSERT_NE(f, nullptr);
  Storage::SnapshotLoader snap(f);
  EXPECT_EQ(snap.getMedia(), QelPersistent::MEDIA_SNAPS);
  EXPECT_EQ(snap.startUpdate(&storage.currentDescriptor()), 0);
  int32_t n = 0;
  EXPECT_EQ(snap.saveImage(1, "x", 1, 0, n, nullptr), 0);
  EXPECT_EQ(snap.deleteImage(1), 0);
  Handle ref = 0;
  char b[8];
  // The loader reads on from where it stands: six of the ten bytes now, which leaves four. The
  // next request for eight cannot be met and throws instead of returning a short image.
  snap.loadImage(ref, b, 6);
  EXPECT_EQ(std::string(b, 6), "012345");
  try {
    snap.loadImage(ref, b, 8);
    ADD_FAILURE();
  } catch (const LoadError& e) {
    EXPECT_EQ(e.getRetCodeReason(), static_cast<unsigned>(QelDataVector::rsnPersistentStateImagePartIsNotValid));
    EXPECT_STREQ(e.getDetails(), "EOF");
  }
  // The test opened the file, so it closes and deletes it here, and snap must not be used from
  // this point on.
  IFile::fclose(f);
  delete f;
  Storage::MemFileLoader mem(new Storage::MemFile());
  EXPECT_EQ(mem.getMedia(), QelPersistent::MEDIA_MEMFILE);
  EXPECT_EQ(mem.startUpdate(&storage.currentDescriptor()), 0);
  // The memory file is empty, so even a single byte is too much to ask for.
  EXPECT_THROW(mem.loadImage(ref, b, 1), LoadError);
  testing::internal::CaptureStdout();
  LoadError(QelDataVector::rsnPersistentStateImagePartReadError, "DETAILS").notify();
  // This runs while output is still being captured, so the exact comparison below also requires
  // that disableUpdates prints nothing.
  storage.disableUpdates();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "!!!!Error: DETAILS\n");
}

}  // namespace
