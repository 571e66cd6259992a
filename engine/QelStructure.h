// QelStructure: the resource structure, the automation model of the engine.
// Its first base is the Structure partition, so the structure is its own
// partition: its members are destroyed before the partition's dictionary and
// pools. There is one structure at most; it is reached through current.
#ifndef QEL_STRUCTURE_H
#define QEL_STRUCTURE_H

#include "QelPart.h"

class QelStructure : public QelPart::Structure {
 public:
  // Deletes the live structure, if any, then creates a new one; its
  // partition registers the new dictionary with usage tracking off.
  static void createInstance();
  // Deletes the live structure, if any.
  static void destroyInstance();

  // The structure of the process, null while none exists.
  static QelStructure* current;

  QelStructure(const QelStructure&) = delete;
  QelStructure& operator=(const QelStructure&) = delete;

 private:
  // Only createInstance makes one, so two never live at once.
  QelStructure();
  ~QelStructure() override;
};

#endif
