// Owner tags of lists: one holder that keeps two lists of the same element
// class names each by QelOwner<Holder, Purpose>, so that the two lists get
// distinct link types.
#pragma once

template <class Owner, class Purpose>
class QelOwner {};

// Purposes of the agent-proxy lists that a structure harvests.
class QelOrdersHarvesting {};
class QelEventsHarvesting {};
