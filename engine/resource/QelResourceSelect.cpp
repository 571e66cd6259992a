// The resource's side of selections along relationships.
#include "resource/QelResourceSelect.h"

#include <utility>

#include "structure/QelStructure.h"

// Walks relationship links from a starting resource or relationship and adds the partners found to
// a caller's selection, or removes them from it. The entry points of QelResource build a context,
// queue the first step and call run, which takes links off the innermost frame and enters the
// partners in turn unless direct ones alone are wanted. The selection, the visited set and the
// broken link counter belong to the caller and are changed in place, so their contents carry over
// from one call to the next.
typedef QelResource::SelectByRelationshipContext SelectContext;

int SelectContext::collectLink(QelRelationship::Link* pLink, void* pLinks) {
  static_cast<Links*>(pLinks)->push_back(pLink);
  return 1;
}

int SelectContext::collectLinks(QelRelationship* pRel, void* pLinks) {
  pRel->iterateLinks(&collectLink, pLinks);
  return 1;
}

// Appends to the links already gathered, so the relationship's own links come first in a step and
// these follow.
void SelectContext::appendSubRelationships(QelResource* pResource, int nDir, Links& links) const {
  if (!iv_fIncludingSubRels) return;
  if (QelRelHNS::Dir* pDir = pResource->iv_hnsRelationships[nDir].locateDir(iv_hRelId))
    pDir->allObjectsDo(&collectLinks, &links);
}

void SelectContext::push(Links&& links) {
  if (links.empty()) return;
  iv_frames.push_back(Frame{std::move(links), 0});
}

void SelectContext::enterResource(QelResource* pResource, int nDir) {
  if (pResource == nullptr || nDir < 0 || nDir >= NUM_OF_REL_DIRECTIONS || iv_hRelId == nullptr) return;
  if (iv_collVisited.contains(pResource)) return;
  // Marked before its links are walked, so a cycle ends: with A linked to B and B back to A, a
  // walk entered at A counts B, then A, and the second entry of A returns above with nothing
  // queued.
  iv_collVisited.add(pResource);
  Links links;
  if (QelRelationship* pRel = pResource->locateRelationship(nDir, iv_hRelId)) collectLinks(pRel, &links);
  appendSubRelationships(pResource, nDir, links);
  push(std::move(links));
}

void SelectContext::enterRelationship(QelRelationship* pRel) {
  if (pRel == nullptr) return;
  Links links;
  collectLinks(pRel, &links);
  if (pRel->getResource() != nullptr) appendSubRelationships(pRel->getResource(), pRel->getDirection(), links);
  push(std::move(links));
}

// The flag for lower relationships is not applied to this first step, but enterResource still
// applies it to the partners reached from it.
void SelectContext::enterLinks(const QelRelationship* pRel) {
  if (pRel == nullptr) return;
  Links links;
  pRel->iterateLinks(&collectLink, &links);
  push(std::move(links));
}

uint32_t SelectContext::run() {
  while (!iv_frames.empty()) {
    Frame& frame = iv_frames.back();
    if (frame.uNext == frame.links.size()) {
      iv_frames.pop_back();
      continue;
    }
    // The index moves on before the partner is entered, so this step resumes at its next link once
    // the frames pushed above it are used up.
    QelRelationship::Link* pLink = frame.links[frame.uNext++];
    QelResource* pPartner = pLink->getLinkedResource();
    if (pPartner == nullptr) {
      ++iv_uNumOfBrokenLinks;
      continue;
    }
    if (iv_fAdd)
      iv_collSelection.add(pPartner);
    else
      iv_collSelection.remove(pPartner);
    ++iv_uCount;
    // May push a step: frame is not used after this.
    if (!iv_fDirectOnly) enterResource(pPartner, pLink->getDirection());
  }
  return iv_uCount;
}

uint32_t QelResource::selectByRelationship(int fAdd, ResourceSet& collSelection, ResourceSet& collVisited,
                                           QelImmStr::Handle* hRelId, int nDir, int fIncludingSubRels,
                                           int fDirectOnly, uint32_t& uNumOfBrokenLinks) {
  SelectContext ctx(fAdd, collSelection, collVisited, hRelId, fIncludingSubRels, fDirectOnly, uNumOfBrokenLinks);
  ctx.enterResource(this, nDir);
  return ctx.run();
}

uint32_t QelResource::selectByRelationship(int fAdd, ResourceSet& collSelection, ResourceSet& collVisited,
                                           const char* szRelId, int nDir, int fIncludingSubRels, int fDirectOnly,
                                           uint32_t& uNumOfBrokenLinks) {
  if (szRelId == nullptr || QelStructure::current == nullptr) return 0;
  QelImmStr::Handle* hRelId = QelStructure::current->locateHandle(szRelId);
  if (hRelId == nullptr) return 0;
  return selectByRelationship(fAdd, collSelection, collVisited, hRelId, nDir, fIncludingSubRels, fDirectOnly,
                              uNumOfBrokenLinks);
}

uint32_t QelResource::selectByRelationship(int fAdd, ResourceSet& collSelection, ResourceSet& collVisited,
                                           QelRelationship* pRel, int fIncludingSubRels, int fDirectOnly,
                                           uint32_t& uNumOfBrokenLinks) {
  if (pRel == nullptr) return 0;
  SelectContext ctx(fAdd, collSelection, collVisited, pRel->getId().getHandle(), fIncludingSubRels, fDirectOnly,
                    uNumOfBrokenLinks);
  ctx.enterRelationship(pRel);
  return ctx.run();
}
