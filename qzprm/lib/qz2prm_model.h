// Messages of the fragmenting layer in memory: a message is a set of frames
// kept by frame number (from 1), a frame a list of segments, a segment one
// piece of memory. A sending message is cut from the caller's vectors into
// frames of at most the MTU and registered under its logical frame ids
// (message id + frame number - 1); a receiving message (an assembly) takes
// frames by number, in any order, and may have holes until it is complete.
//
// Class-wide state (ids, the record registry) is guarded by qzrm_mutex,
// taken inside each operation. Message objects themselves have no lock: the
// layer guards them.
#pragma once

#include <stdint.h>
#include <sys/uio.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

typedef uint32_t ApplicationHandle_t;

enum QZRM_addressType : int32_t {
  UNDEFINED_ADDRESS_FORMAT = 0,
  KELVO_LOGICAL_NODE_ID = 1,
  IPV4_ADDRESS = 4,
  IPV6_ADDRESS = 6
};

// A destination or sender. Node number and IPv4 address share the first
// 32 bits of the value.
struct QZRM_logicalAddress {
  QZRM_addressType addressType = UNDEFINED_ADDRESS_FORMAT;
  union {
    uint32_t nodeID;
    uint32_t ip4Addr;
    uint8_t ip6Addr[16];
  } address{};

  QZRM_logicalAddress() = default;
  QZRM_logicalAddress(QZRM_addressType type, uint32_t value) : addressType(type) { address.nodeID = value; }
  QZRM_logicalAddress(const QZRM_logicalAddress& o) { *this = o; }
  QZRM_logicalAddress& operator=(const QZRM_logicalAddress& o);

  bool operator==(const QZRM_logicalAddress& o) const;
  bool operator!=(const QZRM_logicalAddress& o) const { return !(*this == o); }
  bool operator<(const QZRM_logicalAddress& o) const;
  bool operator<=(const QZRM_logicalAddress& o) const { return *this == o || *this < o; }
  bool operator>(const QZRM_logicalAddress& o) const { return o < *this; }
  bool operator>=(const QZRM_logicalAddress& o) const { return *this == o || *this > o; }
};

// One piece of memory; an owner frees its buffer with free().
class QZRM_MessageSegment {
 public:
  QZRM_MessageSegment(void* buffer, uint32_t length, uint32_t offset, bool deleteWhenDone)
      : bufferBase_(buffer), bufferOffset_(offset), segmentLength_(length), owner_(deleteWhenDone) {}
  ~QZRM_MessageSegment();
  QZRM_MessageSegment(const QZRM_MessageSegment&) = delete;
  QZRM_MessageSegment& operator=(const QZRM_MessageSegment&) = delete;

  uint32_t getSegmentLength() const { return segmentLength_; }
  void noteOwnership(bool owner) { owner_ = owner; }
  void fillIOvector(struct iovec* v) const;
  // Copies the bytes into the vectors from (*destSubscript, *destOffset)
  // (0, 0 for null pointers), moves the position on and returns the bytes
  // copied; stops when the vectors are full.
  uint32_t copyIOvec(struct iovec* dataVec, unsigned dataCount, unsigned* destSubscript,
                     unsigned* destOffset) const;

 private:
  void* bufferBase_;
  uint32_t bufferOffset_;
  uint32_t segmentLength_;
  bool owner_;
};

class QZRM_MessageFrame {
 public:
  typedef std::vector<std::unique_ptr<QZRM_MessageSegment>> SegmentList;
  QZRM_MessageFrame(uint32_t frameNumber, SegmentList segments)
      : frameID_(frameNumber), segments_(std::move(segments)) {}
  QZRM_MessageFrame(const QZRM_MessageFrame&) = delete;
  QZRM_MessageFrame& operator=(const QZRM_MessageFrame&) = delete;

  uint32_t frameID() const { return frameID_; }
  unsigned segmentTotal() const { return static_cast<unsigned>(segments_.size()); }
  // Segment n counted from 1; null for 0 or beyond the last.
  QZRM_MessageSegment* getSegment(unsigned n) const;
  uint64_t getFrameLength() const;
  unsigned addSegment(std::unique_ptr<QZRM_MessageSegment> segment);
  // Acknowledgements are counted per frame; the address is not used.
  void notePendingAcknowledgement(const QZRM_logicalAddress&) { ++pendingAcknowledgements_; }
  int32_t acknowledgeFrame(const QZRM_logicalAddress&) { return --pendingAcknowledgements_; }
  int32_t getPendingAcknowledgementCount(const QZRM_logicalAddress&) const { return pendingAcknowledgements_; }
  // Writes segments firstElement.. (from 0) until count elements are written
  // or the segments end; returns the index of the next segment.
  unsigned fillIOvector(struct iovec* dataVec, unsigned count, unsigned firstElement) const;
  uint32_t copyIOvec(struct iovec* dataVec, unsigned dataCount, unsigned* destSubscript,
                     unsigned* destOffset) const;

 private:
  uint32_t frameID_;
  SegmentList segments_;
  int32_t pendingAcknowledgements_ = 0;
};

class QZRM_Message {
 public:
  enum { kDefaultMTU = 968, kDefaultLifetime = 300 };

  // Splits the vectors into frames of at most mtu bytes (0: the default);
  // copyData copies the bytes into owned segments, otherwise the segments
  // refer to the caller's memory. autoRegister enters every logical frame id
  // in the record registry.
  QZRM_Message(uint32_t logicalMessageID, const struct iovec* messageElements, unsigned elementCount,
               bool copyData, uint32_t mtu, bool autoRegister);
  // Destroys the frames; a registered message leaves the registry.
  ~QZRM_Message();
  QZRM_Message(const QZRM_Message&) = delete;
  QZRM_Message& operator=(const QZRM_Message&) = delete;

  // Class-wide defaults (setting MTU 0 restores 968).
  static uint32_t getDefaultMTU();
  static void setDefaultMTU(uint32_t mtu);
  static uint32_t getDefaultAssemblyLifetime();
  static void setDefaultAssemblyLifetime(uint32_t seconds);

  // A new logical id, a random 1 to 1024 above the last one handed out or
  // reserved; the handle is not used.
  static uint32_t generateMessageID(ApplicationHandle_t appHandle);
  static int registerMessageRecord(uint32_t id, QZRM_Message* message);
  static QZRM_Message* findMessageRecord(uint32_t id);
  static int unregisterMessageRecord(uint32_t id);

  uint32_t getMessageID() const { return messageID_; }
  void setMessageID(uint32_t id) { messageID_ = id; }
  // Seconds since the epoch, from the cluster utilities' time of day.
  static uint32_t nowSeconds();
  // delta -1 stands for the default lifetime, t 1 for now.
  void setDeleteAfterTime(uint32_t t, int64_t delta);
  uint32_t getDeleteTime() const { return deleteTime_; }
  unsigned frameTotal() const { return actualFrameCount_; }
  // Highest frame number placed (0 when empty).
  uint32_t lastFrameID() const { return frames_.empty() ? 0 : frames_.rbegin()->first; }
  unsigned segmentTotal() const;
  uint64_t getMessageLength() const;
  // Null frame: 0. frameID 0 appends after the highest frame and returns its
  // number; otherwise puts the frame at frameID (replacing one there).
  uint32_t addFrame(std::unique_ptr<QZRM_MessageFrame> frame, uint32_t frameID);
  QZRM_MessageFrame* getFrame(uint32_t frameID) const;
  void notePendingAcknowledgement(uint32_t frameID, const QZRM_logicalAddress& a);
  int32_t getPendingAcknowledgementCount(uint32_t frameID, const QZRM_logicalAddress& a) const;
  int32_t acknowledgeFrame(uint32_t frameID, const QZRM_logicalAddress& a);
  // -1 for an id outside the message; else the frame's remaining count, or,
  // once it has none, the pending count of the frames from the last down to
  // the first that still expects some (0: the message is acknowledged).
  int32_t acknowledgeLogicalFrameID(uint32_t logicalFrameID, const QZRM_logicalAddress& a);
  // Copies the frames present, in order, from the start of the vectors;
  // returns the bytes copied.
  uint64_t copyIOvec(struct iovec* dataVec, unsigned dataCount) const;
  // Frees every frame (an assembly whose bytes were handed over).
  void dropFrames() {
    frames_.clear();
    actualFrameCount_ = 0;
  }
  void noteRegistered() { registered_ = true; }
  bool registered() const { return registered_; }
  // Leaves the registry now (the destructor then has nothing to remove).
  void unregisterAll();

  // Bookkeeping of the sending layer, guarded by it: a sending call still
  // walks the frames; the message is finished (acknowledged, failed or
  // purged) and no longer stands for its handle.
  bool sending = false;
  bool finished = false;

 private:
  void split(const struct iovec* elements, unsigned elementCount, bool copyData, uint64_t fragment);

  uint32_t messageID_;
  std::map<uint32_t, std::unique_ptr<QZRM_MessageFrame>> frames_;
  unsigned actualFrameCount_ = 0;
  bool registered_;
  uint32_t deleteTime_ = 0;
};

// Adds count to the last id handed out.
void reserveMessageIDs(uint32_t count);

// Key of an assembly: logical message id, then sender.
struct ReceivedMessageID {
  uint32_t logicalMessageID;
  QZRM_logicalAddress fromNode;
  bool operator<(const ReceivedMessageID& o) const {
    if (logicalMessageID != o.logicalMessageID) return logicalMessageID < o.logicalMessageID;
    return fromNode < o.fromNode;
  }
};

// The destinations of a multicast that share one MTU.
class MTUtoNodes {
 public:
  void addNode(const QZRM_logicalAddress& a) { nodesWithMTU.insert(a); }
  bool isNodeInList(const QZRM_logicalAddress& a) const { return nodesWithMTU.count(a) != 0; }
  unsigned nodeCount() const { return static_cast<unsigned>(nodesWithMTU.size()); }
  std::set<QZRM_logicalAddress> nodesWithMTU;
};
