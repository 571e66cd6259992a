// Collections of objects by id: ordered by the addresses of the interned
// handles, equal for objects whose identifiers share a handle.
#include "containers/QelObjectCollByIdKeyOps.h"

#include <gtest/gtest.h>

#include <vector>

#include "containers/QelPtrKeySet.h"
#include "support/btree_check.h"

namespace {

struct Handle {
  char const* text;
};
struct Id {
  Handle* pHandle;
  Handle* const& getHandle() const { return pHandle; }
};
// The identifier may come from a base and a virtual function.
struct Named {
  virtual ~Named() = default;
  virtual Id const& getId() const = 0;
};
struct Thing : Named {
  explicit Thing(Handle* p) : id{p} {}
  Id id;
  Id const& getId() const override { return id; }
};

using Ops = QelObjectCollByIdKeyOps<Thing>;
static_assert(std::is_same_v<Ops::Key, Handle*>);
static_assert(std::is_same_v<Ops::Elem, Thing const*>);

TEST(ObjectCollById, OrderIsByHandleAddressNotByText) {
  // Texts in descending order at ascending addresses.
  Handle handles[4] = {{"zeta"}, {"gamma"}, {"beta"}, {"alpha"}};
  Thing a(&handles[0]), b(&handles[1]), c(&handles[2]), d(&handles[3]);
  Thing aTwin(&handles[0]);
  EXPECT_EQ(Ops::compare(Ops::getKey(&a), &aTwin), 0);
  EXPECT_EQ(&Ops::getKey(&a), &a.id.pHandle);  // the key is the handle held in the id
  EXPECT_LT(Ops::compare(&handles[0], &b), 0);
  EXPECT_GT(Ops::compare(&handles[3], &c), 0);

  QelGlobHeapPtrKeySet<Ops, 4, 4> set;
  for (Thing const* p : {&c, &a, &d, &b}) set.add(p, false);
  ASSERT_TRUE(qelCheckBTree(set));
  std::vector<Thing const*> order;
  QelGlobHeapPtrKeySet<Ops, 4, 4>::Cursor cur(set);
  for (bool f = cur.setToFirst(); f; f = cur.setToNext()) order.push_back(cur.element());
  EXPECT_EQ(order, (std::vector<Thing const*>{&a, &b, &c, &d}));
  EXPECT_TRUE(set.contains(&aTwin));
  EXPECT_TRUE(set.containsElementWithKey(&handles[2]));
  Handle other{"alpha"};  // the same text, another interned string
  EXPECT_FALSE(set.containsElementWithKey(&other));
}

}  // namespace
