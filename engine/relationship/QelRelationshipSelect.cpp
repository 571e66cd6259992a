// The relationship's side of selections: the partners of its links.
#include "relationship/QelRelationship.h"
#include "resource/QelResourceSelect.h"

// Collects the partners reached over this relationship's links: a selection context is filled with
// the links first and then run, working on the caller's selection, visited set and broken-link
// count, which outlive the call.
uint32_t QelRelationship::selectResources(int fAdd, QelResource::ResourceSet& collSelection,
                                          QelResource::ResourceSet& collVisited, QelImmStr::Handle* hRelId,
                                          int fIncludingSubRels, int fDirectOnly,
                                          uint32_t& uNumOfBrokenLinks) const {
  QelResource::SelectByRelationshipContext ctx(fAdd, collSelection, collVisited, hRelId, fIncludingSubRels,
                                               fDirectOnly, uNumOfBrokenLinks);
  ctx.enterLinks(this);
  return ctx.run();
}
