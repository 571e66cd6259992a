// Fuzz target: arbitrary bytes as the set file of a configuration read.
//
// A location in a temporary directory holds the map (naming set member SET1
// for CFG1), the set file written from the input, and two part files: P1, a
// valid administration work item, and P2, one with a broken check word. Each
// input is read through the configuration manager with the product's work
// item and then cancelled, so every read starts from an idle manager. After
// the cancel no part may stay registered and the request partition must hold
// no interned text.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "config/qelcfg.h"
#include "config/qelcfg_path.h"
#include "config/qelcfg_workitem.h"
#include "dvect/qeldvect_inpmsg.h"
#include "memory/QelPart.h"
#include "pcode/qelpcode_context.h"
#include "pcode/qelpcode_preprocessor.h"
#include "persistent/QelPersistentStorage.h"
#include "support/inpmsg_vectors.h"
#include "vorla_host.h"

namespace {

// Reads and cancels; the apply side never runs.
class FuzzWorkItem : public QelConfig::ContextWorkItem {
 public:
  using ContextWorkItem::ContextWorkItem;
  unsigned int processPart(int, QelConfig::PartMessage* pMessage) override {
    adoptPartMessage(pMessage);
    return 0;
  }
  void evaluateStructure() override {}
};

std::string partFile(bool fBroken) {
  WorkItemBuilder b(false, false);
  b.instr(QelPCode::Preprocessor::icEvaluate);
  std::vector<uint32_t> v = b.build();
  if (fBroken) v.back() ^= 1u;
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

struct Environment {
  Environment() {
    QelPCode::setupPreprocessor();
    qel_host_trace_keep(0);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    char tmpl[] = "/tmp/cfgsetfuzzXXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    location = std::string(tmpl) + "/";
    // Work-item locations are relative to the configured directory.
    QelConfinedPath::setDirectory(QelConfinedPath::ConfigLocation, location.c_str());
    cv_strDirectory = tmpl;
    atexit([] { std::filesystem::remove_all(cv_strDirectory); });
    std::string images = location + "images/";
    if (mkdir(images.c_str(), 0700) != 0) abort();
    storage = std::make_unique<QelPersistent::Storage>(QelPersistent::MEDIA_FILES, 4000);
    storage->setMediaDirectory(images.c_str());
    admin = std::make_unique<QelPart::Admin>();
    structure = std::make_unique<QelPart::Structure>();
    schedule = std::make_unique<QelPart::Schedule>();
    structureOwner = std::make_unique<QelConfigFor<QelPart::Structure>::Owner>();
    scheduleOwner = std::make_unique<QelConfigFor<QelPart::Schedule>::Owner>();
    manager = std::make_unique<QelConfig::Manager>();
    const std::string map = "* map\ncfg1 x SET1\n";
    if (!qel::testsupport::writeFile(location + QelConfig::Manager::kMapMember, map.data(), map.size())) abort();
    const std::string p1 = partFile(false), p2 = partFile(true);
    if (!qel::testsupport::writeFile(location + "P1", p1.data(), p1.size())) abort();
    if (!qel::testsupport::writeFile(location + "P2", p2.data(), p2.size())) abort();
  }
  static inline std::string cv_strDirectory;
  std::string location;
  std::unique_ptr<QelPersistent::Storage> storage;
  std::unique_ptr<QelPart::Admin> admin;
  std::unique_ptr<QelPart::Structure> structure;
  std::unique_ptr<QelPart::Schedule> schedule;
  std::unique_ptr<QelConfigFor<QelPart::Structure>::Owner> structureOwner;
  std::unique_ptr<QelConfigFor<QelPart::Schedule>::Owner> scheduleOwner;
  std::unique_ptr<QelConfig::Manager> manager;
  QelPart::Request request;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Environment* env = new Environment;
  if (!qel::testsupport::writeFile(env->location + "SET1", data, size)) abort();
  {
    QelDataVector::InpMsg workItem(&env->request, QelGlobPartFor<QelPart::Structure>::current, nullptr);
    QelPCode::Interpreter::Context context;
    context.setInpMsg(&workItem);
    FuzzWorkItem item(&context);
    env->manager->readConfig(&item, "CFG1", "./");
    env->manager->cancelConfigUpdate(&item);
  }
  if (env->manager->numberOfParts() != 0 || env->request.numberOfEntries() != 0) abort();
  return 0;
}
