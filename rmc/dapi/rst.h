// Randomized search tree (treap) of object pointers, ordered by the caller's
// comparison function and kept in heap order by a random priority per node,
// so that its expected depth is logarithmic whatever the insertion order.
//
// Invariants: objects in a node's left subtree compare less, in its right
// subtree greater; no two objects compare equal; a node's priority is not
// greater than its children's. The header must be zero-filled before
// rst_init. All calls return -1 for refused arguments (null or uninitialised
// tree, null object or result pointer) and -2 when memory runs out.
#pragma once

#include <stdint.h>

#define DI_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

#define RST_EYECATCHER 0x72737472u

// Compares a key object (first) with a stored object: <0, 0 or >0.
typedef int (*rst_compare_t)(const void* key, const void* stored);
// Releases an object when the tree is emptied.
typedef void (*rst_clean_t)(void* obj);

typedef struct rst_node {
  int32_t priority;  // from rand_r on the tree's seed
  void* obj;
  struct rst_node* left;
  struct rst_node* right;
} rst_node;

typedef struct rst_tree {
  uint32_t eyecatcher;  // RST_EYECATCHER once initialised
  rst_node* root;
  uint32_t rst_node_cnt;
  uint32_t seed;  // advanced by every insertion
  rst_compare_t compare;
  rst_clean_t clean;
} rst_tree;

// 0, or -1 for a null tree or function or a tree already initialised.
DI_EXPORT int rst_init(rst_tree* tree, rst_compare_t compare, rst_clean_t clean);
// 1: *obj inserted; 0: an equal object is stored and *obj now points to it.
DI_EXPORT int rst_insert(rst_tree* tree, void** obj);
// 1: found, *obj now points to the stored object; 0: absent.
DI_EXPORT int rst_find(rst_tree* tree, void** obj);
// 1: removed, *obj points to the removed object (not cleaned); 0: absent.
DI_EXPORT int rst_delete(rst_tree* tree, void** obj);
// All objects in ascending order in a new array (free()) and their number;
// an empty tree gives a null array and 0.
DI_EXPORT int rst_array(rst_tree* tree, void*** array, uint32_t* count);
// Removes every node, cleaning each object; the tree stays usable.
DI_EXPORT int rst_clean(rst_tree* tree);

#ifdef __cplusplus
}
#endif
