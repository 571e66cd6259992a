// Descriptor sections: rewriting in place, cutting runs into blocks, and
// reading them back from a loaded image.
#include "persistent/QelPersistentDescriptorSection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using QelPersistent::Handle;
using QelPersistent::Storage;

// Four 4-byte handles and the link make a block of 20 bytes. The text section's 16 characters and
// link also make 20, so both kinds of block come from the region for that size. The code section's
// 64 characters and link make 68.
typedef QelPersistentDescriptorSection<Handle, 4> HandleSection;
typedef QelPersistentDescriptorSection<char, 64> CodeSection;
typedef QelPersistentDescriptorTextSection<16> TextSection;

struct TextRecord : QelPersistentStorageRegion<TextRecord>::Element {
  uint32_t uTextLength = 0;
  TextSection textSection;
};
struct HandleRecord : QelPersistentStorageRegion<HandleRecord>::Element {
  // The section has to stay the first member, because the broken-link test overwrites the four
  // bytes at the record's own address as the section's head.
  HandleSection handleSection;
  uint32_t uSomething = 0;
};
struct CodeRecord : QelPersistentStorageRegion<CodeRecord>::Element {
  CodeSection codeSection;
};
// The tests poke at fixed offsets and swap whole images word by word, so padding or a virtual
// function in a record would upset both.
static_assert(sizeof(TextRecord) == 12 && sizeof(HandleRecord) == 12 && sizeof(CodeRecord) == 8,
              "records are their 32-bit words");
static_assert(sizeof(HandleSection::Block) == 20 && sizeof(CodeSection::Block) == 68,
              "block sizes are registered sizes");

class SectionTest : public ::testing::Test {
 protected:
  Storage storage{QelPersistent::MEDIA_FILES, 4000};

  // Addresses of the blocks of a current section, in chain order.
  template <class S>
  std::vector<Handle> chain(const S& section) {
    std::vector<Handle> v;
    // The limit of 1000 ends the loop if a faulty chain runs in a circle. An address is stored
    // before it is resolved, so a dangling link shows up as one block too many.
    for (Handle h = section.firstBlock(); h != 0 && v.size() < 1000;) {
      v.push_back(h);
      auto* b = static_cast<typename S::Block*>(storage.resolveAddress(h, sizeof(typename S::Block)));
      if (b == nullptr) break;
      h = b->pNext;
    }
    return v;
  }
  template <class S>
  typename S::Block* block(Handle h) {
    return static_cast<typename S::Block*>(storage.resolveAddress(h, sizeof(typename S::Block)));
  }
  // Whether a block was given back: it is in its region's free chain, or
  // its segment went with its last block.
  bool isFree(Handle h, uint32_t n) {
    if (storage.resolveAddress(h, n) == nullptr) return true;
    // The region is found by block size, so n must be the exact size of the block asked about. Ask
    // before allocating again: a block that is handed out anew leaves the free chain.
    for (Handle f = storage.locateRegion(n)->getFreeBlock(); f != 0;) {
      if (f == h) return true;
      Storage::Region::Block b;
      std::memcpy(&b, storage.resolveAddress(f, sizeof b), sizeof b);
      f = b.pNext;
    }
    return false;
  }
  // Moves another segment to the end of the changed list.
  void touchOtherSegment() {
    // No section or record in these tests has 132-byte blocks, so this one lies in a segment of
    // its own. It stays allocated until TearDown, which runs while the storage member still
    // exists.
    void* p = QelPersistentStorageAllocator<132>::allocBlock();
    iv_kept.push_back(p);
    QelPersistentStorageAllocator<132>::handleBlockUpdate(p);
  }
  void TearDown() override {
    for (void* p : iv_kept) QelPersistentStorageAllocator<132>::freeBlock(p);
  }
  std::vector<void*> iv_kept;
  // Marking a block as changed moves its segment to the end of this list, so the last element
  // tells which segment was written to most recently.
  const Storage::Segment* lastChanged() { return storage.updatedSegments().getLastElement(); }

  void fill(HandleSection& section, unsigned n, Handle base) {
    // The section is finished when the cursor goes out of scope: that is when leftover blocks are
    // given back. Look at the section only after fill has returned.
    HandleSection::SetupCursor cursor(section);
    // Element i holds base + i, so a value tells its position: with base 100 and n = 9 the blocks
    // hold 100 to 103, 104 to 107 and 108.
    for (unsigned i = 0; i < n; ++i) *cursor.addElement() = base + i;
  }
};

TEST_F(SectionTest, SetupCursorWithoutElementsEmptiesTheSection) {
  HandleRecord* r = new HandleRecord;
  fill(r->handleSection, 9, 100);
  std::vector<Handle> old = chain(r->handleSection);
  ASSERT_EQ(old.size(), 3u);
  { HandleSection::SetupCursor cursor(r->handleSection); }
  EXPECT_EQ(r->handleSection.numberOfElements(), 0u);
  EXPECT_TRUE(r->handleSection.isEmpty());
  EXPECT_EQ(r->handleSection.firstBlock(), 0u);
  // The addresses were collected beforehand, since the emptied section no longer leads to its old
  // blocks.
  for (Handle h : old) EXPECT_TRUE(isFree(h, 20));
  delete r;
}

TEST_F(SectionTest, ShrinkingReusesLeadingBlocksAndFreesTheRest) {
  HandleRecord* r = new HandleRecord;
  fill(r->handleSection, 9, 100);
  std::vector<Handle> old = chain(r->handleSection);
  ASSERT_EQ(old.size(), 3u);
  // Without this the section's segment could still be last from the first fill, and the check
  // after the second fill would pass even if nothing had been marked.
  touchOtherSegment();
  const Storage::Segment* pSegment = storage.locateSegment(old[0]);
  ASSERT_NE(lastChanged(), pSegment);
  fill(r->handleSection, 5, 200);
  EXPECT_EQ(lastChanged(), pSegment);  // the reused blocks were marked
  EXPECT_EQ(r->handleSection.numberOfElements(), 5u);
  std::vector<Handle> now = chain(r->handleSection);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], old[0]);
  EXPECT_EQ(now[1], old[1]);
  // The last block kept must have its link cleared. Otherwise the chain would run on into old[2],
  // which has been freed.
  EXPECT_EQ(block<HandleSection>(now[1])->pNext, 0u);
  // Five elements take two blocks. Index 4 is the first slot of the second one, hence 200 + 4.
  EXPECT_EQ(block<HandleSection>(now[1])->elem[0], 204u);
  EXPECT_TRUE(isFree(old[2], 20));
  delete r;
}

TEST_F(SectionTest, GrowingReusesTheBlockAndAppendsNewOnes) {
  HandleRecord* r = new HandleRecord;
  fill(r->handleSection, 2, 100);
  std::vector<Handle> old = chain(r->handleSection);
  ASSERT_EQ(old.size(), 1u);
  fill(r->handleSection, 10, 300);
  std::vector<Handle> now = chain(r->handleSection);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0], old[0]);
  EXPECT_EQ(r->handleSection.numberOfElements(), 10u);
  // Ten elements are cut 4 + 4 + 2, so index 9 is the second slot of the third block and holds 300
  // + 9.
  EXPECT_EQ(block<HandleSection>(now[2])->elem[1], 309u);
  EXPECT_EQ(block<HandleSection>(now[2])->pNext, 0u);
  delete r;
  for (Handle h : now) EXPECT_TRUE(isFree(h, 20));  // the record's destruction freed them
}

// One input and its expected cut. uCount includes a terminator for every block, not one for the
// whole run: 31 characters with terminators are cut 15 + 15 + 1, which gives three blocks and 31 +
// 3 = 34 elements. An empty run takes no block, even when a terminator is passed.
struct Cut {
  unsigned uLength;
  bool fTerminator;
  unsigned uBlocks;
  unsigned uCount;
};

// Text blocks: 15 characters and the terminator, or 16 characters.
TEST_F(SectionTest, SetupCutsRunsIntoBlocks) {
  const Cut cuts[] = {{0, true, 0, 0},   {1, true, 1, 2},    {15, true, 1, 16},
                      {16, true, 2, 18}, {30, true, 2, 32},  {31, true, 3, 34},
                      {0, false, 0, 0},  {16, false, 1, 16}, {17, false, 2, 17},
                      {32, false, 2, 32}};
  std::string text;
  for (int i = 0; i < 40; ++i) text += static_cast<char>('a' + i % 26);
  const char nul = '\0';
  for (const Cut& c : cuts) {
    TextRecord* r = new TextRecord;
    // The terminator is passed by address, and a null pointer means that blocks are filled to the
    // last character without one.
    r->textSection.setup(text.data(), c.uLength, c.fTerminator ? &nul : nullptr);
    std::vector<Handle> blocks = chain(r->textSection);
    EXPECT_EQ(blocks.size(), c.uBlocks) << c.uLength << " " << c.fTerminator;
    EXPECT_EQ(r->textSection.numberOfElements(), c.uCount) << c.uLength << " " << c.fTerminator;
    const unsigned per = c.fTerminator ? 15 : 16;
    std::string joined;
    for (size_t i = 0; i < blocks.size(); ++i) {
      TextSection::Block* b = block<TextSection>(blocks[i]);
      // The last block may be partly filled: for 31 characters with terminators k is 15, 15 and
      // then 1.
      unsigned k = std::min<unsigned>(per, c.uLength - static_cast<unsigned>(i) * per);
      joined.append(b->elem, k);
      if (c.fTerminator) {
        // The terminator follows the last character directly, also in a block that is not full.
        EXPECT_EQ(b->elem[k], '\0');
      }
    }
    EXPECT_EQ(joined, text.substr(0, c.uLength));
    delete r;
  }
}

TEST_F(SectionTest, SetupReusesBlocksInOrderAndReleasesTheRest) {
  const char nul = '\0';
  const std::string text(40, 'x');
  TextRecord* r = new TextRecord;
  // With 15 characters to a block, 40 are cut 15 + 15 + 10.
  r->textSection.setup(text.data(), 40, &nul);
  std::vector<Handle> old = chain(r->textSection);
  ASSERT_EQ(old.size(), 3u);
  touchOtherSegment();
  r->textSection.setup("short", 5, &nul);
  EXPECT_EQ(lastChanged(), storage.locateSegment(old[0]));
  EXPECT_EQ(chain(r->textSection), std::vector<Handle>{old[0]});
  EXPECT_EQ(r->textSection.numberOfElements(), 6u);
  EXPECT_STREQ(block<TextSection>(old[0])->elem, "short");
  EXPECT_TRUE(isFree(old[1], 20));
  EXPECT_TRUE(isFree(old[2], 20));
  // An empty run keeps no block for a lone terminator, so even the first block is released.
  r->textSection.setup("", 0, &nul);
  EXPECT_EQ(r->textSection.firstBlock(), 0u);
  EXPECT_TRUE(isFree(old[0], 20));
  delete r;
}

// Reading back from an image of the storage.
class LoadedSectionTest : public SectionTest {
 protected:
  Storage::MemoryImage image;

  // The image bytes of the n bytes saved at a current address.
  unsigned char* imageBytes(Storage::MemoryImage& img, Handle h, size_t n) {
    // Images are kept by segment address and start behind the segment header, so both are
    // subtracted to get the offset. The address must belong to a segment that is still current.
    const Storage::Segment* pSegment = storage.locateSegment(h);
    std::vector<unsigned char>& bytes = img.images[pSegment->getAddress()];
    size_t off = h - pSegment->getAddress() - Storage::kSegmentHeaderSize;
    EXPECT_LE(off + n, bytes.size());
    return bytes.data() + off;
  }
  template <class R>
  const R* loaded(Handle h) {
    // Takes the address the record had when it was saved and finds its loaded copy. The tests use
    // the result only between loadImage and cleanupLoad.
    return static_cast<const R*>(storage.remapLoadedAddress(h, sizeof(R)));
  }
  static std::string readText(const TextRecord* r) {
    std::string s;
    for (TextSection::RestoreCursor c(r->textSection); c.isValid(); c.setToNextBlock()) {
      // Each block is translated before its characters are read, since the image may come from
      // another machine. The limit of 16 stops strnlen at the end of a block that has no
      // terminator.
      c.translateBlock();
      s.append(c.element(), strnlen(c.element(), 16));
    }
    return s;
  }
};

TEST_F(LoadedSectionTest, RestoreCursorReadsEveryElementAndStops) {
  // The sizes are the edges of 4-element blocks: empty, partly filled, exactly one, exactly two,
  // and one element more. After a full last block the cursor must stop rather than offer another
  // element.
  for (unsigned n : {0u, 3u, 4u, 8u, 9u}) {
    HandleRecord* r = new HandleRecord;
    fill(r->handleSection, n, 1000);
    Handle h = storage.addressOf(r);
    storage.recordImage(image);
    ASSERT_TRUE(storage.loadImage(image));
    const HandleRecord* lr = loaded<HandleRecord>(h);
    ASSERT_NE(lr, nullptr);
    std::vector<Handle> got;
    for (HandleSection::RestoreCursor c(lr->handleSection); c.isValid(); c.setToNext())
      got.push_back(*c.element());
    ASSERT_EQ(got.size(), n);
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(got[i], 1000 + i);
    storage.cleanupLoad();
    delete r;
  }
}

TEST_F(LoadedSectionTest, BulkRunComesBackWhole) {
  CodeRecord* r = new CodeRecord;
  std::vector<char> code(130);
  // Multiplying by 7 gives 130 different byte values, so a lost or misplaced block cannot go
  // unnoticed. The first byte is zero, which would end a copy that treated the run as text.
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<char>(i * 7);
  r->codeSection.setup(code.data(), 130, nullptr);
  EXPECT_EQ(chain(r->codeSection).size(), 3u);
  EXPECT_EQ(r->codeSection.numberOfElements(), 130u);
  Handle h = storage.addressOf(r);
  storage.recordImage(image);
  ASSERT_TRUE(storage.loadImage(image));
  const CodeRecord* lr = loaded<CodeRecord>(h);
  ASSERT_NE(lr, nullptr);
  // restore writes the whole run without being told a length, so the buffer is sized from the
  // element count first.
  std::vector<char> back(lr->codeSection.numberOfElements());
  lr->codeSection.restore(back.data());
  EXPECT_EQ(back, code);
  storage.cleanupLoad();
  delete r;
}

TEST_F(LoadedSectionTest, TextsComeBackInLocalForm) {
  const char nul = '\0';
  const std::string text = "THE QUICK BROWN FOX 0123456789";  // 30 characters, two blocks
  TextRecord* r = new TextRecord;
  r->uTextLength = static_cast<uint32_t>(text.size());
  r->textSection.setup(text.data(), r->uTextLength, &nul);
  const Handle h = storage.addressOf(r);
  const std::vector<Handle> blocks = chain(r->textSection);
  ASSERT_EQ(blocks.size(), 2u);

  // As saved here.
  storage.recordImage(image);
  ASSERT_TRUE(storage.loadImage(image));
  ASSERT_NE(loaded<TextRecord>(h), nullptr);
  EXPECT_EQ(readText(loaded<TextRecord>(h)), text);
  EXPECT_EQ(loaded<TextRecord>(h)->uTextLength, 30u);
  storage.cleanupLoad();

  // From a machine of the other byte order: every word of every image
  // swapped, the characters in their own order.
  Storage::MemoryImage swapped = image;
  for (auto& kv : swapped.images)
    Storage::translateWords(kv.second.data(), static_cast<unsigned>(kv.second.size()));
  // Swapping a second time undoes the first swap. Only the 16 characters are put back; the link
  // behind them stays swapped like the other words.
  for (Handle b : blocks) Storage::translateWords(imageBytes(swapped, b, 16), 16);
  ASSERT_TRUE(storage.loadImage(swapped));
  ASSERT_NE(loaded<TextRecord>(h), nullptr);
  // Left untranslated, the length 0x0000001E would read as 0x1E000000.
  EXPECT_EQ(loaded<TextRecord>(h)->uTextLength, 30u);
  EXPECT_EQ(readText(loaded<TextRecord>(h)), text);
  storage.cleanupLoad();

  // From an EBCDIC machine.
  auto a2e = [](char c) -> unsigned char {
    // EBCDIC letters lie in three runs with gaps between them, so each run needs its own base. The
    // last starts at 0xE2, not 0xE1. The terminator falls through to 0x00 and stays a terminator.
    if (c >= 'A' && c <= 'I') return static_cast<unsigned char>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return static_cast<unsigned char>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return static_cast<unsigned char>(0xE2 + (c - 'S'));
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(0xF0 + (c - '0'));
    return c == ' ' ? 0x40 : 0x00;
  };
  for (Handle b : blocks) {
    unsigned char* p = imageBytes(image, b, 16);
    for (int i = 0; i < 16; ++i) p[i] = a2e(static_cast<char>(p[i]));
  }
  Storage::Descriptor d;
  // The descriptor stands at the start of the image with address 0. Its encoding field is what
  // tells the loader to convert the characters. This changes image itself, so the case comes after
  // the copy for the swapped one was taken.
  std::memcpy(&d, image.images[0].data(), sizeof d);
  d.uCharEnc = Storage::kCharEncodingEbcdic;
  std::memcpy(image.images[0].data(), &d, sizeof d);
  ASSERT_TRUE(storage.loadImage(image));
  ASSERT_NE(loaded<TextRecord>(h), nullptr);
  EXPECT_EQ(readText(loaded<TextRecord>(h)), text);
  storage.cleanupLoad();
  delete r;
}

TEST_F(LoadedSectionTest, LinksThatNameNoLoadedBlockEndTheWalk) {
  const char nul = '\0';
  TextRecord* r = new TextRecord;
  const std::string text(40, 'y');
  r->textSection.setup(text.data(), 40, &nul);
  HandleRecord* hr = new HandleRecord;
  fill(hr->handleSection, 9, 1);
  const Handle h = storage.addressOf(r), hh = storage.addressOf(hr);
  const std::vector<Handle> blocks = chain(r->textSection);
  storage.recordImage(image);
  // The text's second link and the handle section's head point nowhere.
  const Handle nowhere[] = {0x7ffffff0u, blocks[0] + 2, 4};
  for (Handle bad : nowhere) {
    Storage::MemoryImage damaged = image;
    // The link stands behind the 16 characters. With the second block's link broken, two blocks of
    // 15 remain readable, hence 30 of the 40 characters.
    std::memcpy(imageBytes(damaged, blocks[1] + 16, 4), &bad, 4);
    std::memcpy(imageBytes(damaged, hh, 4), &bad, 4);
    ASSERT_TRUE(storage.loadImage(damaged));
    EXPECT_EQ(readText(loaded<TextRecord>(h)), text.substr(0, 30));
    HandleSection::RestoreCursor c(loaded<HandleRecord>(hh)->handleSection);
    EXPECT_FALSE(c.isValid());
    // Only the head is damaged and the element count still says 9, so the buffer has room for
    // nine. The 77s must survive, as restore may write nothing when the first block cannot be
    // found.
    std::vector<Handle> sink(9, 77);
    loaded<HandleRecord>(hh)->handleSection.restore(sink.data());
    EXPECT_EQ(sink, std::vector<Handle>(9, 77));
    storage.cleanupLoad();
  }
  delete hr;
  delete r;
}

}  // namespace
