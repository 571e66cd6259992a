// Messages, frames and segments; logical ids and the record registry.
#include "qz2prm_model.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "qz_cu_net.h"

namespace {

// Used as a bit mask, so it must stay one less than a power of two; id steps then run from 1 to
// 1024.
constexpr uint32_t kMaxSeqJump = 0x3ff;

// Guards the id counter, its seed and the registry, but not the messages the registry points to.
// It is a plain mutex, so no function holding it may call another that takes it.
std::mutex qzrm_mutex;
uint32_t nextMessageID = 0;
unsigned localSeed = 0;
// Keyed by frame id: a message of three frames has three entries, all pointing to it. The table
// does not own messages.
std::map<uint32_t, QZRM_Message*> messageTable;

uint32_t defaultMessageMTU = QZRM_Message::kDefaultMTU;
uint32_t defaultAssemblyLifetime = QZRM_Message::kDefaultLifetime;

}  // namespace

// ---- addresses ----

QZRM_logicalAddress& QZRM_logicalAddress::operator=(const QZRM_logicalAddress& o) {
  // The type is copied first because it decides which form of the address is copied; every type
  // but IPv6 uses nodeID.
  addressType = o.addressType;
  if (addressType == IPV6_ADDRESS)
    memcpy(address.ip6Addr, o.address.ip6Addr, sizeof address.ip6Addr);
  else
    address.nodeID = o.address.nodeID;
  return *this;
}

bool QZRM_logicalAddress::operator==(const QZRM_logicalAddress& o) const {
  if (addressType != o.addressType) return false;
  switch (addressType) {
    case KELVO_LOGICAL_NODE_ID:
    case IPV4_ADDRESS:
      return address.nodeID == o.address.nodeID;
    case IPV6_ADDRESS:
      return memcmp(address.ip6Addr, o.address.ip6Addr, sizeof address.ip6Addr) == 0;
    default:
      // Types without a known form compare equal whatever they hold. The ordering below returns
      // false both ways for them, so the two operators agree.
      return true;
  }
}

bool QZRM_logicalAddress::operator<(const QZRM_logicalAddress& o) const {
  if (addressType != o.addressType) return addressType < o.addressType;
  switch (addressType) {
    case KELVO_LOGICAL_NODE_ID:
    case IPV4_ADDRESS:
      return address.nodeID < o.address.nodeID;
    case IPV6_ADDRESS:
      return memcmp(address.ip6Addr, o.address.ip6Addr, sizeof address.ip6Addr) < 0;
    default:
      return false;
  }
}

// ---- segments ----

QZRM_MessageSegment::~QZRM_MessageSegment() {
  // Only copies made by split with malloc are owned here; other segments point into the sender's
  // buffers, which must outlive them.
  if (owner_) free(bufferBase_);
}

// Hands out a pointer into the segment without copying, so the vector is good only while the
// segment and its buffer live.
void QZRM_MessageSegment::fillIOvector(struct iovec* v) const {
  v->iov_base = static_cast<char*>(bufferBase_) + bufferOffset_;
  v->iov_len = segmentLength_;
}

// Copies from a cursor (vector index and offset within it) and leaves the cursor where it stopped,
// so consecutive segments join without gaps. Ten bytes into vectors of 4 and 8 put 4 in the first
// and 6 in the second, leaving the cursor at 1, 6. A result below the segment's length means the
// vectors ran out. A null cursor pointer starts at 0 and reports nothing.
uint32_t QZRM_MessageSegment::copyIOvec(struct iovec* dataVec, unsigned dataCount, unsigned* destSubscript,
                                        unsigned* destOffset) const {
  unsigned idx = destSubscript != nullptr ? *destSubscript : 0;
  size_t off = destOffset != nullptr ? *destOffset : 0;
  const char* src = static_cast<const char*>(bufferBase_) + bufferOffset_;
  uint32_t left = segmentLength_;
  uint32_t copied = 0;
  while (left > 0 && idx < dataCount) {
    // An empty vector, or an offset past its end, gives no room; the else branch then steps to the
    // next vector. An exact fit takes that branch too, so the cursor moves on to offset 0.
    size_t room = dataVec[idx].iov_len > off ? dataVec[idx].iov_len - off : 0;
    if (left < room) {
      memcpy(static_cast<char*>(dataVec[idx].iov_base) + off, src + copied, left);
      off += left;
      copied += left;
      left = 0;
    } else {
      if (room > 0) memcpy(static_cast<char*>(dataVec[idx].iov_base) + off, src + copied, room);
      copied += static_cast<uint32_t>(room);
      left -= static_cast<uint32_t>(room);
      ++idx;
      off = 0;
    }
  }
  if (destSubscript != nullptr) *destSubscript = idx;
  if (destOffset != nullptr) *destOffset = static_cast<unsigned>(off);
  return copied;
}

// ---- frames ----

QZRM_MessageSegment* QZRM_MessageFrame::getSegment(unsigned n) const {
  // Segments are numbered from 1 here, matching what addSegment returns; fillIOvector counts its
  // firstElement from 0.
  return n == 0 || n > segments_.size() ? nullptr : segments_[n - 1].get();
}

uint64_t QZRM_MessageFrame::getFrameLength() const {
  uint64_t n = 0;
  for (const auto& s : segments_) n += s->getSegmentLength();
  return n;
}

unsigned QZRM_MessageFrame::addSegment(std::unique_ptr<QZRM_MessageSegment> segment) {
  segments_.push_back(std::move(segment));
  return static_cast<unsigned>(segments_.size());
}

unsigned QZRM_MessageFrame::fillIOvector(struct iovec* dataVec, unsigned count, unsigned firstElement) const {
  unsigned written = 0;
  unsigned s = firstElement;
  for (; written < count && s < segments_.size(); ++s, ++written) segments_[s]->fillIOvector(&dataVec[written]);
  // Returns the index to continue from, not the number written. With five segments and room for
  // two, calls starting at 0, 2 and 4 return 2, 4 and 5.
  return s;
}

uint32_t QZRM_MessageFrame::copyIOvec(struct iovec* dataVec, unsigned dataCount, unsigned* destSubscript,
                                      unsigned* destOffset) const {
  unsigned idx = destSubscript != nullptr ? *destSubscript : 0;
  unsigned off = destOffset != nullptr ? *destOffset : 0;
  uint32_t copied = 0;
  for (const auto& s : segments_) {
    if (idx >= dataCount) break;
    copied += s->copyIOvec(dataVec, dataCount, &idx, &off);
  }
  if (destSubscript != nullptr) *destSubscript = idx;
  if (destOffset != nullptr) *destOffset = off;
  return copied;
}

// ---- messages ----

uint32_t QZRM_Message::getDefaultMTU() { return defaultMessageMTU; }
void QZRM_Message::setDefaultMTU(uint32_t mtu) { defaultMessageMTU = mtu == 0 ? static_cast<uint32_t>(kDefaultMTU) : mtu; }
uint32_t QZRM_Message::getDefaultAssemblyLifetime() { return defaultAssemblyLifetime; }
void QZRM_Message::setDefaultAssemblyLifetime(uint32_t seconds) { defaultAssemblyLifetime = seconds; }

QZRM_Message::QZRM_Message(uint32_t logicalMessageID, const struct iovec* elements, unsigned elementCount,
                           bool copyData, uint32_t mtu, bool autoRegister)
    : messageID_(logicalMessageID), registered_(autoRegister) {
  // A constructor that throws never gets its destructor run, so the registry would keep pointers
  // to a dead object without this handler.
  try {
    split(elements, elementCount, copyData, mtu != 0 ? mtu : getDefaultMTU());
  } catch (...) {
    // Frames registered so far leave the registry with the half-built message.
    unregisterAll();
    throw;
  }
}

// Cuts the elements into frames of at most fragment bytes. A frame may span elements, but a
// segment stays within one. With fragment 1000 and elements of 600 and 900, frame 1 holds 600 and
// 400 bytes and frame 2 the last 500. No elements give no frames; a single empty element gives one
// frame without segments.
void QZRM_Message::split(const struct iovec* elements, unsigned elementCount, bool copyData, uint64_t fragment) {
  unsigned element = 0;
  size_t offset = 0;
  uint32_t frameNumber = 1;
  while (element < elementCount) {
    QZRM_MessageFrame::SegmentList segments;
    uint64_t frameLength = 0;
    while (frameLength < fragment && element < elementCount) {
      const size_t elementLength = elements[element].iov_len;
      while (offset < elementLength && frameLength < fragment) {
        const uint32_t cut = static_cast<uint32_t>(std::min<uint64_t>(elementLength - offset, fragment - frameLength));
        char* base = static_cast<char*>(elements[element].iov_base);
        std::unique_ptr<QZRM_MessageSegment> seg;
        if (copyData) {
          void* copy = malloc(cut);
          if (copy == nullptr) throw std::bad_alloc();
          memcpy(copy, base + offset, cut);
          seg.reset(new QZRM_MessageSegment(copy, cut, 0, true));
        } else {
          seg.reset(new QZRM_MessageSegment(base, cut, static_cast<uint32_t>(offset), false));
        }
        segments.push_back(std::move(seg));
        offset += cut;
        frameLength += cut;
      }
      // Also steps over elements of length 0, without which the loop would never end.
      if (offset >= elementLength) {
        ++element;
        offset = 0;
      }
    }
    frames_[frameNumber].reset(new QZRM_MessageFrame(frameNumber, std::move(segments)));
    ++actualFrameCount_;
    // Frame 1 takes the message's own id and later frames the ids after it: message 50 with two
    // frames registers 50 and 51.
    if (registered_) registerMessageRecord(messageID_ + frameNumber - 1, this);
    ++frameNumber;
  }
  // frameNumber is already one past the last frame, so two frames advance the counter by 3,
  // allowing for the ids the frames use after the first.
  reserveMessageIDs(frameNumber);
}

QZRM_Message::~QZRM_Message() { unregisterAll(); }

void QZRM_Message::unregisterAll() {
  // Makes repeated calls harmless: the handler, a purge and the destructor may each come here, and
  // a late second pass could remove ids registered since by another message.
  if (!registered_) return;
  for (const auto& f : frames_) unregisterMessageRecord(messageID_ + f.first - 1);
  registered_ = false;
}

// A t of 1 stands for the current time and a delta of -1 for the default lifetime. With both, at
// second 1000 and a lifetime of 20, the deadline is 1020.
void QZRM_Message::setDeleteAfterTime(uint32_t t, int64_t delta) {
  if (t == 1) t = nowSeconds();
  if (delta == -1) delta = getDefaultAssemblyLifetime();
  deleteTime_ = static_cast<uint32_t>(t + delta);
}

unsigned QZRM_Message::segmentTotal() const {
  unsigned n = 0;
  for (const auto& f : frames_) n += f.second->segmentTotal();
  return n;
}

uint64_t QZRM_Message::getMessageLength() const {
  uint64_t n = 0;
  for (const auto& f : frames_) n += f.second->getFrameLength();
  return n;
}

uint32_t QZRM_Message::addFrame(std::unique_ptr<QZRM_MessageFrame> frame, uint32_t frameID) {
  if (!frame) return 0;
  // Frame number 0 means append after the last one.
  if (frameID == 0) frameID = lastFrameID() + 1;
  auto& place = frames_[frameID];
  // Replacing a frame already present destroys the old one and leaves the count alone.
  if (!place) ++actualFrameCount_;
  place = std::move(frame);
  return frameID;
}

QZRM_MessageFrame* QZRM_Message::getFrame(uint32_t frameID) const {
  auto it = frames_.find(frameID);
  return it == frames_.end() ? nullptr : it->second.get();
}

void QZRM_Message::notePendingAcknowledgement(uint32_t frameID, const QZRM_logicalAddress& a) {
  if (QZRM_MessageFrame* f = getFrame(frameID)) f->notePendingAcknowledgement(a);
}

int32_t QZRM_Message::getPendingAcknowledgementCount(uint32_t frameID, const QZRM_logicalAddress& a) const {
  QZRM_MessageFrame* f = getFrame(frameID);
  return f != nullptr ? f->getPendingAcknowledgementCount(a) : 0;
}

int32_t QZRM_Message::acknowledgeFrame(uint32_t frameID, const QZRM_logicalAddress& a) {
  QZRM_MessageFrame* f = getFrame(frameID);
  // -1 tells an unknown frame apart from 0, nothing left to wait for.
  return f != nullptr ? f->acknowledgeFrame(a) : -1;
}

// Turns the id back into a frame number (id 51 of message 50 is frame 2) and records the
// acknowledgement. It returns 0 only when that frame is done and no frame still waits for this
// address, which the handler takes as the end of the message.
int32_t QZRM_Message::acknowledgeLogicalFrameID(uint32_t logicalFrameID, const QZRM_logicalAddress& a) {
  if (logicalFrameID < messageID_) return -1;
  QZRM_MessageFrame* f = getFrame(logicalFrameID - messageID_ + 1);
  if (f == nullptr) return -1;
  int32_t left = f->acknowledgeFrame(a);
  if (left > 0) return left;
  int32_t sum = 0;
  // One waiting frame is enough for the answer, so the scan stops at the first. It starts from the
  // last frame, since frames are delivered in order and the late ones tend to be open longest.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    int32_t n = it->second->getPendingAcknowledgementCount(a);
    if (n > 0) {
      sum += n;
      break;
    }
  }
  return sum;
}

uint64_t QZRM_Message::copyIOvec(struct iovec* dataVec, unsigned dataCount) const {
  // One cursor runs through all frames, so the data lands contiguously in order of frame number.
  unsigned idx = 0, off = 0;
  uint64_t copied = 0;
  for (const auto& f : frames_) {
    if (idx >= dataCount) break;
    copied += f.second->copyIOvec(dataVec, dataCount, &idx, &off);
  }
  return copied;
}

uint32_t QZRM_Message::nowSeconds() {
  struct timeval tv;
  cu_gettimeofday_1(&tv);
  return static_cast<uint32_t>(tv.tv_sec);
}

// ---- ids and the registry ----

uint32_t QZRM_Message::generateMessageID(ApplicationHandle_t) {
  std::lock_guard<std::mutex> g(qzrm_mutex);
  // The seed is taken from the process id in both halves: 0x1234 gives 0x12341234. Processes thus
  // tend to step through different ids.
  if (localSeed == 0) {
    unsigned pid = static_cast<unsigned>(getpid());
    localSeed = (pid << 16) | pid;
  }
  // The added 1 keeps the step from being 0, so two calls in a row cannot return the same id.
  uint32_t jump = (static_cast<uint32_t>(rand_r(&localSeed)) & kMaxSeqJump) + 1;
  nextMessageID += jump;
  return nextMessageID;
}

void reserveMessageIDs(uint32_t count) {
  std::lock_guard<std::mutex> g(qzrm_mutex);
  nextMessageID += count;
}

int QZRM_Message::registerMessageRecord(uint32_t id, QZRM_Message* message) {
  std::lock_guard<std::mutex> g(qzrm_mutex);
  // An id already in the table is taken over by the new message.
  messageTable[id] = message;
  message->registered_ = true;
  return 0;
}

// The lock is released on return, so the pointer is protected only by what the caller holds; the
// completion code looks messages up and retires them under mapMutex.
QZRM_Message* QZRM_Message::findMessageRecord(uint32_t id) {
  std::lock_guard<std::mutex> g(qzrm_mutex);
  // begin() of an empty map must not be dereferenced, so this test has to come before the
  // shortcut.
  if (messageTable.empty()) return nullptr;
  // The oldest outstanding frame is the most frequent case.
  if (messageTable.begin()->first == id) return messageTable.begin()->second;
  auto it = messageTable.find(id);
  return it == messageTable.end() ? nullptr : it->second;
}

int QZRM_Message::unregisterMessageRecord(uint32_t id) {
  std::lock_guard<std::mutex> g(qzrm_mutex);
  if (messageTable.empty()) return -1;
  auto it = messageTable.begin()->first == id ? messageTable.begin() : messageTable.find(id);
  if (it == messageTable.end()) return -1;
  messageTable.erase(it);
  return 0;
}
