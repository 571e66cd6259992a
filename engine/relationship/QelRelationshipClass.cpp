/*
 * Keeps a configured map of relationship names and directions, saves and restores it, and removes
 * the links that close cycles in the graph those entries span. Entries hold a use of their name,
 * so each path that adds or drops one adjusts the usage count too. A check creates a context on
 * its stack, walks all resources depth first and gathers offending links in it. Deletion starts
 * after the walk has ended, because the walk keeps raw link pointers.
 */
#include "relationship/QelRelationshipClass.h"

#include <string>

#include "resource/QelVariable.h"
#include "structure/QelStructure.h"

typedef QelRelationshipClass Class;
typedef Class::CheckForRelationshipsLoopContext LoopContext;

namespace {

// Null when the structure part has no current owner; the class is then constructed with a null
// source.
QelConfig::Source* updateSource() {
  QelConfigFor<QelPart::Structure>::Owner* pOwner = QelConfigFor<QelPart::Structure>::Owner::current;
  return pOwner != nullptr ? pOwner->getUpdateConfigSource() : nullptr;
}

QelImmStr::Dictionary* dictionary() { return QelGlobPartFor<QelPart::Structure>::current; }

}  // namespace

Class::QelRelationshipClass(QelImmStr::Handle* hId)
    : QelConfigFor<QelPart::Structure>::Object(updateSource()), iv_strId(hId) {}

// The name is looked up without a check here, so restoreObject tests it before constructing.
Class::QelRelationshipClass(const PersistentDescriptor* pDescriptor)
    : QelConfigFor<QelPart::Structure>::Object(pDescriptor), iv_strId(dictionary()->locateHandle(pDescriptor->hId)) {
  PersistentDescriptor::MapSection::RestoreCursor c(pDescriptor->mapSection);
  for (; c.isValid(); c.setToNext()) {
    const PersistentDescriptor::MapElem& e = *c.element();
    QelImmStr::Handle* hRelId = dictionary()->locateHandle(e.hRelationshipId);
    // A damaged entry names no relationship, or repeats a key: the first
    // holds.
    if (hRelId == nullptr) continue;
    // Any nonzero saved direction becomes BACKWARD, so a stored 2 still yields one of the two
    // valid keys.
    const MapElem::Key key{hRelId, e.uRelationshipDir != 0 ? QelRelationship::BACKWARD : QelRelationship::FORWARD};
    Map::Cursor mc(iv_map);
    if (iv_map.locateElementWithKey(key, mc)) continue;
    QelImmStr::incUsage(hRelId);
    iv_map.addAt(new MapElem(key, e.fIncludingSubRels != 0 ? 1 : 0), mc);
  }
}

Class::~QelRelationshipClass() {
  cleanupMap();
  // The structure may already be gone, in which case there is no collection left to leave.
  if (QelStructure::current != nullptr) QelStructure::current->removeRelationshipClass(this);
}

// A null name or a direction other than 0 or 1 is ignored silently. For a key already present just
// the flag changes: the entry keeps its single use of the name.
void Class::addRelationship(QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels) {
  if (hRelId == nullptr || (nDir != QelRelationship::FORWARD && nDir != QelRelationship::BACKWARD)) return;
  const MapElem::Key key{hRelId, nDir};
  Map::Cursor c(iv_map);
  if (iv_map.locateElementWithKey(key, c)) {
    c.element()->setIncludingSubRels(fIncludingSubRels);
    return;
  }
  MapElem* pElem = new MapElem(key, fIncludingSubRels);
  // The use of the name is taken after the insertion succeeds, so a throwing addAt leaves neither
  // an entry nor a raised count behind.
  try {
    iv_map.addAt(pElem, c);
  } catch (...) {
    delete pElem;
    throw;
  }
  QelImmStr::incUsage(hRelId);
}

void Class::addRelationship(const char* szRelId, int nDir, int fIncludingSubRels) {
  if (szRelId == nullptr) return;
  // The local string holds the name during the call; the entry takes its own use, which outlasts
  // it.
  QelImmStr strRelId(szRelId, dictionary());
  addRelationship(strRelId.getHandle(), nDir, fIncludingSubRels);
}

int Class::removeRelationship(QelImmStr::Handle* hRelId, int nDir) {
  Map::Cursor c(iv_map);
  if (hRelId == nullptr || !iv_map.locateElementWithKey(MapElem::Key{hRelId, nDir}, c)) return 0;
  MapElem* pElem = c.element();
  iv_map.removeAt(c);
  // The name is released once the entry is out of the map, so no entry in the map refers to a name
  // it holds no use of.
  QelImmStr::decUsage(pElem->getRelationshipId());
  delete pElem;
  handlePersistentUpdate();
  return 1;
}

int Class::removeRelationship(const char* szRelId, int nDir) {
  // A pure lookup: a name the dictionary does not know cannot have an entry, so the answer is 0.
  QelImmStr::Handle* hRelId = szRelId != nullptr ? dictionary()->locateHandle(szRelId) : nullptr;
  return hRelId != nullptr ? removeRelationship(hRelId, nDir) : 0;
}

void Class::cleanupMap() {
  Map::Cursor c(iv_map);
  // The cursor is set anew on each turn, so nothing depends on its position after a removal.
  while (c.setToLast()) {
    MapElem* pElem = c.element();
    iv_map.removeAt(c);
    QelImmStr::decUsage(pElem->getRelationshipId());
    delete pElem;
  }
}

void Class::query(QelDataVector::OutMsg::Table* pTable) const {
  pTable->addRow();
  pTable->setData(0x3081, nullptr, iv_strId.getHandle());
  if (QelConfig::Source* pSource = getConfigSource())
    pTable->setData(QelConfig::colSourceId, nullptr, pSource->getId().getHandle());
  Map::Cursor c(iv_map);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    const MapElem* pElem = c.element();
    pTable->addBlock(0, nullptr);
    pTable->setData(0x3011, nullptr, pElem->getRelationshipId());
    pTable->setData(0x3020, nullptr, static_cast<uint32_t>(pElem->getRelationshipDir()));
    pTable->setData(0x3090, nullptr, static_cast<uint32_t>(pElem->isIncludingSubRels()));
  }
}

void Class::setupPersistentDescriptor(PersistentDescriptor* pDescriptor) const {
  QelConfigFor<QelPart::Structure>::Object::setupPersistentDescriptor(pDescriptor);
  pDescriptor->hId = iv_strId.getPersistentHandle();
  PersistentDescriptor::MapSection::SetupCursor sc(pDescriptor->mapSection);
  Map::Cursor c(iv_map);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    PersistentDescriptor::MapElem* e = sc.addElement();
    // Handles are stored in their persistent form, which the restoring constructor resolves
    // through the dictionary again.
    e->hRelationshipId = QelImmStr::getPersistentHandle(c.element()->getRelationshipId());
    e->uRelationshipDir = static_cast<uint32_t>(c.element()->getRelationshipDir());
    e->fIncludingSubRels = static_cast<uint32_t>(c.element()->isIncludingSubRels());
  }
}

Class* Class::Factory::restoreObject(const PersistentDescriptor* pDescriptor) {
  if (QelStructure::current == nullptr || dictionary()->locateHandle(pDescriptor->hId) == nullptr) return nullptr;
  Class* pClass = new Class(pDescriptor);
  QelStructure::current->addOrReplaceRelationshipClass(pClass);
  return pClass;
}

// The loop check.

namespace {

// The context is the class's exactly while its check runs.
class ContextScope {
 public:
  ContextScope(LoopContext*& rpContext, LoopContext* pContext) : iv_rpContext(rpContext) { rpContext = pContext; }
  ~ContextScope() { iv_rpContext = nullptr; }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  LoopContext*& iv_rpContext;
};

// Appending a null pointer to a std::string is undefined, so a missing text becomes an empty one.
const char* textOf(const QelImmStr& str) {
  const char* sz = str.getText();
  return sz != nullptr ? sz : "";
}

}  // namespace

uint32_t Class::checkForRelationshipLoops(ReportFunc func, void* pData) {
  QelStructure* pStructure = QelStructure::current;
  // A call made while a check runs, for example from the report callback, returns 0 instead of
  // replacing the running context.
  if (pStructure == nullptr || iv_pCheckForRelationshipsLoopContext != nullptr) return 0;
  LoopContext ctx;
  // Declared after ctx and so destroyed before it: the member is null again before the context
  // dies, also when an exception leaves the check.
  ContextScope scope(iv_pCheckForRelationshipsLoopContext, &ctx);
  pStructure->selectAllResources(ctx.collOfResourcesToCheck);
  // Each call removes at least the resource it is given from this set, along with all it reaches,
  // so the loop ends. Starting from every remaining resource also covers disconnected parts of the
  // graph.
  LoopContext::CollOfResources::Cursor c(ctx.collOfResourcesToCheck);
  while (c.setToLast()) checkResourceForRelationshipLoops(c.element());

  uint32_t uDeleted = 0;
  LoopContext::CollOfLinks::Cursor lc(ctx.collOfLinksToDelete);
  // reportAndDelete may take further links out of the set, so the last element is looked up afresh
  // each time.
  while (lc.setToLast()) {
    QelRelationship::Link* pLink = lc.element();
    ctx.collOfLinksToDelete.removeAt(lc);
    reportAndDelete(pLink, func, pData);
    ++uDeleted;
  }
  return uDeleted;
}

void Class::reportAndDelete(QelRelationship::Link* pLink, ReportFunc func, void* pData) {
  LoopContext& ctx = *iv_pCheckForRelationshipsLoopContext;
  const bool fForward = pLink->getDirection() == QelRelationship::FORWARD;
  // A link collected while walking backward is replaced by its forward twin, since that is the
  // configuration object to delete.
  auto* pForward = static_cast<QelRelationship::ForwardLink*>(fForward ? pLink : pLink->getInverse());
  // The forward link takes its backward twin along: neither may be met in
  // the set again once deleted.
  ctx.collOfLinksToDelete.remove(pForward);
  // If the class lists a name in both directions, a link from a resource to itself gets both twins
  // collected; dropping both here counts the pair once.
  if (pForward->getInverse() != nullptr) ctx.collOfLinksToDelete.remove(pForward->getInverse());
  QelResource* pSupporting = pForward->getLinkedResource();
  if (func != nullptr && pSupporting != nullptr) {
    // Built before the deletion, as it reads the link. The order is dependent first whichever way
    // the walk went: a link from A to S met at S gives "A->R->S: BACKWARD, REL-CLASS: C". The
    // callback must copy the text to keep it.
    std::string strText = textOf(pForward->getOwningResource()->getId());
    strText += "->";
    strText += textOf(pForward->getRelationshipId());
    strText += "->";
    strText += textOf(pSupporting->getId());
    strText += fForward ? ": FORWARD" : ": BACKWARD";
    strText += ", REL-CLASS: ";
    strText += textOf(iv_strId);
    func(strText.c_str(), pData);
  }
  pForward->getConfigObjectFactory()->deleteConfigObject(pForward);
}

// The caller has already taken the resource out of collOfResourcesToCheck; being in neither set is
// what marks it as on the path.
void Class::startVisit(QelResource* pResource) {
  LoopContext& ctx = *iv_pCheckForRelationshipsLoopContext;
  // Both indices start at the current end of aLinks: with two links queued the frame gets 2 and 2,
  // and its own links land from index 2 on.
  ctx.aPath.push_back({pResource, ctx.aLinks.size(), ctx.aLinks.size()});
  // The links of every covered relationship, in entry order, come back
  // through checkResourceForRelationshipLoops(Link*).
  Map::Cursor c(iv_map);
  for (bool f = c.setToFirst(); f; f = c.setToNext())
    pResource->checkForRelationshipLoops(c.element()->getRelationshipId(), c.element()->getRelationshipDir(),
                                         c.element()->isIncludingSubRels(), this);
}

void Class::checkResourceForRelationshipLoops(QelRelationship::Link* pLink) {
  if (iv_pCheckForRelationshipsLoopContext != nullptr) iv_pCheckForRelationshipsLoopContext->aLinks.push_back(pLink);
}

// Example: A links to B and C, B links to A. A's frame starts at 0 with two links; following the
// first opens B's frame at 2. B's link leads to A, which is in neither set, so it is collected. B
// ends, aLinks shrinks back to 2 and A goes on with C.
int Class::checkResourceForRelationshipLoops(QelResource* pResource) {
  LoopContext* pCtx = iv_pCheckForRelationshipsLoopContext;
  if (pCtx == nullptr) return 1;
  LoopContext::CollOfResources::Cursor c(pCtx->collOfResourcesToCheck);
  if (!pCtx->collOfResourcesToCheck.locate(pResource, c))
    return pCtx->collOfResourcesChecked.contains(pResource) ? 1 : 0;
  // Depth first with the path on the heap: a frame per resource in
  // progress, its links still to follow at the end of aLinks.
  const size_t uBase = pCtx->aPath.size();
  pCtx->collOfResourcesToCheck.removeAt(c);
  startVisit(pResource);
  while (pCtx->aPath.size() > uBase) {
    LoopContext::Frame& frame = pCtx->aPath.back();
    if (frame.uNext < pCtx->aLinks.size()) {
      // uNext advances before the partner's visit starts, so the frame resumes at its next link
      // afterwards.
      QelRelationship::Link* pLink = pCtx->aLinks[frame.uNext++];
      QelResource* pPartner = pLink->getLinkedResource();
      LoopContext::CollOfResources::Cursor pc(pCtx->collOfResourcesToCheck);
      if (pCtx->collOfResourcesToCheck.locate(pPartner, pc)) {
        pCtx->collOfResourcesToCheck.removeAt(pc);
        startVisit(pPartner);  // (frame is not used past this point)
      } else if (!pCtx->collOfResourcesChecked.contains(pPartner)) {
        pCtx->collOfLinksToDelete.add(pLink);  // the partner is on the path
      }
    } else {
      // Copied first, because frame refers to the element that pop_back destroys.
      QelResource* pDone = frame.pResource;
      pCtx->aLinks.resize(frame.uBegin);
      pCtx->aPath.pop_back();
      pCtx->collOfResourcesChecked.add(pDone);
    }
  }
  return 1;
}
