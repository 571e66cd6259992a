#include "CSignalHandler.h"

#include <signal.h>

#include <initializer_list>

#include "CTraceManager.h"

namespace kelvo_base {

CSignalHandler::CSignalHandler(unsigned int stackSize, char privateStack,
                               unsigned int theRedZoneSize, int blockAsyncSigs)
    : CRunnable(stackSize, privateStack, theRedZoneSize, blockAsyncSigs), pItsData(nullptr) {}

CSignalHandler::~CSignalHandler() {
  // The loop calls handleSignal, which must not outlive this part.
  syncStop();
}

void* CSignalHandler::run(void* theParameter) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGCONT, SIGTSTP,
                  SIGTTIN, SIGTTOU, SIGURG, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, SIGIO})
    sigaddset(&set, sig);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) handleSignal(sig);
  }
}

void CSignalHandler::handleSignal(int theSignal) {
  CTraceComponent* sdk = CTraceManager::newComponent("_SDK", nullptr, 3);
  sdk->recordInt32(1, 1, 31, theSignal);
  CTraceManager::deleteComponent(sdk);
}

}  // namespace kelvo_base
