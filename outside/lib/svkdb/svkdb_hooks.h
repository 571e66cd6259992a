// Failures on demand for tests of the store's callers. The same settings
// are read from SVKDB_FAIL_INIT, SVKDB_FAIL_CREATE and SVKDB_FAIL_RM by
// yqd_initialize, so a test can set them for a child process.
#pragma once

struct SvkdbFailures {
    bool init = false;  // yqd_initialize fails
    int createCall = 0; // the n-th yqd_create_class fails (0: none)
    int rmCall = 0;     // the n-th yqd_rm_class fails (0: none)
};

void svkdb_set_failures(const SvkdbFailures* f);
