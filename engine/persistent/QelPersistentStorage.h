// QelPersistent::Storage: the engine's persistent storage, fixed-size blocks
// carved out of segments, with the segment map that names every segment and
// the typed stores that keep the persistent objects.
//
// The storage has its own 32-bit address space. Every saved reference (a
// persistent handle, a segment key, a section link, an object-map node
// reference) is an address in it (QelPersistent::Handle), 0 being none. The
// storage issues the addresses of its segments and of its segment-map nodes,
// one slot of the space per segment, and resolves an address through its
// slot; an address outside every segment's data resolves to null, never to a
// stray read. A segment's data begins kSegmentHeaderSize bytes behind its
// key, as in the saved images. Saved addresses name blocks, which begin on
// 32-bit words; any other address resolves to null too.
//
// Invariants a caller relies on:
//  - One storage exists at a time; CurrentStorage::current names it.
//  - There is one region per registered block size; every region
//    descriptor's region is set while a storage exists and null otherwise.
//  - Every segment is in the segment map from its first block's allocation
//    to the release of its last block; a segment or segment-map node is at
//    most once in its list of changed elements, ordered by latest change.
//  - A loaded image (between initLoad or loadImage and cleanupLoad) is a
//    private copy: remapLoadedAddress resolves saved addresses into it,
//    checked the same way.
//  - An update writes the changed segments, then the changed segment-map
//    nodes, then the descriptor, which commits them (QelPersistentMediaAccess.h
//    says how each media makes that atomic); obsolete images are deleted only
//    after the commit, and their keys stay until the deletion succeeded. An
//    element leaves its changed list only with the commit of its image.
//  - A restore keeps the loaded images on the media until the next commit.
//
// Single-threaded: the host serialises every call into the engine.
//
// Layering: the storage reports failures in the data vector's return codes and
// reasons, which its callers put into responses; it takes them from
// dvect/qeldvect.h, the self-contained layout header of data vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/IFile.h"
#include "base/IString.h"
#include "containers/QelBTree.h"
#include "containers/QelKeySet.h"
#include "containers/QelKeySetCompare.h"
#include "containers/QelList.h"
#include "memory/QelMemAlloc.h"
#include "dvect/qeldvect.h"
#include "persistent/QelPersistentLoadReport.h"

namespace QelPersistent {

// An address in the storage's 32-bit address space; 0 is none.
typedef uint32_t Handle;

// Media kinds.
enum Media : int32_t {
  MEDIA_FILE = 0,
  MEDIA_QUEUE = 1,
  MEDIA_FILES = 2,
  MEDIA_SNAPS = 3,
  MEDIA_MEMFILE = 4
};

class Storage;
class Store;
class MediaIO;


// Base of the storage: the one storage under construction or alive.
class CurrentStorage {
 public:
  static Storage* current;

 protected:
  CurrentStorage(Media media, Storage* pStorage);
  ~CurrentStorage();
};

class Storage : public CurrentStorage {
 public:
  enum Version : uint32_t { VERSION_MAJOR = 0x02010002, VERSION_MINOR = 0x02030001 };
  enum SegmentMapGeometry {
    SEGMENT_MAP_OUTER_ORDER = 128,
    SEGMENT_MAP_INNER_ORDER = 85,
    SEGMENT_MAP_NODE_SIZE = 1036,
    SEGMENT_MAP_NODE_POOL_DIM = 64
  };
  static constexpr uint32_t kWordEncoding = 0x12345678;
  static constexpr uint32_t kCharEncodingAscii = 0x2100;
  static constexpr uint32_t kCharEncodingEbcdic = 0x1100;
  // Saved bytes between a segment's key and its data.
  static const uint32_t kSegmentHeaderSize = 36;
  // Stores of the storage and further descriptor entries reserved for more.
  enum StoreTotal { TOTAL_STORES = 36, TOTAL_STORES_RESERVED = 6 };

  class Region;
  class Segment;
  class SegmentMapNode;
  class LoadedSegmentMapNode;
  class MemoryImage;
  struct Descriptor;
  class MediaAccess;
  class FilesMediaAccess;
  class FileMediaAccess;
  class SnapshotLoader;
  class MemFileLoader;
  class MemFile;

  // Element of the segment maps: the saved part (key, data size) and the
  // segment (current map) or the loaded copy of its data (loaded map).
  struct SegmentMapElem {
    Handle iv_pSegment;       // key: the segment's address
    uint32_t iv_uSegmentSize; // data bytes
    void* iv_pNative;         // Segment* in the current map, data copy in a loaded one

    Handle getSegment() const { return iv_pSegment; }
    Handle& getSegmentRef() { return iv_pSegment; }
    uint32_t getSegmentSize() const { return iv_uSegmentSize; }
  };
  // Bytes of an element in a saved node image.
  static const int kSavedSegmentMapElemSize = 8;

  struct SegmentMapKeyOps {
    typedef Handle Key;
    typedef SegmentMapElem Elem;
    static const Key& getKey(const Elem& e) { return e.iv_pSegment; }
    static int compare(const Key& k, const Elem& e) {
      return qelCompareKeys(k, e.iv_pSegment);
    }
  };

  // Node operations of the map of the live segments: every node is a
  // SegmentMapNode, registered with the storage while it lives.
  class CurrentSegmentMapNodeOps {
   public:
    enum { OUTER_ORDER = SEGMENT_MAP_OUTER_ORDER, INNER_ORDER = SEGMENT_MAP_INNER_ORDER };
    static QelBTree::Node* allocOuterNode(QelBTree* pTree);
    static QelBTree::Node* allocInnerNode(QelBTree* pTree);
    static void freeOuterNode(QelBTree::Node* pNode, QelBTree* pTree);
    static void freeInnerNode(QelBTree::Node* pNode, QelBTree* pTree);
    static void handleOuterNodeUpdate(QelBTree::Node* pNode, QelBTree* pTree);
    static void handleInnerNodeUpdate(QelBTree::Node* pNode, QelBTree* pTree);
  };
  // Node operations of a map being loaded: each node comes from the image
  // saved under the reference its parent (or the descriptor) holds. The
  // allocations serve only the empty map of a failed rebuild.
  class LoadedSegmentMapNodeOps {
   public:
    enum { OUTER_ORDER = SEGMENT_MAP_OUTER_ORDER, INNER_ORDER = SEGMENT_MAP_INNER_ORDER };
    static QelBTree::Node* loadOuterNode(QelBTree::NodeRef ref, QelBTree* pTree);
    static QelBTree::Node* loadInnerNode(QelBTree::NodeRef ref, QelBTree* pTree);
    static QelBTree::Node* allocOuterNode(QelBTree* pTree);
    static QelBTree::Node* allocInnerNode(QelBTree* pTree);
    static void freeOuterNode(QelBTree::Node* pNode, QelBTree* pTree);
    static void freeInnerNode(QelBTree::Node* pNode, QelBTree* pTree);
  };
  typedef QelKeySet<SegmentMapKeyOps, CurrentSegmentMapNodeOps> CurrentSegmentMap;
  typedef QelKeySet<SegmentMapKeyOps, LoadedSegmentMapNodeOps> LoadedSegmentMap;

  // Creates the storage: becomes current, acquires one region per
  // registered block size and creates the stores in slot order.
  Storage(Media media, uint32_t uSegmentSize);
  // Deletes the stores (last slot first), releases the regions and frees
  // what is left of the segments.
  ~Storage();

  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  uint32_t getSegmentSize() const { return iv_uSegmentSize; }
  Media getMedia() const { return iv_media; }

  // Regions.
  //
  // The region of the block size, created on first use; one more holder.
  Region* acquireRegion(uint32_t uBlockSize);
  // One holder less; the region is deleted at none.
  void releaseRegion(Region* pRegion);
  // Takes the region out of the collection; false when it was not there.
  bool removeRegion(Region* pRegion);
  // The region of the block size, or null.
  Region* locateRegion(uint32_t uBlockSize) const;
  // Acquires (releases) the region of every registered region descriptor.
  void acquireRegionsFromList();
  void releaseRegionsFromList();

  // Segments.
  //
  // Gives the segment its address (when it has none), enters it into the
  // segment map and marks it changed; nothing when it is in the map.
  void addSegment(Segment* pSegment);
  // Takes the segment out of the map and the changed list, records its image
  // as obsolete and gives its address back; false when not in the map.
  bool removeSegment(Segment* pSegment);
  // The segment whose address range holds the address, or null.
  Segment* locateSegment(Handle address) const;
  // The segment whose data holds the native address p, or null.
  Segment* locateSegment(const void* p) const;
  // Marks the segment (or the segment whose data holds p) changed.
  inline void handleSegmentUpdate(Segment* pSegment);
  void handleSegmentUpdate(const void* p);
  // Number of segments in the map.
  unsigned numberOfSegments() const { return iv_pCurrentSegmentMap->numberOfElements(); }

  // Address resolution in the current segments.
  //
  // The native address of nSize bytes at the address, or null when they do
  // not lie inside the data of one segment.
  void* resolveAddress(Handle address, size_t nSize) const;
  // The address of a native byte of a segment's data; 0 for any other p.
  Handle addressOf(const void* p) const;

  // Segment-map nodes (called by the nodes themselves).
  void addSegmentMapNode(SegmentMapNode* pNode);
  void removeSegmentMapNode(SegmentMapNode* pNode);
  void handleSegmentMapNodeUpdate(SegmentMapNode* pNode);

  // Change tracking and images.
  //
  // A location for a new image (MEDIA_FILE); true when it is the reused
  // location of a saved image.
  bool assignImageLocation(int32_t& nLocation);
  // The changed segments and segment-map nodes, most recently changed last.
  const QelListFor<Storage, Segment>& updatedSegments() const { return iv_collOfUpdatedSegments; }
  const QelListFor<Storage, SegmentMapNode>& updatedSegmentMapNodes() const {
    return iv_collOfUpdatedSegmentMapNodes;
  }
  // Keys (other media) or free locations (MEDIA_FILE) of obsolete images.
  const std::set<uint32_t>& obsoleteImages() const { return iv_collOfObsoleteImages; }

  // Stores.
  typedef Store* (*StoreFactory)(Storage* pStorage);
  // Makes factory the creator of the store of slot at every later storage
  // construction (the persistent classes register themselves).
  static void registerStore(int nSlot, StoreFactory factory);
  // The store of slot, or null when no class registered one.
  Store* getStore(int nSlot) const { return iv_pStore[nSlot]; }
  // Lets every store write its changed objects into their saved forms and
  // record its object map in the current descriptor.
  void updateStores();
  // Records the segment map in entry 0 of the current descriptor.
  void setupSegmentMapDescriptor();
  // The descriptor the next update writes.
  Descriptor& currentDescriptor() { return *iv_pCurrentDescriptor; }

  // Media.
  //
  // The directory of the image files (empty: the working directory) and the
  // file operations of every media access the storage creates.
  void setMediaDirectory(const char* pszDirectory) { iv_strMediaDirectory = pszDirectory; }
  const std::string& getMediaDirectory() const { return iv_strMediaDirectory; }
  void setMediaIO(MediaIO* pIO) { iv_pMediaIO = pIO; }
  MediaIO* getMediaIO() const;
  // Path of the single file of the single-file media.
  std::string singleFilePath() const;
  static const char* const kSingleFileName;
  // A media access of the kind (per-image files for MEDIA_FILES and
  // MEDIA_QUEUE, the single file for every other kind) on this storage's
  // media; the caller owns it.
  MediaAccess* createMediaAccess(Media media) const;

  // Update and commit.
  //
  // Whether the descriptor, a segment, a segment-map node or a store's
  // object changed since the last update.
  bool isUpdateRequired() const;
  // Lets the stores write their changed objects; with fNoIO 0 also writes
  // the changed segments, nodes and, last, the descriptor, and returns the
  // media access for completeUpdate (else null).
  MediaAccess* update(int fNoIO);
  // Deletes the images made obsolete by the committed update, then the
  // media access (which may be null).
  void completeUpdate(MediaAccess* pMediaAccess);
  // Declares a freshly constructed storage complete.
  void initDone();
  // Records the configuration texts in the descriptor (at most 255 bytes
  // each); marks it changed when one differs.
  void saveConfigInfo(const char* pszConfigSet, const char* pszConfigLevel,
                      const char* pszConfigVersion, const char* pszConfigLocation);
  // Switches writing on with the kind; fRefreshAll makes every image new.
  void enableUpdates(Media media, int fRefreshAll);
  void disableUpdates() { iv_fUpdatesDisabled = true; }
  bool areUpdatesDisabled() const { return iv_fUpdatesDisabled; }
  // Hands an image key to the media access in progress as obsolete.
  void deleteImage(Handle key);
  // Called by a loaded node as it goes.
  void removeLoadedSegmentMapNode(LoadedSegmentMapNode* pNode);
  // The saved image of a current segment-map node (SEGMENT_MAP_NODE_SIZE
  // bytes at pImage) with node and segment references as image locations,
  // for MEDIA_FILE; the node itself is not touched.
  void remapSegmentMapNode(QelBTree::Node* pBTreeNode, QelBTree::Scopes eNodeScope, void* pImage);
  // The same with references as addresses (every other media, snapshots).
  void recordSegmentMapNodeImage(QelBTree::Node* pBTreeNode, void* pImage);
  // The reference a saved image uses for a current node: its location on
  // MEDIA_FILE, else its address.
  QelBTree::NodeRef remapSegmentMapNodePtr(QelBTree::Node* pBTreeNode, bool fLocations) const;
  // Descriptor state, for callers and tests.
  bool isDescriptorUpdated() const { return iv_fDescriptorUpdated; }
  bool wasDescriptorSaved() const { return iv_fDescriptorWasSaved; }
  int32_t getDescriptorLocation() const { return iv_nDescriptorLocation; }

  // Load, restore and snapshots.
  //
  // Opens the media (a snapshot or single file when pSnapshotImageFile is
  // given), reads and checks the descriptor and returns its configuration
  // texts; false, reported on pContext, when it cannot be used.
  bool initLoad(LoadReport* pContext, IString& strConfigSet, IString& strConfigLevel,
                IString& strConfigVersion, IString& strConfigLocation, IFile* pSnapshotImageFile,
                int* pfPlaybackInfoAvail);
  // Starts a load from a memory file; load errors propagate.
  void initMemFileLoad(MemFile* pMemFile);
  // Reads the segment map and every segment; false, reported on pContext,
  // when an image cannot be read. The loaded parts stay for the clean-up.
  bool load(LoadReport* pContext);
  // Re-creates the objects of every loaded store in restore order, then
  // completes them in the same order, then cleans up. Between the stores of
  // the structure's own sources and events (slots 0 to 6, 35) and the
  // others, the hook is called (when set). False when a restored record was
  // refused as damaged (refuseRestoredRecord), which is then reported on
  // pContext (code 8, its reason and text); the records that could be used
  // are restored all the same.
  bool restore(int fDeleteImages = 0, LoadReport* pContext = nullptr);
  // Marks the restore in progress as damaged: a record that cannot be used
  // (pszDetails names it) was refused. The first refusal is reported.
  void refuseRestoredRecord(const char* pszDetails);
  // The call between the two groups of stores; the resource structure sets
  // it to make sure of its internal configuration sources.
  static inline void (*cv_pfnBetweenRestoreGroups)() = nullptr;
  // Objects an owner keeps outside the stores until they are needed (the
  // structure's bind-history texts): the call says whether there are any
  // and, with fMake true, makes them (queued in their stores) first. Every
  // writing of the stores makes them; the test for a needed update counts
  // them.
  static inline bool (*cv_pfnKeptObjects)(bool fMake) = nullptr;
  // Frees everything a load produced; with fDeleteImages the loaded images
  // leave the media once a new descriptor is committed.
  void cleanupLoad(int fDeleteImages = 0, int fNoSwitchToMQ = 0);
  void cancelLoad() { cleanupLoad(0, 0); }
  // Writes the whole storage into the opened file as one stream; throws the
  // error text (IString) when a write or the flush fails.
  void recordSnapshot(IFile* pImageFile, int fEnterRecordingMode);
  // The same into a new memory file, which is returned.
  MemFile* recordMemFileSnapshot();
  // Bytes recordSnapshot would write.
  size_t getSnapshotSize() const;

  // Images in memory.
  //
  // Updates the stores and writes the whole storage into image: the
  // descriptor, every segment-map node and every segment, by key.
  void recordImage(MemoryImage& image);
  // Loads image: the descriptor (byte order, character code and version
  // checked), the segment map, every segment and the stores' object maps.
  // False, with nothing loaded, when the image is incomplete or malformed.
  bool loadImage(const MemoryImage& image);
  // True while the stores re-create objects.
  bool isDoingRestore() const { return iv_fDoingRestore; }
  // The number of the restore in progress or last run (the first is 1), which
  // tells objects restored by it from older ones.
  uint32_t restoreSerial() const { return iv_uRestoreSerial; }
  // The loaded image's minor version; 0 with no load.
  uint32_t restoreFromVersion() const;
  // Slots in the order of restore and completeRestore for an image of the
  // minor version.
  static std::vector<int> restoreOrder(uint32_t uMinorVersion);

  // Loaded images.
  //
  // The address in the loaded copy of nSize bytes at a saved address; null
  // for 0, with no load, and when they do not lie inside one loaded segment.
  void* remapLoadedAddress(Handle address, size_t nSize = 1) const;
  // Reverses the bytes of every whole 32-bit word.
  static void translateWords(void* pData, unsigned int uDataSize);
  // Brings characters of a loaded block into local form: the word swap of
  // the loaded image undone, then EBCDIC converted, as the image needs.
  void translateChars(char* pChar, unsigned int uNumOfChars) const;

 private:
  friend class Region;
  friend class SegmentMapNode;
  friend class LoadedSegmentMapNode;
  class AddressSpace;

  class MemoryImageLoader;
  struct SavedElement;

  bool loadStores();
  void writeNodeImage(QelBTree::Node* pNode, int scope, MemoryImage& image);

  // Update steps.
  void doRemapSegmentMapNode(SegmentMapNode* pNode, void* pImage, bool fLocations);
  bool deleteObsoleteImages(MediaAccess* pMediaAccess);
  bool updateSegmentImages(MediaAccess* pMediaAccess, std::vector<SavedElement>& saved);
  bool updateSegmentMapNodeImages(MediaAccess* pMediaAccess, std::vector<SavedElement>& saved);
  bool saveSegmentImage(MediaAccess* pMediaAccess, Segment* pSegment);
  bool saveSegmentMapNodeImage(MediaAccess* pMediaAccess, SegmentMapNode* pNode);
  bool saveDescriptorImage(MediaAccess* pMediaAccess);
  void deleteDescriptorImage(MediaAccess* pMediaAccess) const;
  void handleMediaUpdateError(MediaAccess* pMediaAccess);
  void invalidateSegmentMapNode(SegmentMapNode* pNode);
  // Records a freed image's location (MEDIA_FILE) or key for reuse/deletion.
  void addObsoleteImage(bool fSaved, int32_t nLocation, Handle key);
  void eraseImagesAtDestruction();
  // Releases everything the storage holds (also a partly built one).
  void release(bool fEraseImages);

  // Load steps.
  QelBTree::Node* loadSegmentMapNodeImage(QelBTree::NodeRef ref, QelBTree* pTree, int scope);
  void startLoad(MediaAccess* pMediaAccess);
  void loadDescriptorImage();
  bool checkEncoding();
  void loadSegmentMap();
  void loadSegmentImages();
  bool loadSegmentImage(SegmentMapElem& elem, uint64_t& uEnd);
  void cleanupSegmentImages();
  // Keeps a loaded image on the storage's own media until the next
  // committed update no longer names it.
  void keepLoadedImage(Handle key);
  bool deletesLoadedImages() const;
  void takeOverLoadedSlots();
  // The pending failure of a node load inside the segment map's rebuild.
  unsigned int iv_uNodeLoadError = 0;
  std::string iv_strNodeLoadError;
  uint32_t iv_uRestoreSerial = 0;
  // The first record refused by the restore in progress.
  bool iv_fRestoreRefused = false;
  std::string iv_strRestoreRefusal;
  // Load checks: the snapshot stream holds exactly the parts its descriptor
  // and segment map describe; every object map names loaded records.
  // Either throws a load error.
  void checkSnapshotLength() const;
  void checkLoadedObjectMaps() const;

  // Snapshots.
  template <class Sink>
  void writeSnapshot(Sink& sink);

  // Construction values and flags.
  uint32_t iv_uSegmentSize;
  Media iv_media;
  bool iv_fTranslateWords;
  bool iv_fDoingRestore;
  bool iv_fTranslateChars;
  bool iv_fUpdatesDisabled;
  bool iv_fDescriptorUpdated;
  bool iv_fDescriptorWasSaved;
  bool iv_fDeleteLoadedImages;
  // Whether the segment-map nodes come from the administration partition's
  // pools: it lived when the storage was made, as it does for the
  // administration structure's storage, and so outlives the storage.
  // Otherwise (a storage on its own) they come from the heap.
  bool iv_fPooledSegmentMapNodes;
  int32_t iv_nDescriptorLocation;
  int32_t iv_nLastImageLocation;

  // Media of updates and loads; the media access only while one runs.
  std::string iv_strMediaDirectory;
  MediaIO* iv_pMediaIO;
  MediaAccess* iv_pMediaAccess;
  // The load in progress reads the storage's own media.
  bool iv_fLoadFromOwnMedia = false;

  // Address space, regions and the native index of segment data.
  AddressSpace* iv_pAddressSpace;
  std::map<uint32_t, Region*> iv_collOfRegions;
  std::map<uintptr_t, Segment*> iv_collOfSegmentData;
  // The segments the last native lookups found, newest first: lookups come
  // in runs over a few segments.
  static const int kSegmentsRemembered = 4;
  mutable Segment* iv_pSegmentsFound[kSegmentsRemembered] = {};
  // The block a region handed out last and its address: a new record's
  // address is asked for right after its allocation. Forgotten when a
  // segment goes.
  const void* iv_pLastBlock = nullptr;
  Handle iv_hLastBlock = 0;

  // Change tracking.
  std::set<uint32_t> iv_collOfObsoleteImages;
  // MEDIA_FILE: freed locations of saved images whose committed copy is in
  // the first slot, so that a reuser writes the second one first.
  std::set<uint32_t> iv_collOfFirstSlotLocations;
  // Live segment-map nodes by address.
  std::map<Handle, SegmentMapNode*> iv_collOfSegmentMapNodes;
  QelListFor<Storage, Segment> iv_collOfUpdatedSegments;
  QelListFor<Storage, SegmentMapNode> iv_collOfUpdatedSegmentMapNodes;

  // Segment maps; the loaded one and its image source only during a load.
  LoadedSegmentMap* iv_pLoadedSegmentMap;
  CurrentSegmentMap* iv_pCurrentSegmentMap;

  // Descriptors and stores.
  Descriptor* iv_pCurrentDescriptor;
  Descriptor* iv_pLoadedDescriptor;
  Store* iv_pStore[TOTAL_STORES];
};

// The descriptor of the storage: the commit record of its images, 2140
// bytes in the writer's byte order and character code.
struct Storage::Descriptor {
  uint32_t uWordEnc;
  uint32_t uCharEnc;
  uint32_t uVersionMajor;
  uint32_t uVersionMinor;
  char chTakeoverMode;
  char chReserved[3];
  char chSystemName[8];
  char chDateAndTimeOfIPL[8];
  uint32_t uCommitedTransactionIdLO;
  uint32_t uCommitedTransactionIdHI;
  uint32_t uReserved[9];
  uint32_t fInRecordingMode;
  char szConfigSet[256];
  char szConfigLevel[256];
  char szConfigVersion[256];
  char szConfigLocation[256];
  QelBTree::Descriptor btreeDescriptor[1 + TOTAL_STORES];
  QelBTree::Descriptor btreeDescriptorReserved[TOTAL_STORES_RESERVED];
};

static_assert(sizeof(Storage::Descriptor) == 2140, "storage descriptor is 2140 bytes");
static_assert(offsetof(Storage::Descriptor, chTakeoverMode) == 16 &&
                  offsetof(Storage::Descriptor, uCommitedTransactionIdLO) == 36 &&
                  offsetof(Storage::Descriptor, fInRecordingMode) == 80 &&
                  offsetof(Storage::Descriptor, szConfigSet) == 84 &&
                  offsetof(Storage::Descriptor, szConfigLocation) == 852 &&
                  offsetof(Storage::Descriptor, btreeDescriptor) == 1108 &&
                  offsetof(Storage::Descriptor, btreeDescriptorReserved) == 1996,
              "storage descriptor layout");

// A segment: header and data in one allocation, the data directly behind
// the header. Its image is the data alone.
class Storage::Segment : public QelListFor<Storage, Segment>::Element {
 public:
  // A segment of nSize data bytes and uNumOfBlocks blocks, without address.
  static Segment* create(size_t nSize, uint32_t uNumOfBlocks);
  ~Segment() override;
  static void operator delete(void* p);

  size_t getSize() const { return iv_nSize; }
  bool wasSaved() const { return iv_fWasSaved; }
  void markSaved(bool fSaved) { iv_fWasSaved = fSaved; }
  int32_t& location() { return iv_nLocation; }
  uint32_t getNumOfBlocks() const { return iv_uNumOfBlocks; }
  uint32_t getNumOfBlocksUsed() const { return iv_uNumOfBlocksUsed; }
  void incNumOfBlocksUsed() { ++iv_uNumOfBlocksUsed; }
  // The remaining count.
  uint32_t decNumOfBlocksUsed() { return --iv_uNumOfBlocksUsed; }

  // The segment's key, 0 until the storage enters it.
  Handle getAddress() const { return iv_hAddress; }
  // First data byte.
  char* data() { return reinterpret_cast<char*>(this) + kDataOffset; }
  const char* data() const { return reinterpret_cast<const char*>(this) + kDataOffset; }
  // Address of a data byte and back; unchecked.
  Handle addressOf(const void* p) const {
    return iv_hAddress + kSegmentHeaderSize +
           static_cast<Handle>(static_cast<const char*>(p) - data());
  }
  char* nativeOf(Handle address) { return data() + (address - iv_hAddress - kSegmentHeaderSize); }
  // Whether nSize bytes at address lie inside the data.
  bool holds(Handle address, size_t nSize) const {
    uint64_t first = static_cast<uint64_t>(iv_hAddress) + kSegmentHeaderSize;
    return address >= first && address - first + nSize <= iv_nSize;
  }

 private:
  friend class Storage;
  Segment(size_t nSize, uint32_t uNumOfBlocks);
  static const size_t kDataOffset;

  size_t iv_nSize;
  int32_t iv_nLocation;
  bool iv_fWasSaved;
  uint32_t iv_uNumOfBlocks;
  uint32_t iv_uNumOfBlocksUsed;
  Handle iv_hAddress;
};

// A region: the blocks of one size, cut from segments of its own, with one
// chain of free blocks over all of them.
class Storage::Region {
 public:
  // Free block: the chain words in its first two 32-bit words.
  struct Block {
    Handle pNext;     // next free block of the region
    Handle pSegment;  // its segment
  };

  // A registered block size.
  class Descriptor {
   public:
    // Links a new descriptor at the head of list; allocates nothing.
    Descriptor(uint32_t uBlockSize, Descriptor*& pDescriptorList);

    // Sets (releases and clears) the region from pStorage.
    void acquireRegion(Storage* pStorage);
    void releaseRegion(Storage* pStorage);
    Descriptor* getNext() const { return iv_pNext; }
    uint32_t getBlockSize() const { return iv_uBlockSize; }
    Region* getRegion() const { return iv_pRegion; }
    Region* operator->() const { return iv_pRegion; }
    // Address of the head of the one list of region descriptors.
    static Descriptor** getList();

    Descriptor* iv_pNext;
    uint32_t iv_uBlockSize;
    Region* iv_pRegion;
  };

  Region(Storage* pStorage, uint32_t uBlockSize);
  // Takes the region out of its storage; its segments stay.
  ~Region();
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  // A block of the region's size (its first eight bytes hold chain words);
  // its segment is marked changed.
  void* allocBlock();
  // The same, through a look-up of the chain head's segment (or a new one).
  void* allocBlockFromChain();
  // Gives back a block that allocBlock of this region handed out.
  void freeBlock(void* pBlockPtr);

  uint32_t incUsage() { return ++iv_uUsage; }
  uint32_t decUsage() { return --iv_uUsage; }
  uint32_t getUsage() const { return iv_uUsage; }
  Storage* getStorage() const { return iv_pStorage; }
  uint32_t getRegionDim() const { return iv_uRegionDim; }
  uint32_t getBlockSize() const { return iv_uBlockSize; }
  uint32_t getSegmentSize() const { return iv_uSegmentSize; }
  // Address of the first free block, 0 when none.
  Handle getFreeBlock() const { return iv_pFreeBlock; }

  // Forgets the segment, which leaves the storage.
  void forgetSegment(const Segment* pSegment);

 private:
  // A new segment whose blocks are all free, at the head of the chain.
  Segment* allocSegment();
  void freeSegment(Segment* pSegment, Handle hFreed);

  uint32_t iv_uUsage;
  uint32_t iv_uRegionDim;
  uint32_t iv_uBlockSize;
  uint32_t iv_uSegmentSize;
  Handle iv_pFreeBlock;
  Storage* iv_pStorage;
  // The segment of the last block handed out, null when it left.
  Segment* iv_pChainSegment = nullptr;
};

inline void Storage::handleSegmentUpdate(Segment* pSegment) {
  if (iv_collOfUpdatedSegments.getLastElement() != pSegment) iv_collOfUpdatedSegments.add(pSegment);
}

inline void* Storage::Region::allocBlock() {
  // The chain mostly runs on through the segment of the block before.
  Segment* pSegment = iv_pChainSegment;
  const Handle hBlock = iv_pFreeBlock;
  if (pSegment == nullptr || hBlock == 0 || !pSegment->holds(hBlock, iv_uBlockSize))
    return allocBlockFromChain();
  iv_pStorage->handleSegmentUpdate(pSegment);
  char* p = pSegment->nativeOf(hBlock);
  iv_pStorage->iv_pLastBlock = p;
  iv_pStorage->iv_hLastBlock = hBlock;
  Handle next;
  std::memcpy(&next, p + offsetof(Block, pNext), sizeof next);
  iv_pFreeBlock = next;
  pSegment->incNumOfBlocksUsed();
  return p;
}

// A node of the current segment map: header and B-tree node in one block.
class Storage::SegmentMapNode : public QelListFor<Storage, SegmentMapNode>::Element {
 public:
  // Registers the node with the current storage.
  explicit SegmentMapNode(QelBTree::Scopes eScope);
  // Unregisters it.
  ~SegmentMapNode() override;
  // One block of the administration partition's size class of these nodes
  // (see iv_fPooledSegmentMapNodes).
  static void* operator new(size_t nSize);
  static void operator delete(void* p);
  // That size class: header and B-tree node in one block, 64 to a segment.
  static const QelMemAlloc::BlockAllocator::Descriptor* sizeClass();

  QelBTree::Node* getBTreeNode() {
    return reinterpret_cast<QelBTree::Node*>(reinterpret_cast<char*>(this) + kNodeOffset);
  }
  static SegmentMapNode* locateFor(QelBTree::Node* pBTreeNode) {
    return reinterpret_cast<SegmentMapNode*>(reinterpret_cast<char*>(pBTreeNode) - kNodeOffset);
  }
  QelBTree::Scopes getScope() const { return iv_eScope; }
  int32_t& location() { return iv_nLocation; }
  bool wasSaved() const { return iv_fWasSaved; }
  void markSaved(bool fSaved) { iv_fWasSaved = fSaved; }
  // The node's image key in the storage's address space.
  Handle getAddress() const { return iv_hAddress; }
  void handleUpdate();

  static const size_t kNodeOffset;

 private:
  friend class Storage;
  QelBTree::Scopes iv_eScope;
  int32_t iv_nLocation;
  bool iv_fWasSaved;
  Handle iv_hAddress;
};

// A node of a loaded segment map, filled from the image saved under its key.
class Storage::LoadedSegmentMapNode {
 public:
  explicit LoadedSegmentMapNode(Handle hOldNode) : iv_hOldNode(hOldNode) {}
  ~LoadedSegmentMapNode();
  // As for SegmentMapNode, from a size class of its own.
  static void* operator new(size_t nSize);
  static void operator delete(void* p);
  static const QelMemAlloc::BlockAllocator::Descriptor* sizeClass();

  QelBTree::Node* getBTreeNode() {
    return reinterpret_cast<QelBTree::Node*>(reinterpret_cast<char*>(this) + kNodeOffset);
  }
  static LoadedSegmentMapNode* locateFor(QelBTree::Node* pBTreeNode) {
    return reinterpret_cast<LoadedSegmentMapNode*>(reinterpret_cast<char*>(pBTreeNode) -
                                                   kNodeOffset);
  }
  // The key under which the node's image was saved.
  Handle getOldSegmentMapNode() const { return iv_hOldNode; }

  static const size_t kNodeOffset;

 private:
  Handle iv_hOldNode;
};

// A storage's images held in memory, by key: 0 the descriptor, every other
// key a segment or a segment-map node.
class Storage::MemoryImage {
 public:
  std::map<Handle, std::vector<unsigned char>> images;

  // Copies nSize bytes of the image of key into pBuffer; false when there is
  // no such image or it is shorter.
  bool read(Handle key, void* pBuffer, size_t nSize) const;
  // Bytes of the image of key, 0 when there is none.
  size_t sizeOf(Handle key) const;
};

}  // namespace QelPersistent
