/*
 * Both bodies are empty: the inserts are never read and sending has no effect.
 */
#include "base/QelNotification.h"

QelNotification::QelNotification(long, char const*, char const*, char const*, char const*,
                                 char const*, char const*, char const*, char const*,
                                 char const*) {}

void QelNotification::send() {}
