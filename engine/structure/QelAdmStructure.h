// QelAdmStructure: the administration structure. Its base is the Admin
// partition, whose pools and dictionary it brings with it. It owns the
// engine's persistent storage (per-image-file media, 4000-byte segments) and
// configuration manager. There is one at most; it is reached through current.
#ifndef QEL_ADM_STRUCTURE_H
#define QEL_ADM_STRUCTURE_H

#include "base/IString.h"
#include "memory/QelPart.h"
#include "base/QelTime.h"
#include "config/qelcfg.h"

class IFile;
namespace QelPersistent {
class Storage;
}

class QelAdmStructure : public QelPart::Admin {
 public:
  // Deletes the live administration structure, if any, then creates a new one.
  static void createInstance();
  // Deletes the live administration structure, if any.
  static void destroyInstance();

  // The administration structure of the process, null while none exists.
  static QelAdmStructure* current;

  QelAdmStructure(const QelAdmStructure&) = delete;
  QelAdmStructure& operator=(const QelAdmStructure&) = delete;

  // The owned configuration manager and persistent storage.
  QelConfig::Manager* getConfigManager() const { return iv_pConfigManager; }
  QelPersistent::Storage* getPersistentStorage() const { return iv_pPersistentStorage; }

  // Segment size of the engine's storage.
  static constexpr unsigned int kSegmentSize = 4000;

 private:
  // Only createInstance makes one, so two never live at once.
  QelAdmStructure();
  ~QelAdmStructure() override;
  void release();

  QelConfig::Manager* iv_pConfigManager = nullptr;
  QelPersistent::Storage* iv_pPersistentStorage = nullptr;
  // Diagnostic recording: destination, open file, start (none while not recording).
  IString iv_strDiagInfoRecordDest;
  IFile* iv_pDiagInfoRecordingFile = nullptr;
  QelTime::Stamp iv_tmDiagInfoRecordingStart;
};

#endif
