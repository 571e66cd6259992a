/*
 * Exercises linked lists whose elements carry their own links, one set for each kind of list, told
 * apart by the owner type. Adding an element that is already in a list of that kind moves it, and
 * destroying either the list or the element undoes the link between them. The tests change a list
 * and then call walk, which compares both directions, the count, the ends and the back links, and
 * returns the names in order. The cursor tests cover what happens when elements are removed during
 * a walk.
 */
#include "containers/QelList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "containers/QelOwner.h"

namespace {

struct Holder;
struct Item;
using ItemList = QelListFor<Holder, Item>;
using EventList = QelListFor<QelOwner<Holder, QelEventsHarvesting>, Item>;
using OrderList = QelListFor<QelOwner<Holder, QelOrdersHarvesting>, Item>;

// An element that can join three list kinds at once.
struct Item : ItemList::Element, EventList::Element, OrderList::Element {
  explicit Item(char n) : name(n) {}
  char name;
};

// The names met walking forward; checks the backward walk, the count, the
// ends and every element's back link on the way.
template <class List>
std::string walk(const List& list) {
  using Link = const typename List::Element*;
  std::string fwd, bwd;
  typename List::Cursor c(list);
  for (bool ok = c.setToFirst(); ok; ok = c.setToNext()) {
    fwd += c.element()->name;
    // Item has an Element base for each list kind, so a plain getList call would be ambiguous; the
    // cast to this list's Element type picks the right links.
    EXPECT_EQ(static_cast<Link>(c.element())->getList(), &list);
    EXPECT_TRUE(list.contains(c.element()));
  }
  // Inserting at the front turns the backward walk round, so both strings must match.
  for (bool ok = c.setToLast(); ok; ok = c.setToPrev()) bwd.insert(bwd.begin(), c.element()->name);
  EXPECT_EQ(fwd, bwd);
  EXPECT_EQ(list.numberOfElements(), fwd.size());
  EXPECT_EQ(list.isEmpty(), fwd.empty());
  EXPECT_EQ(list.getFirstElement() == nullptr, fwd.empty());
  EXPECT_EQ(list.getLastElement() == nullptr, fwd.empty());
  if (!fwd.empty()) {
    EXPECT_EQ(list.getFirstElement()->name, fwd.front());
    EXPECT_EQ(list.getLastElement()->name, fwd.back());
    EXPECT_EQ(static_cast<Link>(list.getFirstElement())->getListPrevElement(), nullptr);
    EXPECT_EQ(static_cast<Link>(list.getLastElement())->getListNextElement(), nullptr);
  }
  return fwd;
}

// The link of the ItemList kind, for calls that every kind offers.
ItemList::Element& L(Item& i) { return i; }

class QelListTest : public ::testing::Test {
 protected:
  // The items are declared before the lists, so the lists are destroyed first and unlink the items
  // still in them.
  Item a{'a'}, b{'b'}, c{'c'}, d{'d'};
  ItemList list, other;
};

TEST_F(QelListTest, EmptyList) {
  ItemList::Cursor cur(list);
  EXPECT_FALSE(cur.isValid());
  EXPECT_EQ(cur.element(), nullptr);
  EXPECT_FALSE(cur.setToFirst());
  EXPECT_FALSE(cur.setToLast());
  list.removeAll();
  EXPECT_EQ(walk(list), "");
  EXPECT_FALSE(list.contains(&a));
  EXPECT_FALSE(list.remove(&a));
}

TEST_F(QelListTest, AddAtBothEnds) {
  list.add(&b);
  list.addAsLast(&c);
  list.addAsFirst(&a);
  EXPECT_EQ(walk(list), "abc");
  ItemList first;
  first.addAsFirst(&d);  // into an empty list
  EXPECT_EQ(walk(first), "d");
}

TEST_F(QelListTest, OneElementRemove) {
  list.add(&a);
  EXPECT_TRUE(a.ItemList::Element::isInList());
  EXPECT_TRUE(list.remove(&a));
  EXPECT_EQ(walk(list), "");
  EXPECT_FALSE(a.ItemList::Element::isInList());
  EXPECT_EQ(a.ItemList::Element::getList(), nullptr);
  EXPECT_FALSE(list.remove(&a));
}

TEST_F(QelListTest, RemoveFromEveryPlace) {
  // The same three items are added again in each pass, so removeAll must leave them unlinked and
  // the list empty.
  for (Item* gone : {&a, &b, &c}) {
    list.add(&a);
    list.add(&b);
    list.add(&c);
    EXPECT_TRUE(list.remove(gone));
    std::string expect = "abc";
    expect.erase(expect.find(gone->name), 1);
    EXPECT_EQ(walk(list), expect);
    EXPECT_EQ(gone->ItemList::Element::getListNextElement(), nullptr);
    EXPECT_EQ(gone->ItemList::Element::getListPrevElement(), nullptr);
    list.removeAll();
  }
}

TEST_F(QelListTest, AddMovesFromAnotherList) {
  other.add(&a);
  other.add(&b);
  list.add(&c);
  list.add(&a);
  EXPECT_EQ(walk(other), "b");
  EXPECT_EQ(walk(list), "ca");
  other.addAsFirst(&c);
  EXPECT_EQ(walk(other), "cb");
  EXPECT_EQ(walk(list), "a");
}

TEST_F(QelListTest, AddMovesWithinTheList) {
  list.add(&a);
  list.add(&b);
  list.add(&c);
  list.add(&a);
  EXPECT_EQ(walk(list), "bca");
  list.addAsFirst(&c);
  EXPECT_EQ(walk(list), "cba");
  // The argument moves and the element called on stays, so "cba" becomes "cab". As the two are
  // neighbours, the links that give the new place are themselves changed by the move.
  L(c).addAfter(&a);  // next to its own neighbour
  EXPECT_EQ(walk(list), "cab");
  L(b).addBefore(&a);  // already just before
  EXPECT_EQ(walk(list), "cab");
}

// Adding an element where it already stands leaves the list as it was.
TEST_F(QelListTest, AddInPlaceChangesNothing) {
  list.add(&a);
  list.addAsLast(&a);
  list.addAsFirst(&a);
  // Here the element is its own reference point; unlinking it before looking at its neighbours
  // would lose its place.
  L(a).addBefore(&a);
  L(a).addAfter(&a);
  EXPECT_EQ(walk(list), "a");
  list.add(&b);
  list.add(&c);
  list.add(&c);
  list.addAsLast(&c);
  list.addAsFirst(&a);
  for (Item* e : {&a, &b, &c}) {
    L(*e).addBefore(e);
    L(*e).addAfter(e);
  }
  EXPECT_EQ(walk(list), "abc");
}

TEST_F(QelListTest, AddBeforeAndAfterInTheMiddle) {
  list.add(&a);
  list.add(&c);
  L(c).addBefore(&b);
  EXPECT_EQ(walk(list), "abc");
  L(b).addAfter(&d);
  EXPECT_EQ(walk(list), "abdc");
  EXPECT_EQ(b.ItemList::Element::getListNextElement(), &d);
  EXPECT_EQ(c.ItemList::Element::getListPrevElement(), &d);
  L(a).addBefore(&c);  // before the head
  EXPECT_EQ(walk(list), "cabd");
  L(d).addAfter(&a);  // after the tail
  EXPECT_EQ(walk(list), "cbda");
}

TEST_F(QelListTest, RemoveOfElementInAnotherListChangesNothing) {
  list.add(&a);
  other.add(&b);
  // b is linked, but in another list, so membership has to be judged by the list and not by having
  // links.
  EXPECT_FALSE(list.remove(&b));
  EXPECT_FALSE(list.contains(&b));
  EXPECT_EQ(walk(list), "a");
  EXPECT_EQ(walk(other), "b");
}

TEST_F(QelListTest, DestroyingElementUnlinksIt) {
  auto x = std::make_unique<Item>('x');
  list.add(&a);
  list.add(x.get());
  list.add(&b);
  x.reset();
  EXPECT_EQ(walk(list), "ab");
  auto y = std::make_unique<Item>('y');
  list.add(y.get());
  y.reset();  // the tail
  EXPECT_EQ(walk(list), "ab");
}

TEST_F(QelListTest, DestroyingListLeavesElementsUnlinked) {
  {
    ItemList temp;
    temp.add(&a);
    temp.add(&b);
  }
  EXPECT_FALSE(a.ItemList::Element::isInList());
  EXPECT_FALSE(b.ItemList::Element::isInList());
  EXPECT_EQ(a.ItemList::Element::getListNextElement(), nullptr);
  EXPECT_EQ(b.ItemList::Element::getListPrevElement(), nullptr);
  list.add(&b);
  EXPECT_EQ(walk(list), "b");
}

TEST_F(QelListTest, RemoveAtEndsTheWalk) {
  list.add(&a);
  list.add(&b);
  ItemList::Cursor cur(list);
  ASSERT_TRUE(cur.setToFirst());
  // The cursor stays on the removed element, whose links are cleared, so the next step ends the
  // walk. To go on, set the cursor to an end again.
  EXPECT_TRUE(list.removeAt(cur));
  EXPECT_EQ(cur.element(), &a);
  EXPECT_FALSE(cur.setToNext());
  EXPECT_FALSE(cur.isValid());
  EXPECT_EQ(walk(list), "b");
}

TEST_F(QelListTest, RemovingAnotherElementKeepsTheWalk) {
  for (Item* e : {&a, &b, &c, &d}) list.add(e);
  ItemList::Cursor cur(list);
  std::string seen;
  for (bool ok = cur.setToFirst(); ok; ok = cur.setToNext()) {
    seen += cur.element()->name;
    // The walk goes on to c because the next element is read from a's links when the step is
    // taken, not remembered from before b was removed.
    if (cur.element() == &a) list.remove(&b);
  }
  EXPECT_EQ(seen, "acd");
}

TEST_F(QelListTest, DrainByRepositioning) {
  std::vector<std::unique_ptr<Item>> items;
  for (char n : std::string("pqrs")) {
    items.push_back(std::make_unique<Item>(n));
    list.add(items.back().get());
  }
  std::string order;
  ItemList::Cursor cur(list);
  while (cur.setToLast()) {
    Item* e = cur.element();
    // After removeAt the element may be destroyed, because the loop sets the cursor to the last
    // element anew and never steps from the removed one. The name is read before reset, which
    // empties the owner's slot without shifting the vector.
    EXPECT_TRUE(list.removeAt(cur));
    order += e->name;
    for (auto& p : items)
      if (p.get() == e) p.reset();
  }
  EXPECT_EQ(order, "srqp");
  EXPECT_EQ(walk(list), "");
}

// One element sits in lists of three kinds at once, each with its own links.
TEST_F(QelListTest, SeveralKindsAtOnce) {
  EventList events;
  OrderList orders;
  list.add(&a);
  list.add(&b);
  events.add(&b);
  events.add(&a);
  orders.add(&a);
  EXPECT_EQ(walk(list), "ab");
  EXPECT_EQ(walk(events), "ba");
  EXPECT_EQ(walk(orders), "a");
  EXPECT_TRUE(events.remove(&a));
  EXPECT_EQ(walk(list), "ab");
  EXPECT_EQ(walk(events), "b");
  EXPECT_TRUE(a.OrderList::Element::isInList());
  {
    // x is destroyed at the end of the scope, and each of its three Element bases unlinks it from
    // its own list.
    Item x('x');
    list.add(&x);
    events.add(&x);
    orders.addAsFirst(&x);
  }  // leaves all three lists
  EXPECT_EQ(walk(list), "ab");
  EXPECT_EQ(walk(events), "b");
  EXPECT_EQ(walk(orders), "a");
}

// Copies of an element are unlinked and leave the original in place.
TEST_F(QelListTest, CopiedElementIsUnlinked) {
  list.add(&a);
  list.add(&b);
  Item copy(a);
  EXPECT_FALSE(copy.ItemList::Element::isInList());
  EXPECT_EQ(copy.ItemList::Element::getListNextElement(), nullptr);
  Item target('t');
  other.add(&target);
  // Copying b's links as well would tie target to the neighbours in list while other still counted
  // it.
  target = b;
  EXPECT_EQ(target.ItemList::Element::getList(), &other);
  EXPECT_EQ(walk(list), "ab");
  EXPECT_EQ(walk(other), "b");  // name copied, place kept
}

}  // namespace
