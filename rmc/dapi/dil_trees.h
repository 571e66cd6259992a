// Insertion and lookup rules of the handle's trees (see dil_trees.cpp).
#pragma once

#include "dil_internal.h"

// 0 (with the old record's area and offset when an object was re-pointed
// from another area), -1 for a duplicate, or an error number.
int dil_rst_insert(dil_table* t, int tree, char** area, uint32_t offset, char** aux, char*** old_area,
                   uint32_t* old_offset, int64_t tag);
// 0 (old area null when absent), -1 when the key found already refers to
// area, or an error number.
int dil_rst_find(dil_table* t, int tree, char** area, uint32_t offset, char** aux, char*** old_area,
                 uint32_t* old_offset, bool repoint);
