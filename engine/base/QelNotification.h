// QelNotification: an operator notification of a number and up to nine insert
// texts. Sending reports nothing in this system, so a notification only marks
// the place where such reporting attaches; it keeps none of its arguments.
#pragma once

#include "util/qel_export.h"

class QEL_EXPORT QelNotification {
 public:
  // A notification with its number and inserts (each may be null).
  QelNotification(long number, char const* insert1, char const* insert2, char const* insert3,
                  char const* insert4, char const* insert5, char const* insert6,
                  char const* insert7, char const* insert8, char const* insert9);
  // Sends the notification: nothing happens.
  void send();
};
