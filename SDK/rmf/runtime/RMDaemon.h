// RMDaemon: the daemon object of a resource manager process under the Svk.
//
// Over CDaemon it sets up the framework's trace component, the locale, the
// cluster identity and the RM's run and trace directories under the
// cluster's tree, runs the RM's own start-up (mainInitThread) on an
// RMInitThread while the main thread already answers the Svk in handleSVK,
// prints the RM's status and keeps the debug options. pRMDaemon is the
// process's daemon object, one name for every interface version.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "CDaemon.h"
#include "CRunnable.h"
#include "qz_cu.h"
#include "qz_cu_ext.h"
#include "qz_rmf_export.h"
#include "rmf_version.h"

namespace RMF_NS {

class RMDaemon;

class QZ_RMF_EXPORT RMInitThread final : public kelvo_base::CRunnable {
 public:
  RMInitThread(unsigned int stackSize, char privateStack, unsigned int redZone,
               int blockAsyncSigs);
  ~RMInitThread();
  void setUserParm(void* pParm) { itsUserParm = pParm; }
  // A duplicate of the start-up's error (the caller releases it), or null.
  cu_error_t* getError();

 protected:
  // theRunData: the RMDaemon. A standard exception becomes the error.
  void* run(void* theRunData) override;

 private:
  cu_error_t* pItsError = nullptr;
  void* itsUserParm = nullptr;
};

struct RMDaemonData;

class QZ_RMF_EXPORT RMDaemon : public kelvo_base::CDaemon {
 public:
  // useClusterPath 0: the directories use "IW" in place of the cluster id.
  // Throws RMPathTooLong, RMOperError, or what CDaemon::init throws.
  RMDaemon(const char* pRMName, unsigned int traceSize, long workspaceAllowance,
           const char* pDefaultTrace, const char* pDefaultLongTrace, uint32_t useClusterPath);
  ~RMDaemon();

  // Starts the initialisation thread once.
  void startInitThread(void* pParm);
  // Serves the Svk in 10 ms slices while the initialisation runs; throws
  // CErrorException with the start-up's error when it failed.
  int handleSVK(int timeout) override;
  void getStatus() override;
  // Comma-separated options: ALLOCS[=n], NOALLOCS, MEMMAP, NOMEMMAP (also
  // in lower case). Returns 0.
  int debugControl(char* pOptions) override;
  // The RM's start-up, on the initialisation thread; the default does
  // nothing.
  virtual void mainInitThread(void* pParm);

  void refreshClusterInfo(const char* pRMName);
  const char* getClusterId();
  const char* getClusterName();
  int getNodeNumber();

  void outputBasicStatus();
  void outputStatusString();
  void outputMemoryStatus();
  void outputTraceLevel();
  void outputResourceInfo();
  // Replaces the "Daemon State" text (null clears it), under the RM control
  // point's lock when there is one.
  void setStatusString(const char* pFormat, ...) __attribute__((format(printf, 2, 3)));

  [[noreturn]] void exitNoRestart(int code);
  int stopNoRestart();

  // Debug bits (1: MEMMAP, 2: ALLOCS) and the ALLOCS list size.
  uint32_t getDebugInfo();
  uint32_t getDebugListSize();
  // The directories for a cluster part and RM name; throws RMPathTooLong
  // when one would not fit in 512 bytes.
  static void makeDirectories(const char* pClusterPart, const char* pRMName, char* pRunDir512,
                              char* pTraceDir512);

 private:
  RMDaemonData* pItsData;
};

// The process's daemon object, or null.
QZ_RMF_EXPORT extern RMDaemon* pRMDaemon;

}  // namespace RMF_NS
