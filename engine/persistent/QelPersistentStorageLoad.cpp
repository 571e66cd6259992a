// Load, restore and snapshots of the persistent storage.
//
// A load reads the descriptor, checks byte order, character code and
// version, rebuilds the segment map from its node images and loads every
// segment into a buffer of its own; every saved size, address and count is
// checked against the image it came from before anything is read on its
// word. Restore re-creates the objects; the loaded images stay on the media
// until the next committed update replaces them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "persistent/QelPersistentMediaAccess.h"
#include "persistent/QelPersistentNodeImage.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStore.h"

namespace QelPersistent {

namespace {

// Carries a load through shared state: the loaded descriptor, the media access and the loaded
// segment map. initLoad or initMemFileLoad opens a source and reads the descriptor, load brings in
// the segment map, the segments and the object maps, and restore has the stores re-create their
// objects before cleanupLoad frees the rest; loadImage does the opening and loading in one call.
// The descriptor has to come first, because the translate flags taken from it govern how later
// images are converted. In the other direction, writeSnapshot sends the current descriptor, map
// nodes and segments to a sink.
const uint32_t kMinorWithStore34 = 0x0201FFFF;
const uint32_t kMinorWithStore35 = 0x02030000;

// Always eight digits, so 0x1A0 becomes 000001A0; the error details below name keys in this form.
std::string hex8(uint32_t v) {
  char sz[12];
  std::snprintf(sz, sizeof sz, "%08X", v);
  return sz;
}

// All three fields must be zero. A descriptor with first node 0 but a node count of 1 is not
// empty: it goes to the restoring constructor in loadSegmentMap.
bool isEmptyMap(const QelBTree::Descriptor& d) {
  return d.pFirstNode == 0 && d.uNumOfNodes[QelBTree::OUTER] == 0 &&
         d.uNumOfNodes[QelBTree::INNER] == 0;
}

}  // namespace

// Images of a MemoryImage, by key.
class Storage::MemoryImageLoader : public MediaAccess {
 public:
  explicit MemoryImageLoader(const MemoryImage& image) : MediaAccess(MEDIA_MEMFILE, 0), iv_image(image) {}
  int startUpdate(Descriptor*) override { return 0; }
  void loadImage(Handle& ref, void* pBuffer, uint32_t uLength) override {
    checkImageSize(ref, uLength);
    iv_image.read(ref, pBuffer, uLength);
  }
  int saveImage(Handle, const void*, uint32_t, int, int32_t&, const QelBTree::Scopes*) override {
    return 0;
  }
  int deleteImage(Handle) override { return 0; }
  void checkImageSize(Handle ref, uint32_t uLength) override {
    // A request for 0 bytes passes the size comparison, so the key itself is looked up as well and
    // a missing image is still refused. An image longer than the request is accepted.
    if (iv_image.sizeOf(ref) < uLength || (uLength == 0 && iv_image.images.count(ref) == 0))
      throw LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, hex8(ref).c_str());
  }

 private:
  // A reference, not a copy: reading through this object needs the caller's image to be still
  // alive.
  const MemoryImage& iv_image;
};

// Takes ownership of pMediaAccess; cleanupLoad or the failure path of initLoad deletes it. Both
// pointers are overwritten without being freed, so callers cancel an earlier load first.
void Storage::startLoad(MediaAccess* pMediaAccess) {
  iv_pLoadedDescriptor = new Descriptor();
  std::memset(iv_pLoadedDescriptor, 0, sizeof(Descriptor));
  iv_pMediaAccess = pMediaAccess;
}

void Storage::loadDescriptorImage() {
  // Key 0 stands for the descriptor, which is why loadSegmentImage refuses a segment with that
  // key.
  Handle ref = 0;
  iv_pMediaAccess->loadImage(ref, iv_pLoadedDescriptor, sizeof(Descriptor));
}

bool Storage::checkEncoding() {
  Descriptor& d = *iv_pLoadedDescriptor;
  // The mark is compared as read; if it differs, the whole descriptor is translated and the mark
  // is compared again at the end. The character code is looked at after the translation, when its
  // word is in this machine's order.
  iv_fTranslateWords = d.uWordEnc != kWordEncoding;
  if (iv_fTranslateWords) translateWords(&d, sizeof d);
  iv_fTranslateChars = d.uCharEnc != kCharEncodingAscii;
  // Neither byte order gives the mark: no descriptor.
  return d.uWordEnc == kWordEncoding;
}

namespace {

void report(LoadReport* pContext, unsigned int uReason, const char* pszDetails) {
  if (pContext != nullptr)
    pContext->setRetCode(QelDataVector::rcInstructionError,
                         static_cast<QelDataVector::RetCodeReason>(uReason), pszDetails);
}

}  // namespace

// On success the descriptor and the media access stay in place for load. On failure both are gone
// again, so a following load returns false and a following restore finds nothing to do.
bool Storage::initLoad(LoadReport* pContext, IString& strConfigSet, IString& strConfigLevel,
                       IString& strConfigVersion, IString& strConfigLocation,
                       IFile* pSnapshotImageFile, int* pfPlaybackInfoAvail) {
  if (iv_pLoadedDescriptor != nullptr || iv_pMediaAccess != nullptr) cancelLoad();
  MediaAccess* pMediaAccess;
  // The playback pointer also selects the reader: without it the file is opened through
  // FileMediaAccess, with it through SnapshotLoader, whose byte count checkSnapshotLength uses
  // later.
  if (pSnapshotImageFile != nullptr && pfPlaybackInfoAvail == nullptr)
    pMediaAccess = new FileMediaAccess(pSnapshotImageFile, nullptr, getMediaIO());
  else if (pSnapshotImageFile != nullptr)
    pMediaAccess = new SnapshotLoader(pSnapshotImageFile);
  else
    pMediaAccess = createMediaAccess(iv_media);
  startLoad(pMediaAccess);
  iv_fLoadFromOwnMedia = pSnapshotImageFile == nullptr;
  // Undoes what startLoad and checkEncoding have set up. A null pError means the failure is
  // reported to the context but not notified, as for the version mismatch.
  auto fail = [&](unsigned int uReason, const char* pszDetails, const MediaAccess::LoadError* pError) {
    report(pContext, uReason, pszDetails);
    if (pError != nullptr) pError->notify();
    delete iv_pMediaAccess;
    iv_pMediaAccess = nullptr;
    delete iv_pLoadedDescriptor;
    iv_pLoadedDescriptor = nullptr;
    iv_fTranslateWords = iv_fTranslateChars = false;
    return false;
  };
  try {
    loadDescriptorImage();
  } catch (const MediaAccess::LoadError& e) {
    return fail(e.getRetCodeReason(), e.getDetails(), &e);
  }
  // Comes before the version check because the version words can be compared only once they are in
  // native byte order.
  if (!checkEncoding()) {
    MediaAccess::LoadError e(QelDataVector::rsnPersistentStateImagePartIsNotValid, "RECOVERY\\A0000000");
    return fail(e.getRetCodeReason(), e.getDetails(), &e);
  }
  Descriptor& d = *iv_pLoadedDescriptor;
  // The major number alone decides; an equal or older one goes on, whatever its minor. A refused
  // image with major 3 and minor 0x00010000 gives the details 00000003.00010000.
  if (d.uVersionMajor > VERSION_MAJOR)
    return fail(QelDataVector::rsnIncompatiblePersistentStateImage,
                (hex8(d.uVersionMajor) + "." + hex8(d.uVersionMinor)).c_str(), nullptr);
  char* texts[] = {d.szConfigSet, d.szConfigLevel, d.szConfigVersion, d.szConfigLocation};
  IString* outputs[] = {&strConfigSet, &strConfigLevel, &strConfigVersion, &strConfigLocation};
  for (int i = 0; i < 4; ++i) {
    // The size of szConfigSet is used for all four fields, so they have to be equally long. The
    // last byte is then forced to zero, which keeps the string assignment inside the field when
    // the image has no terminator.
    translateChars(texts[i], sizeof d.szConfigSet);
    texts[i][sizeof d.szConfigSet - 1] = '\0';
    *outputs[i] = texts[i];
  }
  if (pfPlaybackInfoAvail != nullptr) *pfPlaybackInfoAvail = static_cast<int>(d.fInRecordingMode);
  return true;
}

// Does not call checkEncoding, so the image has to be in this process's own encoding, as
// recordMemFileSnapshot writes it. A LoadError goes through to the caller.
void Storage::initMemFileLoad(MemFile* pMemFile) {
  if (iv_pLoadedDescriptor != nullptr || iv_pMediaAccess != nullptr) cancelLoad();
  startLoad(new MemFileLoader(pMemFile));
  iv_fLoadFromOwnMedia = false;
  loadDescriptorImage();
}

// Reports failure by returning null instead of throwing. A media error is kept in
// iv_uNodeLoadError, and the first one wins; loadSegmentMap clears it before the rebuild and
// throws it afterwards. A node that was read but does not parse leaves no such error and ends up
// there as SEGMENT MAP.
QelBTree::Node* Storage::loadSegmentMapNodeImage(QelBTree::NodeRef ref, QelBTree* pTree, int scope) {
  if (iv_pMediaAccess == nullptr) return nullptr;
  unsigned char image[SEGMENT_MAP_NODE_SIZE];
  Handle key = ref;
  try {
    iv_pMediaAccess->loadImage(key, image, sizeof image);
  } catch (const MediaAccess::LoadError& e) {
    if (iv_uNodeLoadError == 0) {
      iv_uNodeLoadError = e.getRetCodeReason();
      iv_strNodeLoadError = e.getDetails();
    }
    return nullptr;
  }
  if (iv_fTranslateWords) translateWords(image, sizeof image);
  LoadedSegmentMapNode* pNode = new LoadedSegmentMapNode(ref);
  if (!QelPersistentNodeImage::load(*pTree, pNode->getBTreeNode(), scope, image, sizeof image,
                                    kSavedSegmentMapElemSize)) {
    delete pNode;
    return nullptr;
  }
  return pNode->getBTreeNode();
}

void Storage::loadSegmentMap() {
  const QelBTree::Descriptor& map = iv_pLoadedDescriptor->btreeDescriptor[0];
  iv_uNodeLoadError = 0;
  iv_strNodeLoadError.clear();
  // An empty map has no first node to fetch, so it is built without going to the media.
  iv_pLoadedSegmentMap = isEmptyMap(map) ? new LoadedSegmentMap() : new LoadedSegmentMap(&map);
  if (!iv_pLoadedSegmentMap->restoreFailed()) return;
  if (iv_uNodeLoadError != 0) throw MediaAccess::LoadError(iv_uNodeLoadError, iv_strNodeLoadError.c_str());
  throw MediaAccess::LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, "SEGMENT MAP");
}

bool Storage::loadSegmentImage(SegmentMapElem& e, uint64_t& uEnd) {
  e.iv_pNative = nullptr;
  const uint32_t uSize = e.iv_uSegmentSize;
  // Checked before the allocation, so that a saved size larger than its image is refused before a
  // buffer of that size is asked for.
  iv_pMediaAccess->checkImageSize(e.iv_pSegment, uSize);
  char* pBuffer = new char[uSize == 0 ? 1 : uSize];
  Handle key = e.iv_pSegment;
  try {
    iv_pMediaAccess->loadImage(key, pBuffer, uSize);
  } catch (...) {
    delete[] pBuffer;
    throw;
  }
  // The element owns the buffer before the range check below can throw; cleanupSegmentImages then
  // frees it with the others.
  e.iv_pSegment = key;
  e.iv_pNative = pBuffer;
  // Segments lie apart, in ascending order, inside the 32-bit space.
  const uint64_t uFirst = static_cast<uint64_t>(key) + kSegmentHeaderSize;
  // uEnd is the end of the previous segment, header included. A segment at 0x1000 with 0x800 bytes
  // sets it to 0x1800 plus the header size, and a next key below that is refused. The sums are
  // 64-bit, so one past 0xFFFFFFFF is seen as too large instead of wrapping to a small address;
  // ending exactly at the limit is allowed.
  if (key == 0 || key < uEnd || uFirst + uSize > 0x100000000ull)
    throw MediaAccess::LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid,
                                 ("SEGMENT " + hex8(key)).c_str());
  if (iv_fTranslateWords) translateWords(pBuffer, uSize);
  uEnd = uFirst + uSize;
  return true;
}

void Storage::loadSegmentImages() {
  LoadedSegmentMap::Cursor cursor(*iv_pLoadedSegmentMap);
  uint64_t uEnd = 0;
  // A pass of its own, because the elements still hold whatever pointer came with the saved map.
  // If a later segment failed to load, cleanupSegmentImages would otherwise delete those leftover
  // values.
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) cursor.element().iv_pNative = nullptr;
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) loadSegmentImage(cursor.element(), uEnd);
}

// Object-map nodes lie in blocks of the loaded segments: descriptors whose
// node counts need more bytes than the segments hold are refused before any
// map is rebuilt, so the rebuilds stay within a multiple of the image's size.
bool Storage::loadStores() {
  const std::vector<int> order = restoreOrder(restoreFromVersion());
  uint64_t uSegmentBytes = 0;
  LoadedSegmentMap::Cursor cursor(*iv_pLoadedSegmentMap);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext())
    if (cursor.element().iv_pNative != nullptr) uSegmentBytes += cursor.element().iv_uSegmentSize;
  uint64_t uNodeBytes = 0;
  for (int i : order) {
    if (iv_pStore[i] == nullptr) continue;
    // Slot 0 of btreeDescriptor is the segment map, so the object map of store 7 is in slot 8. The
    // counts are widened before multiplying, since two 32-bit values can overflow 32 bits.
    const QelBTree::Descriptor& d = iv_pLoadedDescriptor->btreeDescriptor[1 + i];
    uNodeBytes += static_cast<uint64_t>(d.uNumOfNodes[QelBTree::INNER]) * Store::kInnerNodeBlockSize +
                  static_cast<uint64_t>(d.uNumOfNodes[QelBTree::OUTER]) * Store::kOuterNodeBlockSize;
  }
  // Equality passes: maps that fill the segments exactly are still possible.
  if (uNodeBytes > uSegmentBytes) return false;
  for (int i : order)
    if (iv_pStore[i] != nullptr && !iv_pStore[i]->load(&iv_pLoadedDescriptor->btreeDescriptor[1 + i]))
      return false;
  return true;
}

// A snapshot is its descriptor, every segment-map node and every segment,
// one after the other and nothing more: a part repeated, missing or shifted
// leaves a stream of another length.
void Storage::checkSnapshotLength() const {
  // Applies to stream snapshots alone, and has to run after the last segment has been read, when
  // bytesRead covers the whole image.
  if (iv_pMediaAccess->getMedia() != MEDIA_SNAPS) return;
  SnapshotLoader* pLoader = static_cast<SnapshotLoader*>(iv_pMediaAccess);
  const QelBTree::Descriptor& map = iv_pLoadedDescriptor->btreeDescriptor[0];
  // With 1 inner node, 3 outer nodes and two segments of 4096 bytes, the expected length is the
  // descriptor plus 4 node images plus 8192 bytes. Bytes left over behind that are refused through
  // atEnd.
  uint64_t uExpected = sizeof(Descriptor) + static_cast<uint64_t>(SEGMENT_MAP_NODE_SIZE) *
                                                (static_cast<uint64_t>(map.uNumOfNodes[QelBTree::INNER]) +
                                                 map.uNumOfNodes[QelBTree::OUTER]);
  LoadedSegmentMap::Cursor cursor(*iv_pLoadedSegmentMap);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) uExpected += cursor.element().iv_uSegmentSize;
  if (pLoader->bytesRead() != uExpected || !pLoader->atEnd())
    throw MediaAccess::LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid,
                                 ("SNAPSHOT LENGTH " + std::to_string(uExpected)).c_str());
}

// Stops at the first store with an unresolved record and names both: store 7 with handle 0x1A0
// gives OBJECT 7 000001A0.
void Storage::checkLoadedObjectMaps() const {
  for (int i = 0; i < TOTAL_STORES; ++i) {
    Handle hUnresolved = 0;
    if (iv_pStore[i] != nullptr && !iv_pStore[i]->resolvesLoadedRecords(&hUnresolved))
      throw MediaAccess::LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid,
                                   ("OBJECT " + std::to_string(i) + " " + hex8(hUnresolved)).c_str());
  }
}

// The steps build on each other: the map lists the segments, and the object maps lie in the
// segments' buffers. After a failure the parts already loaded stay allocated until the load is
// cancelled, which the next initLoad does itself.
bool Storage::load(LoadReport* pContext) {
  if (iv_pLoadedDescriptor == nullptr || iv_pMediaAccess == nullptr) return false;
  try {
    loadSegmentMap();
    loadSegmentImages();
    checkSnapshotLength();
    if (!loadStores())
      throw MediaAccess::LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, "OBJECT MAP");
    checkLoadedObjectMaps();
  } catch (const MediaAccess::LoadError& e) {
    report(pContext, e.getRetCodeReason(), e.getDetails());
    e.notify();
    return false;
  }
  // Runs last, so a failed load leaves this storage's own locations untouched. A snapshot opened
  // through FileMediaAccess is kept out by iv_fLoadFromOwnMedia, since its slots belong to another
  // file.
  if (iv_fLoadFromOwnMedia && iv_pMediaAccess->getMedia() == MEDIA_FILE && iv_media == MEDIA_FILE)
    takeOverLoadedSlots();
  return true;
}

// The loaded state's images stay on the single file until a commit of this
// storage no longer names them: every loaded location counts as saved, with
// the slot its committed copy is in, so no write of this storage lands on a
// committed copy.
void Storage::takeOverLoadedSlots() {
  const auto& slots = static_cast<FileMediaAccess*>(iv_pMediaAccess)->loadedSlots();
  // Current images by the magnitude of their location; the sign carries the slot and is left out
  // of the key. A segment at 5 and a loaded copy at -5 therefore meet under 5, and the segment
  // takes over -5. One pointer of each pair is set, the other is null.
  std::map<uint32_t, std::pair<Segment*, SegmentMapNode*>> live;
  CurrentSegmentMap::Cursor cursor(*iv_pCurrentSegmentMap);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    Segment* pSegment = static_cast<Segment*>(cursor.element().iv_pNative);
    live[static_cast<uint32_t>(std::abs(pSegment->location()))] = {pSegment, nullptr};
  }
  for (auto& kv : iv_collOfSegmentMapNodes)
    live[static_cast<uint32_t>(std::abs(kv.second->location()))] = {nullptr, kv.second};
  for (const auto& kv : slots) {
    const int32_t nLocation = kv.first, nSigned = kv.second;
    // Location 1 is the descriptor's, which is neither a segment nor a map node and so has its own
    // two fields.
    if (nLocation == 1) {
      iv_fDescriptorWasSaved = true;
      iv_nDescriptorLocation = nSigned;
      continue;
    }
    if (nLocation > iv_nLastImageLocation) iv_nLastImageLocation = nLocation;
    auto it = live.find(static_cast<uint32_t>(nLocation));
    if (it != live.end()) {
      if (it->second.first != nullptr) {
        it->second.first->location() = nSigned;
        it->second.first->markSaved(true);
      } else {
        it->second.second->location() = nSigned;
        it->second.second->markSaved(true);
      }
      continue;
    }
    // Nothing current uses this location, so the loaded copy is entered as obsolete with its
    // signed slot, replacing an entry already there.
    iv_collOfObsoleteImages.erase(static_cast<uint32_t>(nLocation));
    addObsoleteImage(true, nSigned, 0);
  }
}

// Does not stop the restore: the first refusal is remembered, later ones are ignored, and restore
// reports it once the loaded state has been cleaned up.
void Storage::refuseRestoredRecord(const char* pszDetails) {
  if (iv_fRestoreRefused) return;
  iv_fRestoreRefused = true;
  iv_strRestoreRefusal = pszDetails != nullptr ? pszDetails : "";
}

// Having nothing loaded counts as success. A false result means that a record was refused, not
// that the restore was undone: the stores have run to the end and the loaded images are freed
// either way.
bool Storage::restore(int fDeleteImages, LoadReport* pContext) {
  if (iv_pLoadedDescriptor == nullptr || iv_pLoadedSegmentMap == nullptr) {
    cleanupLoad(0, 0);
    return true;
  }
  ++iv_uRestoreSerial;
  iv_fRestoreRefused = false;
  iv_strRestoreRefusal.clear();
  const std::vector<int> order = restoreOrder(restoreFromVersion());
  // Lowers the flag on leaving the block, also when a store's restore throws.
  struct RestoreFlag {
    bool& f;
    explicit RestoreFlag(bool& flag) : f(flag) { f = true; }
    ~RestoreFlag() { f = false; }
  };
  {
    RestoreFlag flag(iv_fDoingRestore);
    // The first group ends with slot 35 when the image has it, else with
    // slot 6; the structure's internal sources are made sure of after it.
    const size_t uFirstGroup = std::find(order.begin(), order.end(), 7) - order.begin();
    for (size_t k = 0; k < order.size(); ++k) {
      // For the order 0 to 6, 35, 7 and on, 7 is found at index 8, so the hook runs after the
      // first eight stores. Without 7 in the order the index equals order.size(), which k never
      // reaches, and the hook is not called.
      if (k == uFirstGroup && cv_pfnBetweenRestoreGroups != nullptr) cv_pfnBetweenRestoreGroups();
      if (iv_pStore[order[k]] != nullptr) iv_pStore[order[k]]->restore();
    }
  }
  // A second pass, so that completeRestore runs when all stores in the order have been restored
  // and iv_fDoingRestore is down again.
  for (int i : order)
    if (iv_pStore[i] != nullptr) iv_pStore[i]->completeRestore();
  cleanupLoad(fDeleteImages, 0);
  if (!iv_fRestoreRefused) return true;
  iv_fRestoreRefused = false;
  MediaAccess::LoadError error(QelDataVector::rsnPersistentStateImagePartIsNotValid, iv_strRestoreRefusal.c_str());
  report(pContext, error.getRetCodeReason(), error.getDetails());
  error.notify();
  return false;
}

void Storage::keepLoadedImage(Handle key) {
  if (key == 0) return;
  // A current image under the same key replaces the loaded one in place.
  Segment* pSegment = locateSegment(key);
  // The address is compared because a segment found for the key may merely contain it; a match
  // needs the segment to start there. With no current image under the key, the loaded one is
  // listed as obsolete.
  if (pSegment != nullptr && pSegment->getAddress() == key) {
    pSegment->markSaved(true);
    return;
  }
  auto it = iv_collOfSegmentMapNodes.find(key);
  if (it != iv_collOfSegmentMapNodes.end()) {
    it->second->markSaved(true);
    return;
  }
  iv_collOfObsoleteImages.insert(key);
}

// True just for a load from this storage's own separate files when deletion was asked for; the
// single file is handled by takeOverLoadedSlots instead. It reads iv_pMediaAccess and two flags,
// so cleanupLoad must not reset these before its last call.
bool Storage::deletesLoadedImages() const {
  return iv_fDeleteLoadedImages && iv_fLoadFromOwnMedia && iv_media != MEDIA_FILE &&
         iv_pMediaAccess != nullptr && iv_pMediaAccess->getMedia() == MEDIA_FILES;
}

void Storage::cleanupSegmentImages() {
  if (iv_pLoadedSegmentMap == nullptr) return;
  const bool fKeep = deletesLoadedImages();
  LoadedSegmentMap::Cursor cursor(*iv_pLoadedSegmentMap);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    SegmentMapElem& e = cursor.element();
    if (fKeep) keepLoadedImage(e.iv_pSegment);
    // The map elements hold plain pointers, so the buffers have to be freed here, before
    // cleanupLoad deletes the map.
    delete[] static_cast<char*>(e.iv_pNative);
    e.iv_pNative = nullptr;
  }
}

void Storage::removeLoadedSegmentMapNode(LoadedSegmentMapNode* pNode) {
  if (deletesLoadedImages()) keepLoadedImage(pNode->getOldSegmentMapNode());
}

// The order matters: the stores let go first, while the buffers holding their object-map nodes
// still exist, then the buffers go, then the map. With nothing loaded the deletes act on null
// pointers, so the call is harmless.
void Storage::cleanupLoad(int fDeleteImages, int) {
  iv_fDeleteLoadedImages = fDeleteImages != 0;
  for (int i = 0; i < TOTAL_STORES; ++i)
    if (iv_pStore[i] != nullptr) iv_pStore[i]->cleanupLoad();
  cleanupSegmentImages();
  delete iv_pLoadedSegmentMap;
  iv_pLoadedSegmentMap = nullptr;
  // The loaded descriptor is replaced by the next commit, which then drops
  // the images kept above.
  if (deletesLoadedImages()) iv_fDescriptorUpdated = true;
  delete iv_pLoadedDescriptor;
  iv_pLoadedDescriptor = nullptr;
  delete iv_pMediaAccess;
  iv_pMediaAccess = nullptr;
  iv_fDeleteLoadedImages = false;
  iv_fLoadFromOwnMedia = false;
  iv_fTranslateWords = false;
  iv_fTranslateChars = false;
}

// Images in memory.

bool Storage::loadImage(const MemoryImage& image) {
  // Reports no reason for a failure: a LoadError becomes false and the load is cancelled. After
  // true, the loaded state waits for restore. The snapshot length check is left out, as these
  // images are fetched by key and not from a stream.
  cancelLoad();
  startLoad(new MemoryImageLoader(image));
  iv_fLoadFromOwnMedia = false;
  bool fOk;
  try {
    loadDescriptorImage();
    fOk = checkEncoding() && iv_pLoadedDescriptor->uVersionMajor <= VERSION_MAJOR;
  } catch (const MediaAccess::LoadError&) {
    fOk = false;
  }
  if (fOk) {
    Descriptor& d = *iv_pLoadedDescriptor;
    for (char* p : {d.szConfigSet, d.szConfigLevel, d.szConfigVersion, d.szConfigLocation})
      translateChars(p, sizeof d.szConfigSet);
    try {
      loadSegmentMap();
      loadSegmentImages();
      fOk = loadStores();
      if (fOk) checkLoadedObjectMaps();
    } catch (const MediaAccess::LoadError&) {
      fOk = false;
    }
  }
  if (!fOk) cancelLoad();
  return fOk;
}

// Snapshots.

namespace {

// Gathers the snapshot's many small pieces (node images, segments of a few
// kilobytes) into large writes: one stream call, and one system call, per
// megabyte. flush writes the rest; an error of either throws its text.
class FileSink {
 public:
  // The destructor writes nothing, so the user has to call flush after the last write or lose what
  // is still buffered.
  explicit FileSink(IFile* pFile) : iv_pFile(pFile), iv_buffer(new char[kBufferSize]) {}
  void write(const void* pData, size_t nSize) {
    // iv_nUsed never exceeds the buffer size, so the subtraction cannot wrap. With 1,000,000 bytes
    // used, 48,576 are free: a piece of 100,000 first flushes and is then copied to the start. A
    // piece of a megabyte or more goes straight out, after the flush so that the byte order is
    // kept.
    if (nSize > kBufferSize - iv_nUsed) {
      flush();
      if (nSize >= kBufferSize) {
        put(pData, nSize);
        return;
      }
    }
    std::memcpy(iv_buffer.get() + iv_nUsed, pData, nSize);
    iv_nUsed += nSize;
  }
  void flush() {
    const size_t nUsed = iv_nUsed;
    // Reset before the write, so that bytes whose write threw are not sent a second time.
    iv_nUsed = 0;
    if (nUsed != 0) put(iv_buffer.get(), nUsed);
  }

 private:
  static constexpr size_t kBufferSize = size_t(1) << 20;
  void put(const void* pData, size_t nSize) {
    // Cleared so that an old error is not reported for this write; if the stream sets none, EIO
    // stands in. The data goes out as one item, so a result of 1 means all of it was written.
    // nSize must not be 0, which would return 0 and look like a failure.
    errno = 0;
    if (IFile::fwrite(pData, static_cast<unsigned>(nSize), 1, iv_pFile) != 1) {
      const int nErrno = errno != 0 ? errno : EIO;
      throw IString((std::to_string(nErrno) + ": " + std::strerror(nErrno)).c_str());
    }
  }
  IFile* iv_pFile;
  std::unique_ptr<char[]> iv_buffer;
  size_t iv_nUsed = 0;
};

struct MemFileSink {
  Storage::MemFile* pFile;
  void write(const void* pData, size_t nSize) {
    if (!pFile->write(pData, static_cast<unsigned>(nSize))) throw IString("MEMFILE: OUT OF MEMORY");
  }
};

}  // namespace

template <class Sink>
void Storage::writeSnapshot(Sink& sink) {
  // Both calls come before the descriptor is written, because it goes out first and has to
  // describe the maps as they are in the pieces that follow.
  updateStores();
  setupSegmentMapDescriptor();
  iv_pCurrentDescriptor->chTakeoverMode = 'S';
  sink.write(iv_pCurrentDescriptor, sizeof(Descriptor));
  struct Visit {
    Storage* pStorage;
    Sink* pSink;
    static int node(QelBTree::Node* pNode, int, void* pParam, QelBTree*) {
      Visit* v = static_cast<Visit*>(pParam);
      unsigned char image[SEGMENT_MAP_NODE_SIZE];
      v->pStorage->recordSegmentMapNodeImage(pNode, image);
      v->pSink->write(image, sizeof image);
      return 1;
    }
  } visit = {this, &sink};
  // The pieces carry no keys or lengths of their own, so their order is part of the format: all
  // map nodes, then the segments in cursor order.
  iv_pCurrentSegmentMap->allNodesDo(&Visit::node, &visit);
  CurrentSegmentMap::Cursor cursor(*iv_pCurrentSegmentMap);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
    const Segment* pSegment = static_cast<const Segment*>(cursor.element().iv_pNative);
    sink.write(pSegment->data(), pSegment->getSize());
  }
}

void Storage::recordSnapshot(IFile* pImageFile, int fEnterRecordingMode) {
  FileSink sink(pImageFile);
  // Set before writeSnapshot so that the value lands in the image, where initLoad reads it back
  // for pfPlaybackInfoAvail.
  iv_pCurrentDescriptor->fInRecordingMode = static_cast<uint32_t>(fEnterRecordingMode);
  writeSnapshot(sink);
  sink.flush();
  errno = 0;
  // A successful fwrite may have filled no more than the stream's buffer, so a full disk can show
  // up first here.
  if (IFile::fflush(pImageFile) != 0) {
    const int nErrno = errno != 0 ? errno : EIO;
    throw IString((std::to_string(nErrno) + ": " + std::strerror(nErrno)).c_str());
  }
  iv_pCurrentDescriptor->fInRecordingMode = 0;
}

// The caller owns the returned file. If a write fails, the partial file is deleted and the
// exception passed on.
Storage::MemFile* Storage::recordMemFileSnapshot() {
  MemFile* pMemFile = new MemFile();
  MemFileSink sink = {pMemFile};
  try {
    writeSnapshot(sink);
  } catch (...) {
    delete pMemFile;
    throw;
  }
  return pMemFile;
}

// Uses the same sum as checkSnapshotLength, but over the current map as it stands, without running
// updateStores first.
size_t Storage::getSnapshotSize() const {
  size_t nSize = sizeof(Descriptor) +
                 static_cast<size_t>(SEGMENT_MAP_NODE_SIZE) *
                     (iv_pCurrentSegmentMap->numberOfNodes(QelBTree::INNER) +
                      iv_pCurrentSegmentMap->numberOfNodes(QelBTree::OUTER));
  CurrentSegmentMap::Cursor cursor(*iv_pCurrentSegmentMap);
  for (bool f = cursor.setToFirst(); f; f = cursor.setToNext())
    nSize += cursor.element().iv_uSegmentSize;
  return nSize;
}

}  // namespace QelPersistent
