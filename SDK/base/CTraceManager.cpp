#include "CTraceManager.h"

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "CException.h"

namespace kelvo_base {

namespace {
char kErrors[] = "Errors";
char kInfo[] = "Info";
char kExceptions[] = "Exceptions";
tr_category_description theDefaultCategories[] = {
    {0, kErrors, 1, 0}, {1, kInfo, 1, 0}, {2, kExceptions, 1, 0}};
constexpr int kMaxComponents = 32;
}  // namespace

struct CTraceManagerData {
  int itsNumberOfComponents;
  pthread_mutex_t itsSharedDataLock;
  tr_category_description* itsDefaultCategories;
  int itsNumberOfDefaultCategories;
  // Packed from index 0; the count at an index belongs to the component there.
  CTraceComponent* pItsComponents[kMaxComponents];
  uint16_t itsComponentRefCounts[kMaxComponents];
};

namespace {
CTraceManagerData theTraceManagerData = {
    0, PTHREAD_MUTEX_INITIALIZER, theDefaultCategories, 3, {}, {}};

struct Locked {
  explicit Locked(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~Locked() { pthread_mutex_unlock(&m_); }
  pthread_mutex_t& m_;
};
}  // namespace

CTraceManagerData* CTraceManager::pItsData = &theTraceManagerData;

CTraceComponent* CTraceManager::newComponent(const char* theName,
                                             tr_category_description* theCategories,
                                             unsigned int theNumberOfCategories) {
  if (theCategories == nullptr) {
    theCategories = pItsData->itsDefaultCategories;
    theNumberOfCategories = unsigned(pItsData->itsNumberOfDefaultCategories);
  }
  Locked lock(pItsData->itsSharedDataLock);
  CTraceComponent* c = addComponentReference(theName);
  if (c != nullptr) return c;
  if (pItsData->itsNumberOfComponents >= kMaxComponents) throw CNoResources();
  c = new (std::nothrow) CTraceComponent(theName, theCategories, theNumberOfCategories);
  if (c == nullptr) throw CNoResources();
  int i = pItsData->itsNumberOfComponents++;
  pItsData->pItsComponents[i] = c;
  pItsData->itsComponentRefCounts[i] = 1;
  return c;
}

void CTraceManager::deleteComponent(CTraceComponent* theComponent) {
  Locked lock(pItsData->itsSharedDataLock);
  if (delComponentReference(theComponent) == 0 && theComponent != nullptr) delete theComponent;
}

int CTraceManager::setFileMap(const char* fileName, const char* selectString) {
  return tr_set_file_map_1(fileName, selectString);
}

int CTraceManager::setFileSize(const char* fileName, unsigned int size) {
  return tr_set_file_size_1(fileName, size);
}

CTraceComponent* CTraceManager::addComponentReference(const char* theComponentName) {
  // Names are kept to 4 characters, so compare what a component would keep.
  char name[5];
  std::strncpy(name, theComponentName, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  for (int i = 0; i < pItsData->itsNumberOfComponents; ++i) {
    if (std::strcmp(pItsData->pItsComponents[i]->getName(), name) == 0) {
      ++pItsData->itsComponentRefCounts[i];
      return pItsData->pItsComponents[i];
    }
  }
  return nullptr;
}

int CTraceManager::delComponentReference(CTraceComponent* theComponent) {
  int n = pItsData->itsNumberOfComponents;
  for (int i = 0; i < n; ++i) {
    if (pItsData->pItsComponents[i] != theComponent) continue;
    if (--pItsData->itsComponentRefCounts[i] > 0) return pItsData->itsComponentRefCounts[i];
    for (int j = i + 1; j < n; ++j) {
      pItsData->pItsComponents[j - 1] = pItsData->pItsComponents[j];
      pItsData->itsComponentRefCounts[j - 1] = pItsData->itsComponentRefCounts[j];
    }
    pItsData->pItsComponents[n - 1] = nullptr;
    pItsData->itsComponentRefCounts[n - 1] = 0;
    --pItsData->itsNumberOfComponents;
    return 0;
  }
  return -1;
}

}  // namespace kelvo_base
