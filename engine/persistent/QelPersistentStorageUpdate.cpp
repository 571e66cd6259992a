// Update and commit of the persistent storage: the changed segments, then
// the changed segment-map nodes, then the descriptor that commits them; the
// images made obsolete are deleted only once the commit is done.
//
// An element leaves its changed list only when the update that wrote it is
// committed; an update that fails on the way puts back the saved flags and
// locations of what it wrote, so the next update writes all of it again and
// never writes over the committed copy of an image.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/QelNotification.h"
#include "persistent/QelPersistentMediaAccess.h"
#include "persistent/QelPersistentNodeImage.h"
#include "persistent/QelPersistentStorage.h"
#include "persistent/QelPersistentStore.h"

namespace QelPersistent {

// What an update wrote, and the state to put back if it is not committed.
struct Storage::SavedElement {
  Segment* pSegment;
  SegmentMapNode* pNode;
  bool fWasSaved;
  int32_t nLocation;
};

namespace {

// Widens to 64 bits before negating, so the lowest int32_t value does not overflow: -2147483648
// gives 2147483648. The sign is dropped, so locations 7 and -7 both give 7.
uint32_t magnitude(int32_t n) { return static_cast<uint32_t>(n < 0 ? -static_cast<int64_t>(n) : n); }

struct RemapParam {
  const Storage* pStorage;
  // True names nodes by the magnitude of their image location, false by their storage address.
  bool fLocations;
};

// Callback for the node save and the descriptor setup; pParam must point to a RemapParam that
// outlives the call, which is why the callers can keep it on their stack.
QelBTree::NodeRef remapNodeRef(QelBTree::Node* pNode, void* pParam) {
  const RemapParam* p = static_cast<const RemapParam*>(pParam);
  return p->pStorage->remapSegmentMapNodePtr(pNode, p->fLocations);
}

}  // namespace

const char* const Storage::kSingleFileName = "RECOVERY\\IMAGES";

MediaIO* Storage::getMediaIO() const {
  return iv_pMediaIO != nullptr ? iv_pMediaIO : MediaIO::standard();
}

std::string Storage::singleFilePath() const {
  return iv_strMediaDirectory.empty() ? std::string(kSingleFileName)
                                      : iv_strMediaDirectory + "/" + kSingleFileName;
}

// The caller owns the result; update passes it on to completeUpdate, which deletes it.
Storage::MediaAccess* Storage::createMediaAccess(Media media) const {
  if (media == MEDIA_FILES || media == MEDIA_QUEUE)
    return new FilesMediaAccess(iv_strMediaDirectory.c_str(), getMediaIO());
  return new FileMediaAccess(nullptr, singleFilePath().c_str(), getMediaIO());
}

bool Storage::isUpdateRequired() const {
  if (iv_fDescriptorUpdated || !iv_collOfUpdatedSegments.isEmpty() ||
      !iv_collOfUpdatedSegmentMapNodes.isEmpty())
    return true;
  // Slots without a store are null and are passed over.
  for (Store* pStore : iv_pStore)
    if (pStore != nullptr && pStore->isUpdateRequired()) return true;
  // The hook is optional; without one, no kept objects count as a reason to update.
  return cv_pfnKeptObjects != nullptr && cv_pfnKeptObjects(false);
}

QelBTree::NodeRef Storage::remapSegmentMapNodePtr(QelBTree::Node* pBTreeNode, bool fLocations) const {
  SegmentMapNode* pNode = SegmentMapNode::locateFor(pBTreeNode);
  return fLocations ? magnitude(pNode->location()) : pNode->getAddress();
}

void Storage::remapSegmentMapNode(QelBTree::Node* pBTreeNode, QelBTree::Scopes, void* pImage) {
  doRemapSegmentMapNode(SegmentMapNode::locateFor(pBTreeNode), pImage, true);
}

void Storage::recordSegmentMapNodeImage(QelBTree::Node* pBTreeNode, void* pImage) {
  doRemapSegmentMapNode(SegmentMapNode::locateFor(pBTreeNode), pImage, false);
}

void Storage::doRemapSegmentMapNode(SegmentMapNode* pNode, void* pImage, bool fLocations) {
  // Clears the whole block first, so bytes the save does not fill are zero rather than leftovers
  // of the caller's buffer.
  std::memset(pImage, 0, SEGMENT_MAP_NODE_SIZE);
  RemapParam param = {this, fLocations};
  QelPersistentNodeImage::save(*iv_pCurrentSegmentMap, pNode->getBTreeNode(), pNode->getScope(),
                               pImage, kSavedSegmentMapElemSize, &remapNodeRef, &param);
  // In address form the keys copied from the tree stay as they are; only the location form
  // rewrites them below.
  if (!fLocations) return;
  // Every element names its segment by the segment's image location.
  unsigned char* p = static_cast<unsigned char*>(pImage);
  uint32_t uCount;
  // The element count is the word at offset 8 of the image header, the same place where
  // Store::Run::loadNode puts it.
  std::memcpy(&uCount, p + 8, sizeof uCount);
  const uint32_t uOrder = pNode->getScope() == QelBTree::INNER ? SEGMENT_MAP_INNER_ORDER
                                                               : SEGMENT_MAP_OUTER_ORDER;
  // The order limits the loop too, so a count above it cannot carry the writes past the element
  // area into what follows.
  for (uint32_t i = 0; i < uCount && i < uOrder; ++i) {
    unsigned char* pKey = p + QelBTree::kImageHeaderSize + i * kSavedSegmentMapElemSize;
    Handle key;
    std::memcpy(&key, pKey, sizeof key);
    Segment* pSegment = locateSegment(key);
    // The address must equal the key, so a segment found for a handle that is not its start does
    // not count; such a key is written as 0. A matching segment at location -7 is written as 7.
    uint32_t uLocation = pSegment != nullptr && pSegment->getAddress() == key
                             ? magnitude(pSegment->location())
                             : 0;
    std::memcpy(pKey, &uLocation, sizeof uLocation);
  }
}

// With fNoIO nonzero only the stores are brought up to date and null is returned. Otherwise the
// result is non-null even when the update failed, and must go to completeUpdate, which deletes the
// obsolete images and frees it.
Storage::MediaAccess* Storage::update(int fNoIO) {
  bool fUpdated = iv_fDescriptorUpdated && fNoIO == 0;
  MediaAccess* pMediaAccess = nullptr;
  if (fNoIO == 0) {
    pMediaAccess = createMediaAccess(iv_media);
    // Set before the stores are updated, because deleteImage drops a key when no media access is
    // set.
    iv_pMediaAccess = pMediaAccess;
  }
  // Comes before the changed lists are walked, so segments and nodes that this step adds to them
  // are written by the same update.
  updateStores();
  if (fNoIO != 0) return nullptr;
  // Only queues the keys. Having some counts as an update, so the descriptor is written and
  // commits even when no segment or node changed.
  if (iv_media != MEDIA_FILE && deleteObsoleteImages(pMediaAccess)) fUpdated = true;
  std::vector<SavedElement> saved;
  bool fCommitted = false;
  if (!iv_fUpdatesDisabled) {
    // A failed start disables updates through the error handler, so the descriptor step below is
    // skipped as well.
    if (!pMediaAccess->startUpdate(iv_pCurrentDescriptor)) {
      handleMediaUpdateError(pMediaAccess);
    } else {
      // Segments go before map nodes: for the single file a node image holds segment locations,
      // which must be those of the images just written.
      if (updateSegmentImages(pMediaAccess, saved)) fUpdated = true;
      if (updateSegmentMapNodeImages(pMediaAccess, saved)) fUpdated = true;
    }
  }
  // Tests the flag again because an error in either step above sets it; a descriptor written then
  // would commit an incomplete set of images.
  if (fUpdated && !iv_fUpdatesDisabled && saveDescriptorImage(pMediaAccess)) {
    iv_fDescriptorUpdated = false;
    fCommitted = true;
  }
  if (fCommitted) {
    for (const SavedElement& e : saved) {
      if (e.pSegment != nullptr)
        iv_collOfUpdatedSegments.remove(e.pSegment);
      else
        iv_collOfUpdatedSegmentMapNodes.remove(e.pNode);
    }
  } else {
    // Holds only elements whose save succeeded; the one that failed already got its location back
    // in its own loop.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->pSegment != nullptr) {
        it->pSegment->markSaved(it->fWasSaved);
        it->pSegment->location() = it->nLocation;
      } else {
        it->pNode->markSaved(it->fWasSaved);
        it->pNode->location() = it->nLocation;
      }
    }
  }
  iv_pMediaAccess = nullptr;
  return pMediaAccess;
}

// Takes null from an update without I/O. With updates disabled or a single file it just frees the
// media access, and the obsolete keys stay in the storage.
void Storage::completeUpdate(MediaAccess* pMediaAccess) {
  if (pMediaAccess != nullptr && !iv_fUpdatesDisabled && pMediaAccess->getMedia() != MEDIA_FILE) {
    // Copied before the deletion, to compare with what the media access still lists afterwards. If
    // 3, 5 and 9 were handed over and 5 remains, 3 and 9 are erased from the storage and 5 is kept
    // for another try.
    const std::set<uint32_t> handed = pMediaAccess->obsoleteImages();
    const int fDeleted = pMediaAccess->deleteObsoleteImages();
    // A key leaves the storage only once its image is gone.
    for (uint32_t key : handed)
      if (pMediaAccess->obsoleteImages().count(key) == 0) iv_collOfObsoleteImages.erase(key);
    if (!fDeleted) handleMediaUpdateError(pMediaAccess);
  }
  delete pMediaAccess;
}

bool Storage::deleteObsoleteImages(MediaAccess* pMediaAccess) {
  if (iv_collOfObsoleteImages.empty()) return false;
  for (auto it = iv_collOfObsoleteImages.rbegin(); it != iv_collOfObsoleteImages.rend(); ++it)
    pMediaAccess->addObsoleteImage(*it);
  return true;
}

// Returns true if there was anything to write, even when a save failed; the caller learns of the
// failure from iv_fUpdatesDisabled.
bool Storage::updateSegmentImages(MediaAccess* pMediaAccess, std::vector<SavedElement>& saved) {
  Segment* pSegment = iv_collOfUpdatedSegments.getLastElement();
  if (pSegment == nullptr) return false;
  for (; pSegment != nullptr && !iv_fUpdatesDisabled; pSegment = pSegment->getListPrevElement()) {
    // Taken before the save, which is given the location and then sets the saved flag.
    SavedElement e = {pSegment, nullptr, pSegment->wasSaved(), pSegment->location()};
    if (!saveSegmentImage(pMediaAccess, pSegment)) {
      // The flag needs no reset here, since saveSegmentImage sets it only on success.
      pSegment->location() = e.nLocation;
      break;
    }
    saved.push_back(e);
  }
  return true;
}

bool Storage::saveSegmentImage(MediaAccess* pMediaAccess, Segment* pSegment) {
  if (!pMediaAccess->saveImage(pSegment->getAddress(), pSegment->data(),
                               static_cast<uint32_t>(pSegment->getSize()), pSegment->wasSaved(),
                               pSegment->location(), nullptr)) {
    handleMediaUpdateError(pMediaAccess);
    return false;
  }
  pSegment->markSaved(true);
  return true;
}

bool Storage::updateSegmentMapNodeImages(MediaAccess* pMediaAccess, std::vector<SavedElement>& saved) {
  RemapParam param = {this, pMediaAccess->getMedia() == MEDIA_FILE};
  // Done before the test for an empty list, so the descriptor gets the current state of the
  // segment map even when no node has to be written.
  iv_pCurrentSegmentMap->setupDescriptor(&iv_pCurrentDescriptor->btreeDescriptor[0], &remapNodeRef,
                                         &param);
  SegmentMapNode* pNode = iv_collOfUpdatedSegmentMapNodes.getLastElement();
  if (pNode == nullptr) return false;
  for (; pNode != nullptr && !iv_fUpdatesDisabled; pNode = pNode->getListPrevElement()) {
    SavedElement e = {nullptr, pNode, pNode->wasSaved(), pNode->location()};
    if (!saveSegmentMapNodeImage(pMediaAccess, pNode)) {
      pNode->location() = e.nLocation;
      break;
    }
    saved.push_back(e);
  }
  return true;
}

bool Storage::saveSegmentMapNodeImage(MediaAccess* pMediaAccess, SegmentMapNode* pNode) {
  // The image is built in a local buffer, so the live node keeps its native pointers and keys.
  unsigned char image[SEGMENT_MAP_NODE_SIZE];
  doRemapSegmentMapNode(pNode, image, pMediaAccess->getMedia() == MEDIA_FILE);
  const QelBTree::Scopes eScope = pNode->getScope();
  // Map nodes pass their scope; segments and the descriptor pass null there.
  if (!pMediaAccess->saveImage(pNode->getAddress(), image, SEGMENT_MAP_NODE_SIZE, pNode->wasSaved(),
                               pNode->location(), &eScope)) {
    handleMediaUpdateError(pMediaAccess);
    return false;
  }
  pNode->markSaved(true);
  return true;
}

bool Storage::saveDescriptorImage(MediaAccess* pMediaAccess) {
  const int32_t nLocation = iv_nDescriptorLocation;
  // The descriptor is saved under key 0, the key deleteDescriptorImage queues.
  if (!pMediaAccess->saveImage(0, iv_pCurrentDescriptor, sizeof(Descriptor), iv_fDescriptorWasSaved,
                               iv_nDescriptorLocation, nullptr)) {
    iv_nDescriptorLocation = nLocation;
    handleMediaUpdateError(pMediaAccess);
    return false;
  }
  iv_fDescriptorWasSaved = true;
  return true;
}

void Storage::deleteDescriptorImage(MediaAccess* pMediaAccess) const {
  pMediaAccess->addObsoleteImage(0);
}

void Storage::handleMediaUpdateError(MediaAccess* pMediaAccess) {
  // Stops everything that follows: the save loops end, no descriptor is written and no obsolete
  // image is deleted, until enableUpdates clears the flag.
  iv_fUpdatesDisabled = true;
  QelNotification(pMediaAccess->getUpdateErrorMsgId(), pMediaAccess->getErrorDescription(), nullptr,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
      .send();
  std::printf("!!!!Error: %s\n", pMediaAccess->getErrorDescription());
  std::fflush(stdout);
}

void Storage::deleteImage(Handle key) {
  if (iv_pMediaAccess != nullptr) iv_pMediaAccess->addObsoleteImage(key);
}

void Storage::initDone() {
  setupSegmentMapDescriptor();
  updateStores();
  // Makes the first update write a descriptor even if nothing else has changed.
  iv_fDescriptorUpdated = true;
}

void Storage::saveConfigInfo(const char* pszConfigSet, const char* pszConfigLevel,
                             const char* pszConfigVersion, const char* pszConfigLocation) {
  char* fields[] = {iv_pCurrentDescriptor->szConfigSet, iv_pCurrentDescriptor->szConfigLevel,
                    iv_pCurrentDescriptor->szConfigVersion, iv_pCurrentDescriptor->szConfigLocation};
  const char* texts[] = {pszConfigSet, pszConfigLevel, pszConfigVersion, pszConfigLocation};
  for (int i = 0; i < 4; ++i) {
    // A null text is stored as an empty one.
    const char* pszText = texts[i] != nullptr ? texts[i] : "";
    if (std::strcmp(pszText, fields[i]) == 0) continue;
    // Longer texts are cut to fit, and strncpy fills the rest with zeros, so no tail of an older
    // text stays in the image. The size of szConfigSet serves for all four fields, so none of the
    // others may be smaller.
    std::strncpy(fields[i], pszText, sizeof iv_pCurrentDescriptor->szConfigSet - 1);
    fields[i][sizeof iv_pCurrentDescriptor->szConfigSet - 1] = '\0';
    iv_fDescriptorUpdated = true;
  }
}

void Storage::invalidateSegmentMapNode(SegmentMapNode* pNode) {
  pNode->markSaved(false);
  pNode->location() = ++iv_nLastImageLocation;
  handleSegmentMapNodeUpdate(pNode);
}

// Without fRefreshAll only the media and the disabled flag change. With it, every node and segment
// is marked unsaved, given a new location and listed as changed, so the next update writes the
// whole storage.
void Storage::enableUpdates(Media media, int fRefreshAll) {
  iv_media = media;
  if (fRefreshAll != 0) {
    iv_collOfObsoleteImages.clear();
    iv_collOfFirstSlotLocations.clear();
    iv_fDescriptorUpdated = true;
    iv_fDescriptorWasSaved = false;
    // Location 1 belongs to the descriptor and the counter is raised before use, so images start
    // at 2: with three nodes and two segments the nodes get 2 to 4 and the segments 5 and 6.
    iv_nLastImageLocation = 1;
    iv_nDescriptorLocation = 1;
    struct Visit {
      static int node(QelBTree::Node* pNode, int, void* pParam, QelBTree*) {
        static_cast<Storage*>(pParam)->invalidateSegmentMapNode(SegmentMapNode::locateFor(pNode));
        return 1;
      }
    };
    iv_pCurrentSegmentMap->allNodesDo(&Visit::node, this);
    CurrentSegmentMap::Cursor cursor(*iv_pCurrentSegmentMap);
    for (bool f = cursor.setToFirst(); f; f = cursor.setToNext()) {
      Segment* pSegment = static_cast<Segment*>(cursor.element().iv_pNative);
      pSegment->markSaved(false);
      pSegment->location() = ++iv_nLastImageLocation;
      handleSegmentUpdate(pSegment);
    }
  }
  // Cleared last, once the lists and locations are consistent again.
  iv_fUpdatesDisabled = false;
}

void Storage::eraseImagesAtDestruction() {
  if (iv_fUpdatesDisabled || iv_media == MEDIA_FILE) return;
  // Uses a media access of its own, as iv_pMediaAccess is set only while update runs.
  FilesMediaAccess media(iv_strMediaDirectory.c_str(), getMediaIO());
  media.recover();
  for (uint32_t key : iv_collOfObsoleteImages) media.addObsoleteImage(key);
  deleteDescriptorImage(&media);
  // The result is ignored: a failed deletion is not reported here.
  media.deleteObsoleteImages();
}

}  // namespace QelPersistent
