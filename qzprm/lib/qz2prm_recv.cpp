// Receiving through the fragmenting layer: the trailers of a fragmented
// frame, reassembly keyed by sender and message id, storage of the layer's
// own for callers who ask for it, and the sweep of obsolete assemblies.
//
// One thread at a time receives (the application's, or the packet-reading
// thread), so the assembly table has no lock.
//
// What a peer can make this node hold is bounded: assemblies (incomplete
// ones, and delivered ones kept until the sweep to refuse duplicates) and
// the bytes they keep, per sender and in all (the settings below), the
// bytes with the bookkeeping of each frame. Past a bound an assembly is
// evicted rather than the newcomer refused, so that assemblies that stopped
// advancing (lost frames, a peer that restarted or floods) cannot keep a
// sender's next message out until their lifetime ends:
// - for a sender's own bounds, one of that sender's;
// - for the bounds in all, one of a sender holding more than its share (the
//   bound divided among the senders holding assemblies), the one holding
//   most: what a sender holds within its share never goes for another.
// Of one sender's, one whose fragments all came out of band goes first (one
// holding its first fragment only, then the one that advanced least
// recently), then a delivered one, then one the core delivered in sequence.
// What came out of band, which anyone may send under the sender's number
// while packets are not signed, takes only the like of it for the sender's
// own bounds (for the bounds in all, delivered ones too), never one in
// sequence: what does not fit beside those goes itself. Delivered ones
// count in the bounds in all, not in the sender's: their own bound is
// kDeliveredPerSender, the oldest going first.
// An assembly lives for the lifetime from its first fragment.
#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "qz2prm_int.h"
#include "qzrm_debug.h"
#include "qzrm_errno.h"
#include "qzrm_hdr.h"

namespace qz2prm {

namespace {

constexpr size_t kOwnBuffer = 65536;
constexpr uint32_t kTimeBetweenObsoleteChecks = 5;
constexpr uint32_t kStartType = 0, kFragmentType = 1;
constexpr uint32_t kFragmentTrailerLength = 20;
// The start and fragment trailers of a fragmented frame.
constexpr size_t kTrailerBytes = 8 + kFragmentTrailerLength;

struct Assembly;
using AssemblyTable = std::map<ReceivedMessageID, Assembly>;
using AssemblyList = std::list<AssemblyTable::iterator>;

// Where an assembly stands, in the order a sender's assemblies are evicted:
// of those whose fragments all came out of band, which no session orders,
// one holding its first fragment only, then one that advances; delivered;
// then likewise those the core delivered in sequence.
enum Stage : unsigned {
  kFirstOutOfBand,
  kAdvancingOutOfBand,
  kDelivered,
  kFirstInSequence,
  kAdvancingInSequence,
  kStages
};

struct Assembly {
  std::unique_ptr<QZRM_Message> message;  // none once delivered
  uint32_t deleteTime = 0;                // once delivered
  uint32_t total = 0;  // every fragment of the message must name the same total
  // Delivered: the message is freed, every later fragment is a duplicate.
  Stage stage = kFirstOutOfBand;
  bool inSequence = false;  // a fragment came in sequence
  // A fragment before the last came in sequence: the whole message does, and
  // nothing out of band belongs to it.
  bool ordered = false;
  // While held: the bytes charged to it and its place in its sender's list
  // of its stage.
  bool held = false;
  size_t bytes = 0;
  AssemblyList::iterator place;
};

AssemblyTable receivedPackets;
// The assembly of the last fragment (the next one mostly belongs to it);
// end() when none. The sweep and evictions reset it.
AssemblyTable::iterator lastAssembly = receivedPackets.end();

// What the assemblies of each sender hold; a sender leaves the map when it
// holds none.
struct SenderHold {
  size_t bytes = 0;
  size_t count = 0;
  // By stage, each the least recently advanced (or delivered) first.
  AssemblyList lists[kStages];
};
using SenderMap = std::map<QZRM_logicalAddress, SenderHold>;
SenderMap senderHolds;
size_t bytesInAll = 0, assembliesInAll = 0, deliveredInAll = 0;
uint32_t evictedCount = 0, deliveredDropped = 0;

// The bounds (settings; 0 restores the default).
std::atomic<size_t> maxAssembliesPerSender{kDefaultAssembliesPerSender};
std::atomic<size_t> maxBytesPerSender{kDefaultAssemblyBytesPerSender};
std::atomic<size_t> maxAssembliesInAll{kDefaultAssembliesInAll};
std::atomic<size_t> maxBytesInAll{kDefaultAssemblyBytesInAll};

// Memory an assembly and a stored fragment cost: the objects, the nodes of
// the maps and lists that hold them, each allocation as the allocator
// rounds it (a size word added, rounded up to two words, at least four).
constexpr size_t allocated(size_t n) {
  constexpr size_t word = sizeof(size_t), align = 2 * word, least = 4 * word;
  return std::max(least, (n + word + align - 1) & ~(align - 1));
}
constexpr size_t kTreeNode = 4 * sizeof(void*);  // colour and three links
constexpr size_t kListNode = 2 * sizeof(void*);
// A sender's entry, charged to the sender while it holds assemblies.
constexpr size_t kSenderCost = allocated(kTreeNode + sizeof(SenderMap::value_type));
// An assembly: its node in the table, its message, its place in a list.
constexpr size_t kAssemblyCost = allocated(kTreeNode + sizeof(AssemblyTable::value_type)) +
                                 allocated(sizeof(QZRM_Message)) +
                                 allocated(kListNode + sizeof(AssemblyTable::iterator));
// A delivered assembly: its node in the table and its place in a list.
constexpr size_t kDeliveredCost = allocated(kTreeNode + sizeof(AssemblyTable::value_type)) +
                                  allocated(kListNode + sizeof(AssemblyTable::iterator));
// A fragment of that many bytes: the frame and its node in the message, its
// one segment and the segment's slot, and its buffer (which, taken over from
// the layer's own storage, may keep the trailers too).
constexpr size_t fragmentCost(size_t dataBytes) {
  return allocated(sizeof(QZRM_MessageFrame)) +
         allocated(kTreeNode + sizeof(std::pair<const uint32_t, std::unique_ptr<QZRM_MessageFrame>>)) +
         allocated(sizeof(QZRM_MessageSegment)) + allocated(sizeof(void*)) + allocated(dataBytes + kTrailerBytes);
}

// What a sender's own bounds count: all but its delivered assemblies.
size_t undelivered(const SenderHold& h) { return h.count - h.lists[kDelivered].size(); }
size_t undeliveredBytes(const SenderHold& h) { return h.bytes - h.lists[kDelivered].size() * kDeliveredCost; }

bool sameMessage(const ReceivedMessageID& a, const ReceivedMessageID& b) {
  return a.logicalMessageID == b.logicalMessageID && a.fromNode == b.fromNode;
}
uint32_t lastCheckTime = 0;
int32_t corruptCount = 0;

// Debug lines share the core's output state, which its lock guards (the
// receive path runs them outside the core call).
void dbg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dbg(int level, const char* format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::lock_guard<std::recursive_mutex> io(ioMutex);
  prm_dbgf(level, "%s", line);
}

// ---- what the assemblies hold ----

SenderHold& holdOf(AssemblyTable::iterator it) { return senderHolds.find(it->first.fromNode)->second; }

// Of a held assembly.
void charge(AssemblyTable::iterator it, size_t bytes) {
  it->second.bytes += bytes;
  holdOf(it).bytes += bytes;
  bytesInAll += bytes;
}

// A new assembly enters its sender's list of first fragments as the most
// recent. On failure (std::bad_alloc) it is not held.
void hold(AssemblyTable::iterator it) {
  auto [s, added] = senderHolds.try_emplace(it->first.fromNode);
  const Stage stage = it->second.inSequence ? kFirstInSequence : kFirstOutOfBand;
  AssemblyList& list = s->second.lists[stage];
  try {
    it->second.place = list.insert(list.end(), it);
  } catch (...) {
    if (added) senderHolds.erase(s);
    throw;
  }
  if (added) {
    s->second.bytes += kSenderCost;
    bytesInAll += kSenderCost;
  }
  it->second.stage = stage;
  it->second.held = true;
  ++s->second.count;
  ++assembliesInAll;
  charge(it, kAssemblyCost);
}

// Moves the held assembly to the end of its sender's list of that stage.
void moveTo(AssemblyTable::iterator it, Stage stage) {
  SenderHold& h = holdOf(it);
  h.lists[stage].splice(h.lists[stage].end(), h.lists[it->second.stage], it->second.place);
  if (stage == kDelivered && it->second.stage != kDelivered) ++deliveredInAll;
  it->second.stage = stage;
}

void evict(AssemblyTable::iterator it);

// The held assembly was delivered: it keeps only what refuses duplicates.
void deliver(AssemblyTable::iterator it) {
  it->second.deleteTime = it->second.message->getDeleteTime();
  it->second.message.reset();
  const size_t freed = it->second.bytes - kDeliveredCost;
  it->second.bytes = kDeliveredCost;
  holdOf(it).bytes -= freed;
  bytesInAll -= freed;
  moveTo(it, kDelivered);
  const AssemblyList& delivered = holdOf(it).lists[kDelivered];
  if (delivered.size() > kDeliveredPerSender) evict(delivered.front());
}

// The assembly goes: its charge is released.
void release(AssemblyTable::iterator it) {
  if (!it->second.held) return;
  auto s = senderHolds.find(it->first.fromNode);
  s->second.lists[it->second.stage].erase(it->second.place);
  s->second.bytes -= it->second.bytes;
  bytesInAll -= it->second.bytes;
  --assembliesInAll;
  if (it->second.stage == kDelivered) --deliveredInAll;
  it->second.bytes = 0;
  it->second.held = false;
  if (--s->second.count == 0) {
    bytesInAll -= kSenderCost;
    senderHolds.erase(s);
  }
}

void erase(AssemblyTable::iterator it) {
  release(it);
  if (lastAssembly == it) lastAssembly = receivedPackets.end();
  receivedPackets.erase(it);
}

void evict(AssemblyTable::iterator it) {
  if (it->second.stage == kDelivered) {
    ++deliveredDropped;
  } else {
    ++evictedCount;
    // Every eviction counts; the line goes out at powers of two.
    if ((evictedCount & (evictedCount - 1)) == 0)
      dbg(1, "processFragment: %u incomplete assemblies evicted (message %u, %u of %u frames)\n", evictedCount,
          it->first.logicalMessageID, it->second.message->frameTotal(), it->second.total);
  }
  erase(it);
}

// Stages an eviction may take from.
constexpr unsigned kOutOfBandOnly = 1u << kFirstOutOfBand | 1u << kAdvancingOutOfBand;
constexpr unsigned kUndelivered = (1u << kStages) - 1 - (1u << kDelivered);
constexpr unsigned kAnyStage = (1u << kStages) - 1;

// The assembly of the sender that goes first of those in the stages, other
// than keep; end() when it has none.
AssemblyTable::iterator firstToGo(const SenderHold& h, AssemblyTable::iterator keep, unsigned stages) {
  for (unsigned stage = 0; stage < kStages; ++stage)
    if (stages & (1u << stage))
      for (AssemblyTable::iterator it : h.lists[stage])
        if (it != keep) return it;
  return receivedPackets.end();
}

// What a fragment may evict of its own sender's for the sender's bounds: what
// came out of band takes only the like of it.
unsigned ownForSender(bool inSequence) { return inSequence ? kUndelivered : kOutOfBandOnly; }
// For the bounds in all: it may take delivered ones too.
unsigned ownInAll(bool inSequence) { return inSequence ? kAnyStage : kOutOfBandOnly | 1u << kDelivered; }

// For a bound in all (of bytes, or else of assemblies), with `adding` more
// of `sender` to come: the assembly that goes first of the sender that holds
// the most beyond its share; end() when no sender beyond its share has one
// other than keep.
AssemblyTable::iterator firstToGoInAll(bool ofBytes, const QZRM_logicalAddress& sender, size_t adding,
                                       AssemblyTable::iterator keep, bool inSequence) {
  const size_t bound = (ofBytes ? maxBytesInAll : maxAssembliesInAll).load(std::memory_order_relaxed);
  const size_t senders = senderHolds.size() + (senderHolds.count(sender) != 0 ? 0 : 1);
  const size_t share = bound / senders;
  AssemblyTable::iterator victim = receivedPackets.end();
  size_t most = 0;
  for (const auto& [who, h] : senderHolds) {
    const size_t held = (ofBytes ? h.bytes : h.count) + (who == sender ? adding : 0);
    if (held <= share || (victim != receivedPackets.end() && held <= most)) continue;
    AssemblyTable::iterator first = firstToGo(h, keep, who == sender ? ownInAll(inSequence) : kAnyStage);
    if (first == receivedPackets.end()) continue;
    victim = first;
    most = held;
  }
  return victim;
}

// Makes room for a new assembly of the sender; false when there is none.
bool roomForAssembly(const QZRM_logicalAddress& sender, bool inSequence) {
  const auto none = receivedPackets.end();
  for (auto s = senderHolds.find(sender);
       s != senderHolds.end() && undelivered(s->second) >= maxAssembliesPerSender.load(std::memory_order_relaxed);
       s = senderHolds.find(sender)) {
    AssemblyTable::iterator victim = firstToGo(s->second, none, ownForSender(inSequence));
    if (victim == none) return false;
    evict(victim);
  }
  while (assembliesInAll >= maxAssembliesInAll.load(std::memory_order_relaxed)) {
    AssemblyTable::iterator victim = firstToGoInAll(false, sender, 1, none, inSequence);
    if (victim == none) return false;
    evict(victim);
  }
  return true;
}

// Makes room for bytes more in the assembly; false when they cannot fit
// beside it even alone, or not within the sender's share.
bool roomForBytes(AssemblyTable::iterator it, size_t bytes) {
  const size_t perSender = maxBytesPerSender.load(std::memory_order_relaxed);
  const size_t inAll = maxBytesInAll.load(std::memory_order_relaxed);
  const QZRM_logicalAddress sender = it->first.fromNode;
  const bool inSequence = it->second.inSequence;
  if (kSenderCost + it->second.bytes + bytes > std::min(perSender, inAll)) return false;
  while (undeliveredBytes(holdOf(it)) + bytes > perSender) {
    AssemblyTable::iterator victim = firstToGo(holdOf(it), it, ownForSender(inSequence));
    if (victim == receivedPackets.end()) return false;
    evict(victim);
  }
  while (bytesInAll + bytes > inAll) {
    AssemblyTable::iterator victim = firstToGoInAll(true, sender, bytes, it, inSequence);
    if (victim == receivedPackets.end()) return false;
    evict(victim);
  }
  return true;
}

// Room for a datagram and the core's trailers.
char* ownBuffer() {
  static char* buf = static_cast<char*>(malloc(kOwnBuffer + PRM_MAX_TRAILER_SIZE));
  return buf;
}

struct FragmentTrailer {
  uint32_t logicalMessageID;
  uint32_t fragmentID;
  uint32_t fragmentTotal;
};

// Locates a byte offset in the vectors: index and offset within; the count
// and 0 when no vector holds it.
void findOffsetInVectors(const struct iovec* v, int count, uint64_t offset, int* index, size_t* within) {
  uint64_t start = 0;
  for (int i = 0; i < count; ++i) {
    if (start + v[i].iov_len > offset) {
      *index = i;
      *within = static_cast<size_t>(offset - start);
      return;
    }
    start += v[i].iov_len;
  }
  *index = count;
  *within = 0;
}

// Gathers n bytes from offset; false when the vectors end first.
bool gather(const struct iovec* v, int count, uint64_t offset, void* out, size_t n) {
  int i;
  size_t within;
  findOffsetInVectors(v, count, offset, &i, &within);
  char* o = static_cast<char*>(out);
  while (n > 0) {
    if (i >= count) return false;
    size_t take = v[i].iov_len - within;
    if (take > n) take = n;
    memcpy(o, static_cast<const char*>(v[i].iov_base) + within, take);
    o += take;
    n -= take;
    ++i;
    within = 0;
  }
  return true;
}

uint32_t word(const struct iovec* v, int count, uint64_t offset, bool* ok) {
  uint32_t w = 0;
  *ok = *ok && gather(v, count, offset, &w, 4);
  return ntohl(w);
}

void* allocCopy(const void* from, size_t n) {
  void* p = malloc(n == 0 ? 1 : n);
  if (p != nullptr && n > 0) memcpy(p, from, n);
  return p;
}

// Reassembly of one fragment. view: the received bytes (the caller's
// vectors as the core filled them); adjustIdx: the vector of the layer's
// storage (-1 without); inSequence: the core delivered it in sequence.
int processFragment(const FragmentTrailer& t, const QZRM_logicalAddress& from, struct iovec* dataVec, int dataCount,
                    const struct iovec* view, int* length, int adjustIdx, bool inSequence) {
  if (t.fragmentTotal == 1 && t.fragmentID == 1) return 0;
  ReceivedMessageID key{t.logicalMessageID, from};
  auto it = lastAssembly != receivedPackets.end() && sameMessage(lastAssembly->first, key)
                ? lastAssembly
                : receivedPackets.find(key);
  // What the core delivered in sequence wins over what came out of band only:
  // it joins such an assembly only as its last frame (the sender's fast way,
  // the frames before it out of band) where that fits, else replaces it.
  if (it != receivedPackets.end() && inSequence && !it->second.inSequence &&
      (it->second.stage == kDelivered || it->second.total != t.fragmentTotal || t.fragmentID != t.fragmentTotal ||
       it->second.message->getFrame(t.fragmentID) != nullptr)) {
    erase(it);
    it = receivedPackets.end();
  }
  if (it == receivedPackets.end()) {
    if (!roomForAssembly(from, inSequence)) return -2;
    Assembly a;
    a.message = std::make_unique<QZRM_Message>(t.logicalMessageID, nullptr, 0, false, 0, false);
    a.total = t.fragmentTotal;
    a.inSequence = inSequence;
    // The lifetime runs from the first fragment: later ones do not prolong it.
    a.message->setDeleteAfterTime(1, -1);
    it = receivedPackets.emplace(key, std::move(a)).first;
    try {
      hold(it);
    } catch (...) {
      receivedPackets.erase(it);
      throw;
    }
    if (!roomForBytes(it, 0)) {
      evict(it);
      return -2;
    }
  }
  lastAssembly = it;
  if (!inSequence && it->second.ordered) return -2;
  if (it->second.total != t.fragmentTotal) {
    ++corruptCount;
    dbg(1, "processFragment: fragment total %u differs from %u\n", t.fragmentTotal, it->second.total);
    return -2;
  }
  QZRM_Message* assembly = it->second.message.get();
  if (it->second.stage == kDelivered || assembly->getFrame(t.fragmentID) != nullptr) return -2;

  int endIdx;
  size_t endOff;
  findOffsetInVectors(view, dataCount, static_cast<uint64_t>(*length), &endIdx, &endOff);
  size_t dataBytes = 0, pieces = 0;
  int only = -1;
  for (int i = 0; i <= endIdx && i < dataCount; ++i) {
    const size_t n = i < endIdx ? view[i].iov_len : endOff;
    dataBytes += n;
    if (n != 0) {
      ++pieces;
      only = i;
    }
  }
  const size_t cost = fragmentCost(dataBytes);
  if (!roomForBytes(it, cost)) {
    // More than a sender may hold: the message can never be put together.
    evict(it);
    return -2;
  }
  // The data go into one buffer: the layer's own when they are all there and
  // it holds little besides, else a copy.
  QZRM_MessageFrame::SegmentList segments;
  if (pieces == 1 && only == adjustIdx && dataVec[only].iov_base != nullptr &&
      dataVec[only].iov_len <= dataBytes + kTrailerBytes) {
    segments.emplace_back(new QZRM_MessageSegment(dataVec[only].iov_base, static_cast<uint32_t>(dataBytes), 0, true));
    dataVec[only] = iovec{nullptr, 0};
  } else if (pieces != 0) {
    void* copy = malloc(dataBytes);
    if (copy == nullptr) {
      PrmErrno = PRM_ENOMEM;
      return -1;
    }
    gather(view, dataCount, 0, copy, dataBytes);
    segments.emplace_back(new QZRM_MessageSegment(copy, static_cast<uint32_t>(dataBytes), 0, true));
  }
  assembly->addFrame(std::make_unique<QZRM_MessageFrame>(t.fragmentID, std::move(segments)), t.fragmentID);
  charge(it, cost);
  it->second.inSequence = it->second.inSequence || inSequence;
  it->second.ordered = it->second.ordered || (inSequence && t.fragmentID != t.fragmentTotal);
  moveTo(it, static_cast<Stage>((it->second.inSequence ? kFirstInSequence : kFirstOutOfBand) +
                                (assembly->frameTotal() > 1 ? 1 : 0)));
  // Ids are within 1..total and never stored twice: the count says every
  // position is filled.
  if (assembly->frameTotal() != t.fragmentTotal) return -2;

  const uint64_t messageLength = assembly->getMessageLength();
  uint64_t otherSpace = 0;
  for (int i = 0; i < dataCount; ++i)
    if (i != adjustIdx) otherSpace += dataVec[i].iov_len;
  if (otherSpace < messageLength) {
    if (adjustIdx < 0 || messageLength - otherSpace > 0x7fffffffu) {
      PrmErrno = PRM_ENOMEM;
      return -1;
    }
    const size_t need = static_cast<size_t>(messageLength - otherSpace);
    void* buf = malloc(need);
    if (buf == nullptr) {
      PrmErrno = PRM_ENOMEM;
      return -1;
    }
    free(dataVec[adjustIdx].iov_base);
    dataVec[adjustIdx] = iovec{buf, need};
  } else if (adjustIdx >= 0) {
    free(dataVec[adjustIdx].iov_base);
    dataVec[adjustIdx] = iovec{nullptr, 0};
  }
  if (messageLength > 0x7fffffffu) {
    PrmErrno = PRM_ENOMEM;
    return -1;
  }
  *length = static_cast<int>(assembly->copyIOvec(dataVec, static_cast<unsigned>(dataCount)));
  // Kept until the sweep only to refuse duplicates: the message goes now.
  assembly->setDeleteAfterTime(1, 0);
  deliver(it);
  return 0;
}

// Walks the trailer records from the end of the payload. *length becomes
// the user data's length.
int processTrailers(const QZRM_logicalAddress& from, struct iovec* dataVec, int dataCount, const struct iovec* view,
                    int* length, int adjustIdx, bool inSequence) {
  uint64_t viewTotal = 0;
  for (int i = 0; i < dataCount; ++i) viewTotal += view[i].iov_len;
  if (*length < 0 || static_cast<uint64_t>(*length) > viewTotal) {
    ++corruptCount;
    return -2;
  }
  uint32_t packetEnd = static_cast<uint32_t>(*length);
  bool found = false, started = false;
  FragmentTrailer t{};
  while (packetEnd != 0) {
    bool ok = packetEnd >= 4;
    const uint32_t len = ok ? word(view, dataCount, packetEnd - 4, &ok) : 0;
    if (!ok || len > packetEnd || (len != 0 && (len < 8 || len % 4 != 0))) {
      ++corruptCount;
      dbg(1, "packetEnd=%d but decoded len=%d\n", static_cast<int>(packetEnd), static_cast<int>(len));
      break;
    }
    if (len == 0) {
      ++corruptCount;
      if (corruptCount <= 2)
        dbg(1, "corrupt packet:  trailer length is zero at offset=%d\n", static_cast<int>(packetEnd - 4));
      break;
    }
    packetEnd -= len;
    const uint32_t type = word(view, dataCount, packetEnd, &ok);
    if (type == kStartType) {
      started = true;
      break;
    }
    if (type == kFragmentType) {
      if (len != kFragmentTrailerLength) {
        ++corruptCount;
        dbg(1, "packetEnd=%d but decoded len=%d\n", static_cast<int>(packetEnd + len), static_cast<int>(len));
        break;
      }
      t.logicalMessageID = word(view, dataCount, packetEnd + 4, &ok);
      t.fragmentID = word(view, dataCount, packetEnd + 8, &ok);
      t.fragmentTotal = word(view, dataCount, packetEnd + 12, &ok);
      found = true;
    } else {
      fprintf(stderr, "processTrailers: ignored unsupported trailer type = %u\n", type);
    }
  }
  *length = static_cast<int>(packetEnd);
  // A fragment counts only with its trailers whole and its numbers in range.
  if (!found || !started) return -2;
  if (t.fragmentID < 1 || t.fragmentID > t.fragmentTotal || t.fragmentTotal > QZ2PRM_MAX_FRAGMENTS) {
    ++corruptCount;
    dbg(1, "processTrailers: fragment %u of %u refused\n", t.fragmentID, t.fragmentTotal);
    return -2;
  }
  int result;
  try {
    result = processFragment(t, from, dataVec, dataCount, view, length, adjustIdx, inSequence);
  } catch (const std::bad_alloc&) {
    PrmErrno = PRM_ENOMEM;
    result = -1;
  }
  if (corruptCount > 2) {
    dbg(1, "Saw %d corrupted packets in a row\n", corruptCount);
    corruptCount = 0;
  }
  return result;
}

void abandonObsoleteMessages() {
  const uint32_t now = QZRM_Message::nowSeconds();
  if (now - lastCheckTime < kTimeBetweenObsoleteChecks) return;
  lastCheckTime = now;
  lastAssembly = receivedPackets.end();
  for (auto it = receivedPackets.begin(); it != receivedPackets.end();) {
    const uint32_t t = it->second.message ? it->second.message->getDeleteTime() : it->second.deleteTime;
    if (t != 0 && t < now) {
      release(it);
      it = receivedPackets.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool setAssemblyBound(const char* name, unsigned value, unsigned* old) {
  struct Bound {
    const char* name;
    std::atomic<size_t>* value;
    size_t byDefault;
  } const bounds[] = {
      {"maxAssembliesPerSender", &maxAssembliesPerSender, kDefaultAssembliesPerSender},
      {"maxAssemblyBytesPerSender", &maxBytesPerSender, kDefaultAssemblyBytesPerSender},
      {"maxAssemblies", &maxAssembliesInAll, kDefaultAssembliesInAll},
      {"maxAssemblyBytes", &maxBytesInAll, kDefaultAssemblyBytesInAll},
  };
  for (const Bound& b : bounds)
    if (strcmp(b.name, name) == 0) {
      *old = static_cast<unsigned>(b.value->exchange(value == 0 ? b.byDefault : value));
      return true;
    }
  return false;
}

uint64_t assemblyCharge(uint64_t bytes, uint32_t mtu) {
  if (mtu == 0) mtu = QZRM_Message::getDefaultMTU();
  const uint64_t frames = bytes / mtu, rest = bytes % mtu;
  return kSenderCost + kAssemblyCost + frames * fragmentCost(mtu) + (rest != 0 ? fragmentCost(rest) : 0);
}

uint64_t assemblyBytesLimit() {
  return std::min(maxBytesPerSender.load(std::memory_order_relaxed), maxBytesInAll.load(std::memory_order_relaxed));
}

AssemblyHold assemblyHold() {
  AssemblyHold h;
  h.bytes = bytesInAll;
  h.assemblies = assembliesInAll;
  h.delivered = deliveredInAll;
  h.senders = senderHolds.size();
  h.evicted = evictedCount;
  h.deliveredDropped = deliveredDropped;
  for (const auto& [sender, s] : senderHolds) {
    h.largestSenderBytes = std::max(h.largestSenderBytes, undeliveredBytes(s));
    h.largestSenderAssemblies = std::max(h.largestSenderAssemblies, undelivered(s));
  }
  return h;
}

}  // namespace qz2prm

using namespace qz2prm;

extern "C" {

int qz2PrmRecvMsg(int* node, struct iovec* dataVec, int dataCount, int* length, unsigned long* flags) {
  if (dataCount <= 0) return 22;
  if (dataVec == nullptr || dataCount > PRM_MAX_IOVEC - 1) {
    PrmErrno = EINVAL;
    return -1;
  }
  int localLength = 0;
  if (length == nullptr) length = &localLength;
  int localNode = 0;
  if (node == nullptr) node = &localNode;
  uint64_t space = 0;
  for (int i = 0; i < dataCount; ++i) space += dataVec[i].iov_len;
  const int last = dataCount - 1;
  const bool allocMode = dataVec[last].iov_len == 0;
  char* own = nullptr;
  if (allocMode) {
    own = ownBuffer();
    if (own == nullptr) {
      PrmErrno = PRM_ENOMEM;
      return -1;
    }
    dataVec[last] = iovec{own, kOwnBuffer};
  }
  // What the core may fill: the vectors, the last with room for trailers.
  struct iovec view[PRM_MAX_IOVEC];
  for (int i = 0; i < dataCount; ++i) view[i] = dataVec[i];
  view[last].iov_len += PRM_MAX_TRAILER_SIZE;

  unsigned long received = 0;
  int rc;
  {
    std::lock_guard<std::recursive_mutex> io(ioMutex);
    rc = PrmRecvMsg(node, dataVec, dataCount, length, &received);
    sweepRetired();
  }
  if (rc != 0) {
    if (allocMode) dataVec[last] = iovec{nullptr, 0};
    abandonObsoleteMessages();
    return rc;
  }
  int adjustIdx = -1;
  if (allocMode) {
    // Bytes beyond the caller's own vectors go to a buffer of their size.
    const int64_t spill = static_cast<int64_t>(*length) - static_cast<int64_t>(space);
    if (spill < 0) {
      dataVec[last] = iovec{nullptr, 0};
    } else {
      void* buf = allocCopy(own, static_cast<size_t>(spill));
      if (buf == nullptr) {
        dataVec[last] = iovec{nullptr, 0};
        PrmErrno = PRM_ENOMEM;
        return -1;
      }
      dataVec[last] = iovec{buf, static_cast<size_t>(spill)};
    }
    view[last] = dataVec[last];
    adjustIdx = last;
  }
  int result = 0;
  if (received & static_cast<unsigned>(PRM_FRAGMENTED)) {
    // The core marks what came out of band as expedited.
    result = processTrailers(nodeAddress(*node), dataVec, dataCount, view, length, adjustIdx,
                             (received & PRM_EXPEDITE) == 0);
    if (allocMode && result != 0 && dataVec[last].iov_base != nullptr) {
      free(dataVec[last].iov_base);
      dataVec[last] = iovec{nullptr, 0};
    }
    received &= ~static_cast<unsigned long>(static_cast<unsigned>(PRM_FRAGMENTED));
  }
  abandonObsoleteMessages();
  if (flags != nullptr) *flags = received;
  return result;
}

int qz2PrmRecvFrom(int* node, void** message, int* length, unsigned long* flags) {
  if (message == nullptr || length == nullptr) {
    PrmErrno = EINVAL;
    return -1;
  }
  struct iovec v{*message, static_cast<size_t>(*length < 0 ? 0 : *length)};
  int rc = qz2PrmRecvMsg(node, &v, 1, length, flags);
  *message = v.iov_base;
  return rc;
}

void qz2PrmMsgFree(void* msgBfr) {
  if (msgBfr == nullptr) {
    printf("MsgFree called with null pointer\n");
    return;
  }
  free(msgBfr);
}

}  // extern "C"
