// QelResource::SelectByRelationshipContext: one walk of a selection along
// relationships (the arguments every step shares and the running count).
//
// The walk is depth first in link order, as a recursion over the partners
// would go, but keeps its pending links on a stack of its own, so a chain of
// any length cannot exhaust the machine stack. A resource is walked at most
// once a walk (the visited set, owned by the caller); a partner is counted
// once per link that reaches it. Relationships are only read: the walk
// changes the selection alone.
#pragma once

#include <stdint.h>

#include <vector>

#include "relationship/QelRelationship.h"
#include "resource/QelResource.h"

class QelResource::SelectByRelationshipContext {
 public:
  SelectByRelationshipContext(int fAdd, ResourceSet& collSelection, ResourceSet& collVisited,
                              QelImmStr::Handle* hRelId, int fIncludingSubRels, int fDirectOnly,
                              uint32_t& uNumOfBrokenLinks)
      : iv_fAdd(fAdd),
        iv_collSelection(collSelection),
        iv_collVisited(collVisited),
        iv_hRelId(hRelId),
        iv_fIncludingSubRels(fIncludingSubRels),
        iv_fDirectOnly(fDirectOnly),
        iv_uNumOfBrokenLinks(uNumOfBrokenLinks) {}
  SelectByRelationshipContext(const SelectByRelationshipContext&) = delete;
  SelectByRelationshipContext& operator=(const SelectByRelationshipContext&) = delete;

  // Queues the step of a resource: nothing when it was visited, else it is
  // marked and its relationship of the id in the direction (and those below
  // the id) are queued.
  void enterResource(QelResource* pResource, int nDir);
  // Queues the links of the relationship and, with the flag, of those below
  // its id in its resource's name space.
  void enterRelationship(QelRelationship* pRel);
  // Queues the links of the relationship alone.
  void enterLinks(const QelRelationship* pRel);
  // Walks everything queued, and what it queues in turn; the count so far.
  uint32_t run();

 private:
  typedef std::vector<QelRelationship::Link*> Links;
  // The links of one step still to walk.
  struct Frame {
    Links links;
    size_t uNext;
  };
  static int collectLinks(QelRelationship* pRel, void* pLinks);
  static int collectLink(QelRelationship::Link* pLink, void* pLinks);
  void appendSubRelationships(QelResource* pResource, int nDir, Links& links) const;
  void push(Links&& links);

  // The walk's arguments.
  int iv_fAdd;
  ResourceSet& iv_collSelection;
  ResourceSet& iv_collVisited;
  QelImmStr::Handle* iv_hRelId;
  int iv_fIncludingSubRels;
  int iv_fDirectOnly;
  uint32_t& iv_uNumOfBrokenLinks;
  // Partners counted, and the steps under way, innermost last.
  uint32_t iv_uCount = 0;
  std::vector<Frame> iv_frames;
};
