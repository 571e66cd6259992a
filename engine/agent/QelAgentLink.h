// Links of agents to resources (included by agent/QelAgent.h).
//
// A link joins one agent, in one role, to one resource. The agent keeps its
// links per role in a role links object: connected links keyed by resource,
// and the disconnected links, which outlive their resource until their
// disconnect order has been harvested. Role links exist while they hold a
// link; the last link to go takes them with it.
//
// Links are deleted only through their factory. A link's destructor takes it
// out of its role links and, while it is connected, out of its resource.
#pragma once

class QelAgent::Link : public QelListFor<QelResource, QelAgent::Link>::Element {
 public:
  class Factory {
   public:
    virtual Link* newLink(RoleLinks* pRoleLinks, QelResource* pResource) = 0;
    virtual void deleteLink(Link* pLink) = 0;

   protected:
    ~Factory() = default;
  };

  // A connected link of the role links to the resource (not yet filed).
  Link(RoleLinks* pRoleLinks, QelResource* pResource) : iv_pResource(pResource), iv_pRoleLinks(pRoleLinks) {}
  // Leaves the resource (when connected) and the role links.
  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The factory that deletes this link.
  virtual Factory* getFactory() const = 0;
  // What the agent does when the order is sent over this link.
  virtual void processOrder(Order* pOrder) = 0;
  // The linked resource goes: 0 when the link is not kept (it is then
  // deleted); a kind that keeps disconnected links moves itself to the
  // disconnected ones (disconnectFromResource) and answers nonzero.
  virtual int disconnect() { return 0; }

  // The resource, null once disconnected.
  QelResource* getResource() const { return iv_pResource; }
  QelResource* const& resourceKey() const { return iv_pResource; }
  RoleLinks* getRoleLinks() const { return iv_pRoleLinks; }
  Role* getRole() const;
  QelAgent* getAgent() const;
  bool isDisconnected() const { return iv_pResource == nullptr; }

 protected:
  // Moves the link to its role links' disconnected links and forgets the
  // resource.
  void disconnectFromResource();

 private:
  QelResource* iv_pResource;
  RoleLinks* iv_pRoleLinks;
};

class QelAgent::RoleLinks : public QelGlobClassPool<QelPart::Structure, QelAgent::RoleLinks, 256>::Element {
 public:
  // Connected links by resource (object identity).
  class LinkCollKeyOps {
   public:
    typedef QelResource* Key;
    typedef Link* Elem;
    static Key const& getKey(Elem const& e) { return e->resourceKey(); }
    static int compare(Key const& k, Elem const& e) { return qelCompareKeys(k, e->resourceKey()); }
  };
  typedef QelGlobPoolPtrKeySet<LinkCollKeyOps, QelPart::Structure, 128, 32, 64, 8> CollOfLinks;
  class CollOfDisconnectedLinks
      : public QelGlobClassPool<QelPart::Structure, CollOfDisconnectedLinks, 64>::Element,
        public QelGlobPoolPtrSet<Link*, QelPart::Structure, 128, 32, 64, 8> {};
  // A callback of iterateLinks; 0 stops the walk.
  typedef int (*IterateFunc)(Link* pLink, QelAgent* pAgent, void* pParam);

  RoleLinks(Role* pRole, QelAgent* pAgent) : iv_pRole(pRole), iv_pAgent(pAgent), iv_pCollOfDisconnectedLinks(nullptr) {}
  // Leaves the agent, then deletes every link through its factory.
  ~RoleLinks();
  RoleLinks(const RoleLinks&) = delete;
  RoleLinks& operator=(const RoleLinks&) = delete;

  Role* getRole() const { return iv_pRole; }
  Role* const& roleKey() const { return iv_pRole; }
  QelAgent* getAgent() const { return iv_pAgent; }
  uint32_t getNumberOfLinks() const { return iv_collOfLinks.numberOfElements(); }
  uint32_t getNumberOfDisconnectedLinks() const {
    return iv_pCollOfDisconnectedLinks != nullptr ? iv_pCollOfDisconnectedLinks->numberOfElements() : 0;
  }

  // The link to the resource; unless fLocateOnly, made when missing (which
  // resets the role's disconnect variable there and links the role's
  // required triggers to it).
  Link* locateOrAddLink(QelResource* pResource, int fLocateOnly);
  // Takes the link out (to the disconnected links with fDisconnect); role
  // links left with no link delete themselves.
  void unlink(Link* pLink, int fDisconnect);
  // Sets the role's disconnect variable of every connected resource (a
  // non-shared role only); with fIfNotSet, not where it is set already.
  void setDisconnectState(uint32_t uReason, QelImmStr::Handle* hReason, int fIfNotSet);
  void linkTrigger(QelTrigger* pTrigger);
  void unlinkTrigger(QelTrigger* pTrigger);
  // Delete the connected (disconnected) links through their factories.
  void cleanupLinks();
  void cleanupDisconnectedLinks();
  // The function for each connected link; 0 as soon as it answers 0, else 1.
  int iterateLinks(IterateFunc func, void* pParam) const;
  // The resource of every connected link, in the links' order, joins the
  // selection (fAdd) or leaves it; the number of links.
  uint32_t selectResources(ResourceSet& collSelection, int fAdd) const;

  // A block per connected link: resource and role (queryResources), or the
  // agent's and the resource's name (queryGlobalResources).
  void queryResources(Table* pTable) const;
  void queryGlobalResources(Table* pTable) const;

 private:
  Role* iv_pRole;
  // Null from the start of destruction.
  QelAgent* iv_pAgent;
  CollOfLinks iv_collOfLinks;
  // Made on first use, deleted when empty.
  CollOfDisconnectedLinks* iv_pCollOfDisconnectedLinks;
};

inline QelAgent::Role* const& QelAgent::RoleLinksCollKeyOps::getKey(Elem const& e) { return e->roleKey(); }
inline int QelAgent::RoleLinksCollKeyOps::compare(Key const& k, Elem const& e) {
  return qelCompareKeys(k, e->roleKey());
}
