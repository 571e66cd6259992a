// Sending through the fragmenting layer: messages cut into frames of the
// destination's MTU, the trailers of fragmented frames, multicast by MTU
// group, and the per-host MTU table.
#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <new>
#include <vector>

#include "qz2prm_int.h"
#include "qzrm_debug.h"
#include "qzrm_errno.h"

uint32_t QZ2PRM_removeFlagMask = 0x7fffffff;
uint32_t QZ2PRM_insertFlagMask = 0;
bool QZ2PRM_fastTransmit = false;
bool QZ2PRM_mcastFastTransmit = false;

namespace qz2prm {

namespace {

constexpr uint32_t kNoAcksExpedite = 0xc0000000u;
const uint32_t kStartTrailer[2] = {htonl(0), htonl(8)};

std::mutex mtuMutex;
std::map<QZRM_logicalAddress, uint32_t> mtuForDestination;

void setMTUforDestination(const QZRM_logicalAddress& a, uint32_t mtu) {
  std::lock_guard<std::mutex> g(mtuMutex);
  if (mtu == 0)
    mtuForDestination.erase(a);
  else
    mtuForDestination[a] = mtu;
}

// The vectors are refused when a non-empty one has no memory, or when the
// message would need more frames than a receiver takes or more bytes than a
// receiver with this node's bounds holds of one sender while it puts the
// message together (EMSGSIZE).
bool checkVectors(const struct iovec* v, int count, uint32_t mtu) {
  if (count > 0 && v == nullptr) {
    PrmErrno = EINVAL;
    return false;
  }
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (v[i].iov_base == nullptr && v[i].iov_len != 0) {
      PrmErrno = EINVAL;
      return false;
    }
    total += v[i].iov_len;
  }
  const uint64_t fragment = mtu != 0 ? mtu : QZRM_Message::getDefaultMTU();
  const uint64_t frames = (total + fragment - 1) / fragment;
  if (frames > QZ2PRM_MAX_FRAGMENTS) {
    PrmErrno = EMSGSIZE;
    return false;
  }
  // A message of one frame is delivered as it comes, never put together.
  const uint64_t limit = assemblyBytesLimit();
  const uint64_t charge = assemblyCharge(total, static_cast<uint32_t>(fragment));
  if (frames > 1 && charge > limit) {
    std::lock_guard<std::recursive_mutex> io(ioMutex);
    prm_dbgf(1, "qz2PrmSendMsg: a message of %llu bytes in %llu frames needs %llu bytes of a receiver, more than the "
             "%llu it holds of one sender\n",
             static_cast<unsigned long long>(total), static_cast<unsigned long long>(frames),
             static_cast<unsigned long long>(charge), static_cast<unsigned long long>(limit));
    PrmErrno = EMSGSIZE;
    return false;
  }
  return true;
}

// Appends the start and fragment trailers to every frame.
void addTrailers(QZRM_Message* m) {
  const uint32_t total = m->frameTotal();
  for (uint32_t i = 1; i <= total; ++i) {
    QZRM_MessageFrame* f = m->getFrame(i);
    f->addSegment(std::make_unique<QZRM_MessageSegment>(const_cast<uint32_t*>(kStartTrailer), 8, 0, false));
    auto* t = static_cast<uint32_t*>(malloc(20));
    if (t == nullptr) throw std::bad_alloc();
    t[0] = htonl(1);
    t[1] = htonl(m->getMessageID());
    t[2] = htonl(i);
    t[3] = htonl(total);
    t[4] = htonl(20);
    f->addSegment(std::make_unique<QZRM_MessageSegment>(t, 20, 0, true));
  }
}

// One message to the nodes (one node: a send, more: a multicast). Returns
// the core's result for the last frame, -2 without frames, -1 when the
// message could not be built or a frame was refused (the message is then
// stopped). *sentID receives the message's logical id once frames went out.
int sendOne(const std::vector<int>& nodes, bool mcast, const struct iovec* dataVec, int dataCount,
            ApplicationHandle_t appHandle, uint32_t flags, uint32_t mtu, bool fast, uint32_t* sentID) {
  const uint32_t id = QZRM_Message::generateMessageID(appHandle);
  *sentID = 0;
  QZRM_Message* m = nullptr;
  try {
    m = new QZRM_Message(id, dataVec, static_cast<unsigned>(dataCount < 0 ? 0 : dataCount), true, mtu, true);
  } catch (const std::bad_alloc&) {
    PrmErrno = PRM_ENOMEM;
    return -1;
  }
  const uint32_t frames = m->frameTotal();
  if (frames == 0) {
    delete m;
    return -2;
  }
  uint32_t before = flags | QZ2PRM_insertFlagMask;
  uint32_t last = before;
  if (frames > 1) {
    before &= QZ2PRM_removeFlagMask;
    last &= QZ2PRM_removeFlagMask;
    if (fast) before |= kNoAcksExpedite;
    before |= static_cast<uint32_t>(PRM_FRAGMENTED);
    last |= static_cast<uint32_t>(PRM_FRAGMENTED);
    try {
      addTrailers(m);
    } catch (const std::bad_alloc&) {
      delete m;
      PrmErrno = PRM_ENOMEM;
      return -1;
    }
  }
  for (uint32_t i = 1; i <= frames; ++i)
    for (int n : nodes) m->notePendingAcknowledgement(i, nodeAddress(n));
  m->sending = true;
  addAppHandleMap(appHandle, id);

  int rc = 0;
  std::vector<struct iovec> vec;
  for (uint32_t i = 1; i <= frames; ++i) {
    {
      std::lock_guard<std::mutex> g(mapMutex);
      if (m->finished) break;  // failed or purged meanwhile: the rest is dropped
    }
    const QZRM_MessageFrame* f = m->getFrame(i);
    vec.resize(f->segmentTotal());
    f->fillIOvector(vec.data(), static_cast<unsigned>(vec.size()), 0);
    // A frame without data still needs a vector array for the core.
    struct iovec none{};
    struct iovec* v = vec.empty() ? &none : vec.data();
    const int fl = static_cast<int>(i == frames ? last : before);
    std::lock_guard<std::recursive_mutex> io(ioMutex);
    PrmErrno = 0;
    rc = mcast ? PrmMcastMsg(nodes.data(), static_cast<int>(nodes.size()), v, static_cast<int>(vec.size()),
                             static_cast<int32_t>(id + i - 1), fl)
               : PrmSendMsg(nodes[0], v, static_cast<int>(vec.size()), static_cast<int32_t>(id + i - 1), fl);
    const int err = PrmErrno;
    if (err == ENOBUFS) PrmErrno = 0;
    if (rc != 0) {
      abortMessage(m, i);
      PrmErrno = err;
      rc = -1;
      break;
    }
  }
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  {
    std::lock_guard<std::mutex> g(mapMutex);
    m->sending = false;
    if (m->finished) retire(m);
  }
  sweepRetired();
  if (rc != -1) *sentID = id;
  return rc;
}

// Stops the messages of the ids that are still outstanding.
void stopSent(const std::vector<uint32_t>& ids) {
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  for (uint32_t id : ids) {
    QZRM_Message* m;
    {
      std::lock_guard<std::mutex> g(mapMutex);
      m = QZRM_Message::findMessageRecord(id);
      if (m == nullptr || m->finished || m->sending) continue;
    }
    abortMessage(m, m->lastFrameID());
  }
  sweepRetired();
}

}  // namespace

uint32_t getMTUforDestination(const QZRM_logicalAddress& a) {
  std::lock_guard<std::mutex> g(mtuMutex);
  auto it = mtuForDestination.find(a);
  return it == mtuForDestination.end() ? 0 : it->second;
}

}  // namespace qz2prm

using namespace qz2prm;

extern "C" {

int qz2PrmSendMsg(int node, const struct iovec* dataVec, int dataCount, ApplicationHandle_t appHandle,
                  unsigned long flags) {
  const uint32_t mtu = getMTUforDestination(nodeAddress(node));
  if (!checkVectors(dataVec, dataCount, mtu)) return -1;
  uint32_t id;
  try {
    return sendOne({node}, false, dataVec, dataCount, appHandle, static_cast<uint32_t>(flags), mtu,
                   QZ2PRM_fastTransmit, &id);
  } catch (const std::bad_alloc&) {
    PrmErrno = PRM_ENOMEM;
    return -1;
  }
}

int qz2PrmSendTo(int node, const char* message, int length, ApplicationHandle_t appHandle, unsigned long flags) {
  struct iovec v{const_cast<char*>(message), static_cast<size_t>(length < 0 ? 0 : length)};
  return qz2PrmSendMsg(node, &v, 1, appHandle, flags);
}

}  // extern "C"

namespace qz2prm {
namespace {

int mcast(const int* nodeList, int nodeCount, const struct iovec* dataVec, int dataCount,
          ApplicationHandle_t appHandle, unsigned long flags) {
  if (nodeCount < 1) return -2;
  if (nodeList == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  // Groups by MTU, ascending; each keeps its nodes once, in list order.
  std::map<uint32_t, std::vector<int>> groups;
  std::map<uint32_t, MTUtoNodes> seen;
  for (int i = 0; i < nodeCount; ++i) {
    const QZRM_logicalAddress a = nodeAddress(nodeList[i]);
    uint32_t mtu = getMTUforDestination(a);
    if (mtu == 0) mtu = QZRM_Message::getDefaultMTU();
    if (seen[mtu].isNodeInList(a)) continue;
    seen[mtu].addNode(a);
    groups[mtu].push_back(nodeList[i]);
  }
  for (const auto& g : groups)
    if (!checkVectors(dataVec, dataCount, g.first)) return -1;
  int rc = -2;
  std::vector<uint32_t> sent;  // ids of the groups handed over
  for (const auto& g : groups) {
    uint32_t id;
    rc = sendOne(g.second, true, dataVec, dataCount, appHandle, static_cast<uint32_t>(flags), g.first,
                 QZ2PRM_mcastFastTransmit, &id);
    if (rc == -1) {
      // A refused group stops the whole call.
      const int err = PrmErrno;
      stopSent(sent);
      PrmErrno = err;
      break;
    }
    if (id != 0) sent.push_back(id);
  }
  return rc;
}

}  // namespace
}  // namespace qz2prm

extern "C" {

int qz2PrmMcastMsg(const int* nodeList, int nodeCount, const struct iovec* dataVec, int dataCount,
                   ApplicationHandle_t appHandle, unsigned long flags) {
  try {
    return mcast(nodeList, nodeCount, dataVec, dataCount, appHandle, flags);
  } catch (const std::bad_alloc&) {
    PrmErrno = PRM_ENOMEM;
    return -1;
  }
}

int qz2PrmMcastTo(const int* nodeList, int nodeCount, const char* message, int length,
                  ApplicationHandle_t appHandle, unsigned long flags) {
  struct iovec v{const_cast<char*>(message), static_cast<size_t>(length < 0 ? 0 : length)};
  return qz2PrmMcastMsg(nodeList, nodeCount, &v, 1, appHandle, flags);
}

void qz2PrmSetPerHostMTU(unsigned nodeID, unsigned desiredMTU) {
  setMTUforDestination(QZRM_logicalAddress(KELVO_LOGICAL_NODE_ID, nodeID), desiredMTU);
}

}  // extern "C"
