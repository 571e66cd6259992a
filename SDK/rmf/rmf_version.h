// The interface version a translation unit is built for.
//
// The versioned classes (trace set-up, guards, schedulers, monitors) are
// compiled once per interface version from the same sources; RMF_VERSION
// (1, 2 or 3; 3 when not given) picks the namespace they land in. One
// translation unit sees one version. The message set, error packaging and
// exceptions exist once, in kelvo_rmf, for all versions.
#pragma once

#ifndef RMF_VERSION
#define RMF_VERSION 3
#endif

#if RMF_VERSION == 1
#define RMF_NS kelvo_rmf
#elif RMF_VERSION == 2
#define RMF_NS kelvo_rmf2v
#elif RMF_VERSION == 3
#define RMF_NS kelvo_rmf3v
#else
#error "RMF_VERSION must be 1, 2 or 3"
#endif
