// QelSchStructure: a schedule structure. Its first base is the Schedule
// partition, which lives exactly as long as the structure. Nothing in the
// engine's start-up creates one; while none exists the Schedule partition has
// no dictionary. Only one may live at a time.
#ifndef QEL_SCH_STRUCTURE_H
#define QEL_SCH_STRUCTURE_H

#include "memory/QelPart.h"

class QelSchStructure : public QelPart::Schedule {
 public:
  // A new schedule structure, which becomes current.
  QelSchStructure();
  QelSchStructure(const QelSchStructure&) = delete;
  QelSchStructure& operator=(const QelSchStructure&) = delete;
  // Clears current; the partition goes after the members.
  ~QelSchStructure() override;

  // The live schedule structure, or null.
  static QelSchStructure* current;
};

#endif
