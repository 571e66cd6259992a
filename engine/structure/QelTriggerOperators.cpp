// Correlation operators: both evaluations, dependencies, texts and records.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "resource/QelResource.h"
#include "structure/QelStructure.h"
#include "structure/QelTrigger.h"

namespace {

typedef QelCorrelation::Operator Op;

// 32-bit wrapping arithmetic on signed values.
int32_t wrap(uint32_t u) { return static_cast<int32_t>(u); }
// Going through uint32_t gives overflow a defined result, since signed overflow is undefined in
// C++: add(INT32_MAX, 1) is INT32_MIN. The accumulating code uses these helpers in place of the
// plain operators for that reason.
int32_t add(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t sub(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t mul(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// A zero divisor gives the largest value; the one quotient that does not fit
// wraps to the smallest.
int32_t quotient(int32_t a, int32_t b) {
  // Both tests must come before the division, because a / 0 and INT32_MIN / -1 are undefined and
  // trap on some processors. Other quotients are cut towards zero, so -7 / 2 gives -3.
  if (b == 0) return INT32_MAX;
  if (a == INT32_MIN && b == -1) return INT32_MIN;
  return a / b;
}

// Deletes an operator through its concrete type F. The static_cast is unchecked, so p must really
// be an F that was made with new; callers get the matching factory from the operator's own
// getFactory().
template <class F>
struct OperatorFactory : QelCorrelation::Operator::Factory {
  void deleteOperator(QelCorrelation::Operator* p) override { delete static_cast<F*>(p); }
};
OperatorFactory<QelCorrelation::LocalOperator> s_localFactory;
OperatorFactory<QelCorrelation::GlobalOperator> s_globalFactory;
OperatorFactory<QelCorrelation::CompoundOperator> s_compoundFactory;

void appendName(IString& str, QelImmStr::Handle* h) {
  if (h != nullptr) str += QelImmStr::getText(h);
}

// Adds one record to the section. Records carry no index or parent, so the order of the calls is
// the only thing that keeps the structure of nested operators. Names go in as persistent handles,
// not as pointers; compound operators pass null for both.
void appendRecord(QelCorrelation::PersistentDescriptor::OperatorSection::SetupCursor& c, uint32_t uAttr,
                  QelImmStr::Handle* hLs, QelImmStr::Handle* hRs, uint32_t uConst, QelPersistent::Handle hLsRes,
                  QelPersistent::Handle hRsRes) {
  QelCorrelation::PersistentDescriptor::Operator* r = c.addElement();
  r->uAttr = uAttr;
  r->hLsVarId = QelImmStr::getPersistentHandle(hLs);
  r->hRsVarId = QelImmStr::getPersistentHandle(hRs);
  r->uRsConst = uConst;
  r->hLsResId = hLsRes;
  r->hRsResId = hRsRes;
}

}  // namespace

// The text opens a brace that the buildExpression methods of the local and global operators close
// with " } ", so a change here has to be matched there.
const char* Op::getMnemonic(uint32_t uOperation) {
  switch (uOperation) {
    case opElement: return " E { ";
    case opLesser: return " < { ";
    case opLesserEquals: return " <= { ";
    case opEquals: return " == { ";
    case opGreaterEquals: return " => { ";
    case opGreater: return " > { ";
    case opPlus: return " + { ";
    case opMinus: return " - { ";
    case opTimes: return " * { ";
    case opDivide: return " / { ";
    case opMax: return " MAX { ";
    case opMin: return " MIN { ";
    case opUnion: return " UNION { ";
    case opIntersect: return " INTERSECT { ";
    case opSet: return " SET { ";
    default: return " ? { ";
  }
}

// Values compare as signed, so 0xFFFFFFFF counts as -1 and is less than 0. An operation that is
// not a comparison gives 0, that is, false.
int Op::compare(uint32_t uOperation, int32_t lhs, int32_t rhs) {
  switch (uOperation) {
    // A bit test: 6 E 4 holds because they share bit 4, 6 E 1 does not. A right side of 0 has no
    // bits to share, so it matches only a left side of 0.
    case opElement: return rhs != 0 ? (lhs & rhs) != 0 : lhs == 0;
    case opLesser: return lhs < rhs;
    case opLesserEquals: return lhs <= rhs;
    case opEquals: return lhs == rhs;
    case opGreaterEquals: return lhs >= rhs;
    case opGreater: return lhs > rhs;
    default: return 0;
  }
}

// Applies both operands of one operator to acc. With acc 10, lhs 3 and rhs 2, plus gives 15, minus
// 5, times 60 and divide 10 / (3 + 2) = 2.
void Op::fold(uint32_t uOperation, int32_t& acc, int32_t lhs, int32_t rhs) {
  switch (uOperation) {
    case opPlus: acc = add(add(acc, lhs), rhs); break;
    case opMinus: acc = sub(acc, add(lhs, rhs)); break;
    // A right side of 0 counts as absent here and in divide and intersect; otherwise an operator
    // with only a left operand would turn a product or an intersection into 0. A variable that
    // currently holds 0 is treated the same way.
    case opTimes: acc = mul(acc, rhs != 0 ? mul(lhs, rhs) : lhs); break;
    case opDivide: acc = quotient(acc, rhs != 0 ? add(lhs, rhs) : lhs); break;
    case opMax: acc = std::max(acc, std::max(lhs, rhs)); break;
    case opMin: acc = std::min(acc, std::min(lhs, rhs)); break;
    case opUnion: acc = acc | lhs | rhs; break;
    case opIntersect: acc = rhs != 0 ? acc & lhs & rhs : acc & lhs; break;
    // Set ignores the old acc: the left value wins unless it is 0, then the right one is taken.
    case opSet: acc = lhs != 0 ? lhs : rhs; break;
    default: break;
  }
}

// Folds the single result of a nested compound into acc. Unlike in fold, a 0 is a real operand
// here: times 0 gives 0, divide by 0 gives INT32_MAX, and set stores the 0.
void Op::foldResult(uint32_t uOperation, int32_t& acc, int32_t r) {
  switch (uOperation) {
    case opPlus: acc = add(acc, r); break;
    case opMinus: acc = sub(acc, r); break;
    case opTimes: acc = mul(acc, r); break;
    case opDivide: acc = quotient(acc, r); break;
    case opMax: acc = std::max(acc, r); break;
    case opMin: acc = std::min(acc, r); break;
    case opUnion: acc = acc | r; break;
    case opIntersect: acc = acc & r; break;
    case opSet: acc = r; break;
    default: break;
  }
}

QelCorrelation::Operator::Factory& QelCorrelation::LocalOperator::cv_factory = s_localFactory;
QelCorrelation::Operator::Factory& QelCorrelation::GlobalOperator::cv_factory = s_globalFactory;
QelCorrelation::Operator::Factory& QelCorrelation::CompoundOperator::cv_factory = s_compoundFactory;

// Local operators.

QelCorrelation::LocalOperator::LocalOperator(uint32_t uAttr, QelImmStr::Handle* hLsVar, QelImmStr::Handle* hRsVar,
                                             uint32_t uRsConst)
    : Operator(uAttr), iv_hLsVar(hLsVar), iv_hRsVar(hRsVar), iv_uRsConst(uRsConst) {
  // The operator holds a usage on each variable name for its whole life, and the destructor gives
  // back the same two. Changing a handle in between would leave the counts unbalanced.
  QelVariable::incUsage(iv_hLsVar);
  QelVariable::incUsage(iv_hRsVar);
}

QelCorrelation::LocalOperator::~LocalOperator() {
  QelVariable::decUsage(iv_hLsVar);
  QelVariable::decUsage(iv_hRsVar);
}

QelCorrelation::Operator::Factory* QelCorrelation::LocalOperator::getFactory() const { return &s_localFactory; }

// Yields exactly 0 or 1. A right variable takes precedence over the constant, which is read only
// when there is none; a missing left variable reads as 0.
int QelCorrelation::LocalOperator::evaluate(QelResource* pLs, QelResource* pRs) const {
  const int32_t lhs = iv_hLsVar != nullptr ? wrap(pLs->getVariable(iv_hLsVar)) : 0;
  const int32_t rhs = iv_hRsVar != nullptr ? wrap(pRs->getVariable(iv_hRsVar)) : wrap(iv_uRsConst);
  return compare(getOperation(), lhs, rhs) ? 1 : 0;
}

void QelCorrelation::LocalOperator::evaluate(QelResource* pLs, QelResource* pRs, int& acc) const {
  const int32_t lhs = iv_hLsVar != nullptr ? wrap(pLs->getVariable(iv_hLsVar)) : 0;
  const int32_t rhs = iv_hRsVar != nullptr ? wrap(pRs->getVariable(iv_hRsVar)) : wrap(iv_uRsConst);
  // fold takes an int32_t reference while acc is an int, and the two need not be the same type,
  // hence the copy in and out.
  int32_t a = acc;
  fold(getOperation(), a, lhs, rhs);
  acc = a;
}

// For the first operator of a compound. In a division it supplies the dividend, so it replaces acc
// and is not divided into it; other operations fold into the initial value already in acc.
void QelCorrelation::LocalOperator::evaluateFirst(QelResource* pLs, QelResource* pRs, int& acc) const {
  if (getOperation() != opDivide) {
    evaluate(pLs, pRs, acc);
    return;
  }
  const int32_t lhs = iv_hLsVar != nullptr ? wrap(pLs->getVariable(iv_hLsVar)) : 0;
  const int32_t rhs = iv_hRsVar != nullptr ? wrap(pRs->getVariable(iv_hRsVar)) : wrap(iv_uRsConst);
  // With lhs 12 and rhs 3 the result is 4. A right side of 0 counts as absent and leaves 12, so
  // the zero-divisor value of quotient() cannot arise here.
  acc = rhs != 0 ? quotient(lhs, rhs) : lhs;
}

int QelCorrelation::LocalOperator::evaluate(QelResource* pResource, QelCorrelation*) {
  return evaluate(pResource, pResource);
}

void QelCorrelation::LocalOperator::evaluate(QelResource* pResource, QelCorrelation*, int& acc) {
  evaluate(pResource, pResource, acc);
}

void QelCorrelation::LocalOperator::evaluateFirst(QelResource* pResource, QelCorrelation*, int& acc) {
  evaluateFirst(pResource, pResource, acc);
}

// A local operator is tied to no particular resource, so its variables are registered with the
// trigger.
void QelCorrelation::LocalOperator::setupDependencies(QelCorrelation* pCorrelation) {
  pCorrelation->getTrigger()->addDependency(iv_hLsVar, pCorrelation);
  // A correlation that compares a variable with itself registers it only once.
  if (iv_hRsVar != nullptr && iv_hRsVar != iv_hLsVar) pCorrelation->getTrigger()->addDependency(iv_hRsVar, pCorrelation);
}

void QelCorrelation::LocalOperator::cleanupDependencies(QelCorrelation* pCorrelation) {
  pCorrelation->getTrigger()->removeDependency(iv_hLsVar, pCorrelation);
  if (iv_hRsVar != nullptr) pCorrelation->getTrigger()->removeDependency(iv_hRsVar, pCorrelation);
}

void QelCorrelation::LocalOperator::buildRight(IString& str) const {
  if (iv_hRsVar != nullptr) {
    appendName(str, iv_hRsVar);
  } else if (iv_uRsConst != 0) {
    // Large enough for the longest text, "0xffffffff", which takes 11 bytes with its terminator.
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%x", iv_uRsConst);
    str += sz;
  } else {
    str += "NULL";
  }
}

// Gives, for example, "x == { 0x4 } ". The trailing space separates it from whatever a surrounding
// compound adds next.
void QelCorrelation::LocalOperator::buildExpression(IString& str) {
  appendName(str, iv_hLsVar);
  str += getMnemonic(getOperation());
  buildRight(str);
  str += " } ";
}

void QelCorrelation::LocalOperator::setupPersistentDescriptor(PersistentDescriptor::OperatorSection::SetupCursor& c) {
  appendRecord(c, getAttr(), iv_hLsVar, iv_hRsVar, iv_uRsConst, 0, 0);
}

// Global operators.

QelCorrelation::GlobalOperator::GlobalOperator(uint32_t uAttr, QelImmStr::Handle* hLsVar, QelImmStr::Handle* hRsVar,
                                               uint32_t uRsConst, QelResource* pLsResource, QelResource* pRsResource,
                                               QelImmStr::Handle* hLsResource, QelImmStr::Handle* hRsResource)
    : LocalOperator(uAttr, hLsVar, hRsVar, uRsConst),
      iv_pLsResource(pLsResource),
      iv_pRsResource(pRsResource),
      iv_strLsResourceId(hLsResource),
      iv_strRsResourceId(hRsResource) {}

// Has to be overridden again, since the inherited version would return the factory that deletes
// the object as a LocalOperator.
QelCorrelation::Operator::Factory* QelCorrelation::GlobalOperator::getFactory() const { return &s_globalFactory; }

// Each side reads from its own resource if it has one, otherwise from the resource being
// evaluated. A null pointer covers both a side that names no resource and a broken one; the
// evaluation does not tell them apart.
int QelCorrelation::GlobalOperator::evaluate(QelResource* pResource, QelCorrelation*) {
  return LocalOperator::evaluate(iv_pLsResource != nullptr ? iv_pLsResource : pResource,
                                 iv_pRsResource != nullptr ? iv_pRsResource : pResource);
}

void QelCorrelation::GlobalOperator::evaluate(QelResource* pResource, QelCorrelation*, int& acc) {
  LocalOperator::evaluate(iv_pLsResource != nullptr ? iv_pLsResource : pResource,
                          iv_pRsResource != nullptr ? iv_pRsResource : pResource, acc);
}

void QelCorrelation::GlobalOperator::evaluateFirst(QelResource* pResource, QelCorrelation*, int& acc) {
  LocalOperator::evaluateFirst(iv_pLsResource != nullptr ? iv_pLsResource : pResource,
                               iv_pRsResource != nullptr ? iv_pRsResource : pResource, acc);
}

// Each side is in one of three states. With a resource pointer, the dependency goes on that
// resource; with neither pointer nor stored id, on the trigger; with only an id the side is broken
// and nothing is registered until restoreDependency does it.
void QelCorrelation::GlobalOperator::setupDependencies(QelCorrelation* pCorrelation) {
  QelVariable::Dependent* pDep = pCorrelation;
  if (iv_pLsResource != nullptr)
    iv_pLsResource->addDependency(iv_hLsVar, pDep);
  else if (iv_strLsResourceId.isNull())
    pCorrelation->getTrigger()->addDependency(iv_hLsVar, pCorrelation);
  if (iv_hRsVar == nullptr) return;
  if (iv_pRsResource != nullptr)
    iv_pRsResource->addDependency(iv_hRsVar, pDep);
  else if (iv_strRsResourceId.isNull())
    pCorrelation->getTrigger()->addDependency(iv_hRsVar, pCorrelation);
}

// Uses the same tests as setupDependencies, so that each registration is removed where it was
// made. This holds across a break and a restore because those two move the registration along with
// the pointer.
void QelCorrelation::GlobalOperator::cleanupDependencies(QelCorrelation* pCorrelation) {
  QelVariable::Dependent* pDep = pCorrelation;
  if (iv_pLsResource != nullptr)
    iv_pLsResource->removeDependency(iv_hLsVar, pDep);
  else if (iv_strLsResourceId.isNull())
    pCorrelation->getTrigger()->removeDependency(iv_hLsVar, pCorrelation);
  if (iv_hRsVar == nullptr) return;
  if (iv_pRsResource != nullptr)
    iv_pRsResource->removeDependency(iv_hRsVar, pDep);
  else if (iv_strRsResourceId.isNull())
    pCorrelation->getTrigger()->removeDependency(iv_hRsVar, pCorrelation);
}

// Turns a side that points to pResource into a broken one that remembers only the id. pResource
// must not be null: it would match a side without a resource and then be dereferenced.
void QelCorrelation::GlobalOperator::breakDependency(QelCorrelation* pCorrelation, QelResource* pResource) {
  QelVariable::Dependent* pDep = pCorrelation;
  if (iv_pLsResource == pResource) {
    // The id is stored before the pointer is cleared, as it is what restoreDependency later
    // matches on.
    iv_strLsResourceId.setHandle(pResource->getId().getHandle());
    pResource->removeDependency(iv_hLsVar, pDep);
    iv_pLsResource = nullptr;
    pCorrelation->countBrokenDependencies(1);
  }
  // Not an else: both sides may refer to the same resource, and each then counts as one broken
  // dependency.
  if (iv_pRsResource == pResource) {
    iv_strRsResourceId.setHandle(pResource->getId().getHandle());
    if (iv_hRsVar != nullptr) pResource->removeDependency(iv_hRsVar, pDep);
    iv_pRsResource = nullptr;
    pCorrelation->countBrokenDependencies(1);
  }
}

// Reverses breakDependency when a resource with the remembered id is given. Names are matched by
// handle, not by text. Clearing the id and setting the pointer belong together, because the other
// methods read a side's state from these two.
void QelCorrelation::GlobalOperator::restoreDependency(QelCorrelation* pCorrelation, QelResource* pResource) {
  QelVariable::Dependent* pDep = pCorrelation;
  QelImmStr::Handle* hId = pResource->getId().getHandle();
  if (!iv_strLsResourceId.isNull() && iv_strLsResourceId.getHandle() == hId) {
    pResource->addDependency(iv_hLsVar, pDep);
    iv_strLsResourceId.setToNull();
    iv_pLsResource = pResource;
    pCorrelation->countBrokenDependencies(-1);
  }
  if (!iv_strRsResourceId.isNull() && iv_strRsResourceId.getHandle() == hId) {
    if (iv_hRsVar != nullptr) pResource->addDependency(iv_hRsVar, pDep);
    iv_strRsResourceId.setToNull();
    iv_pRsResource = pResource;
    // Pairs with the +1 for this side in breakDependency; if both sides match, the count drops by
    // two.
    pCorrelation->countBrokenDependencies(-1);
  }
}

// Writes "x" for a side without a resource, "x@res1" for a live one and "x@BROKEN< res1 >" for a
// broken one.
void QelCorrelation::GlobalOperator::buildSide(IString& str, QelImmStr::Handle* hVar, QelResource* pResource,
                                               const QelImmStr& strName) const {
  appendName(str, hVar);
  if (pResource != nullptr) {
    str += "@";
    appendName(str, pResource->getId().getHandle());
  } else if (!strName.isNull()) {
    str += "@BROKEN< ";
    appendName(str, strName.getHandle());
    str += " >";
  }
}

void QelCorrelation::GlobalOperator::buildExpression(IString& str) {
  buildSide(str, iv_hLsVar, iv_pLsResource, iv_strLsResourceId);
  str += getMnemonic(getOperation());
  if (iv_hRsVar != nullptr)
    buildSide(str, iv_hRsVar, iv_pRsResource, iv_strRsResourceId);
  else
    buildRight(str);
  str += " } ";
}

void QelCorrelation::GlobalOperator::setupPersistentDescriptor(PersistentDescriptor::OperatorSection::SetupCursor& c) {
  // A live side is saved under its resource's id and a broken one under the remembered id, so a
  // break does not lose the reference in the record.
  auto side = [](QelResource* p, const QelImmStr& strName) {
    return p != nullptr ? p->getId().getPersistentHandle() : strName.getPersistentHandle();
  };
  appendRecord(c, getAttr(), iv_hLsVar, iv_hRsVar, iv_uRsConst, side(iv_pLsResource, iv_strLsResourceId),
               side(iv_pRsResource, iv_strRsResourceId));
}

// Compound operators.

QelCorrelation::Operator::Factory* QelCorrelation::CompoundOperator::getFactory() const { return &s_compoundFactory; }

// Fetches the first element anew each round, so no cursor ever stands on a deleted operator. Each
// is unlinked before deletion, and its own factory picks the right type to delete.
void QelCorrelation::CompoundOperator::deleteOperators() {
  while (Operator* p = iv_collOfOperators.getFirstElement()) {
    iv_collOfOperators.remove(p);
    p->getFactory()->deleteOperator(p);
  }
}

// Runs strictly left to right, with no precedence of AND over OR. For a OR b AND c with a = 1, b =
// 0, c = 0, a gives 1, b is skipped and c makes it 0, where the usual precedence would give 1. An
// empty compound gives 0.
int QelCorrelation::CompoundOperator::evaluate(QelResource* pResource, QelCorrelation* pCorrelation) {
  int nResult = 0;
  bool fFirst = true;
  CollOfOperators::Cursor c(iv_collOfOperators);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    Operator* p = c.element();
    // Once the result is true only an AND can change it, and once false only an OR, so other
    // operators are not evaluated at all. The first one has nothing to relate to and is evaluated
    // whatever its relation says.
    if (!fFirst && !(nResult != 0 ? p->hasAndRelation() : p->hasOrRelation())) continue;
    fFirst = false;
    // Reduced to 0 or 1 so that 1 - v is a valid negation. The operator's value can then simply
    // replace nResult, because the skip above has already settled the relation.
    int v = p->evaluate(pResource, pCorrelation) != 0 ? 1 : 0;
    nResult = p->hasNotRelation() ? 1 - v : v;
  }
  return nResult;
}

// Starts from the compound's initial value and lets each operator apply its own operation in list
// order. Two divide operators with the left values 12 and 3 and no right side give 12, then 12 / 3
// = 4. An empty compound returns the initial value.
int32_t QelCorrelation::CompoundOperator::evaluateOperands(QelResource* pResource, QelCorrelation* pCorrelation) {
  int r = getInitialValue();
  CollOfOperators::Cursor c(iv_collOfOperators);
  bool f = c.setToFirst();
  if (f) c.element()->evaluateFirst(pResource, pCorrelation, r);
  for (f = f && c.setToNext(); f; f = c.setToNext()) c.element()->evaluate(pResource, pCorrelation, r);
  return r;
}

// The nested operands are worked out on their own first, then enter the outer value as one
// operand: acc 10, operation minus and a nested result of 3 give 7.
void QelCorrelation::CompoundOperator::evaluate(QelResource* pResource, QelCorrelation* pCorrelation, int& acc) {
  const int32_t r = evaluateOperands(pResource, pCorrelation);
  int32_t a = acc;
  foldResult(getOperation(), a, r);
  acc = a;
}

void QelCorrelation::CompoundOperator::evaluateFirst(QelResource* pResource, QelCorrelation* pCorrelation,
                                                     int& acc) {
  if (getOperation() != opDivide) {
    evaluate(pResource, pCorrelation, acc);
    return;
  }
  // As the first operand of a division, the nested result is itself the dividend, so the value
  // passed in is dropped.
  acc = evaluateOperands(pResource, pCorrelation);
}

// Expands to a cursor named c and a loop variable f, so it fits once per function body, and the
// arguments must not use those names. Nested compounds are reached through the virtual call.
#define QEL_FORWARD(NAME, ...)                                                           \
  CollOfOperators::Cursor c(iv_collOfOperators);                                        \
  for (bool f = c.setToFirst(); f; f = c.setToNext()) c.element()->NAME(__VA_ARGS__);

void QelCorrelation::CompoundOperator::setupDependencies(QelCorrelation* p) { QEL_FORWARD(setupDependencies, p) }
void QelCorrelation::CompoundOperator::cleanupDependencies(QelCorrelation* p) { QEL_FORWARD(cleanupDependencies, p) }
void QelCorrelation::CompoundOperator::breakDependency(QelCorrelation* p, QelResource* r) {
  QEL_FORWARD(breakDependency, p, r)
}
void QelCorrelation::CompoundOperator::restoreDependency(QelCorrelation* p, QelResource* r) {
  QEL_FORWARD(restoreDependency, p, r)
}
#undef QEL_FORWARD

// Produces, for example, "( x == { 0x4 } AND NOT y < { 0x5 } )". The first operator's relation is
// left out, in line with evaluate, which ignores it.
void QelCorrelation::CompoundOperator::buildExpression(IString& str) {
  str += "( ";
  bool fFirst = true;
  CollOfOperators::Cursor c(iv_collOfOperators);
  for (bool f = c.setToFirst(); f; f = c.setToNext()) {
    Operator* p = c.element();
    if (!fFirst) str += p->hasAndRelation() ? "AND " : "OR ";
    fFirst = false;
    if (p->hasNotRelation()) str += "NOT ";
    p->buildExpression(str);
  }
  // A nested group needs the space to stay apart from a following "AND " or "OR "; the outermost
  // one ends the text.
  str += iv_pOuterCompoundOperator == nullptr ? ")" : ") ";
}

// A nested compound is framed by a record with its own attributes and a closing one; the outermost
// writes only its operators. For a, (b, c) the order is a, open, b, c, close: five records for
// three simple operators.
void QelCorrelation::CompoundOperator::setupPersistentDescriptor(PersistentDescriptor::OperatorSection::SetupCursor& c) {
  if (iv_pOuterCompoundOperator != nullptr) appendRecord(c, getAttr(), nullptr, nullptr, 0, 0, 0);
  CollOfOperators::Cursor o(iv_collOfOperators);
  for (bool f = o.setToFirst(); f; f = o.setToNext()) o.element()->setupPersistentDescriptor(c);
  // The closing marker can be told from an operator only as long as no operator has this value as
  // its attributes.
  if (iv_pOuterCompoundOperator != nullptr) appendRecord(c, 0xFFFFFFFFu, nullptr, nullptr, 0, 0, 0);
}
