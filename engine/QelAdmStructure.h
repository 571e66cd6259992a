// QelAdmStructure: the administration structure. Its base is the Admin
// partition, whose pools and dictionary it brings with it. There is one at
// most; it is reached through current.
#ifndef QEL_ADM_STRUCTURE_H
#define QEL_ADM_STRUCTURE_H

#include "QelPart.h"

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

 private:
  // Only createInstance makes one, so two never live at once.
  QelAdmStructure();
  ~QelAdmStructure() override;
};

#endif
