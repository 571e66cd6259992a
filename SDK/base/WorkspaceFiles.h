// The files of a daemon's run and trace directories and the calls that
// move, delete and spool them. Paths are built as directory, "/" unless the
// directory ends with one, and file name, and must fit in 512 bytes with
// the terminator; a path that does not fit is not acted on.
#pragma once

#include "qz_dev_export.h"

namespace kelvo_base {

// The current trace file, written by the trace library.
extern QZ_DEV_EXPORT const char* const theTraceFileName;  // "trace"
// Saved trace files are "trace.N", N from 0 (newest) to 31.
extern QZ_DEV_EXPORT const char* const theTracePrefix;  // "trace."
// The trace library's spool files end so; they are never touched.
extern QZ_DEV_EXPORT const char* const theTraceSpoolSuffix;  // ".sp"
// Core files: "core", "core.<pid>...", saved ones "core.N".
extern QZ_DEV_EXPORT const char* const theCoreFileName;  // "core"

// Generations kept: 0 to kWorkspaceGenerations - 1.
constexpr int kWorkspaceGenerations = 32;

// Moves pName (with ".oldSeqNum" unless oldSeqNum is negative) to the part
// of pName before its first "." followed by ".newSeqNum" (none when
// negative). Only an existing file moves; the move is one rename. Returns
// 0, or -1 when a number exceeds 999 or a path does not fit (0 and nothing
// done when the directory name alone does not fit).
QZ_DEV_EXPORT int renameFileWithSeq(const char* theDirName, const char* pName, int oldSeqNum,
                                    int newSeqNum);
// Removes pName of theDirName.
QZ_DEV_EXPORT void deleteFile(const char* theDirName, const char* pName);
// Hands pName of theDirName to the trace library's spool, which takes it
// away; nothing when theSpoolDirectory is null.
QZ_DEV_EXPORT void copyToSpool(const char* theDirName, const char* pName,
                               const char* theSpoolDirectory);
// Spools the core file when a spool directory is given, else removes it.
QZ_DEV_EXPORT void deleteCoreFile(const char* theDirName, const char* pName,
                                  const char* theSpoolDirectory);
// With a spool directory: spools pName with its ".oldSeqNum" suffix and
// returns 0; else renameFileWithSeq.
QZ_DEV_EXPORT int renameCoreFileWithSeq(const char* theDirName, const char* pName, int oldSeqNum,
                                        int newSeqNum, const char* theSpoolDirectory);

}  // namespace kelvo_base
