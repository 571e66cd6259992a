// Randomized search tree: insertion with rotations on the way up, deletion
// by rotating the node down to a leaf, in-order array and post-order clean.
#include "rst.h"

#include <assert.h>
#include <stdlib.h>
#include <time.h>

namespace {

bool usable(const rst_tree* t) { return t != nullptr && t->eyecatcher == RST_EYECATCHER; }

// Descents start fetching both children while the caller's comparison of
// the node runs: a large tree is bound by cache misses.
inline void prefetchChildren(const rst_node* n) {
  __builtin_prefetch(n->left);
  __builtin_prefetch(n->right);
}

rst_node* rotateRight(rst_node* n) {  // n->left comes up
  rst_node* c = n->left;
  n->left = c->right;
  c->right = n;
  return c;
}

rst_node* rotateLeft(rst_node* n) {  // n->right comes up
  rst_node* c = n->right;
  n->right = c->left;
  c->left = n;
  return c;
}

// Inserts below *link; 1 inserted, 0 present (*obj replaced), -2 no memory.
int insertAt(rst_tree* t, rst_node** link, void** obj) {
  rst_node* n = *link;
  if (n == nullptr) {
    rst_node* fresh = static_cast<rst_node*>(malloc(sizeof(rst_node)));
    if (fresh == nullptr) return -2;
    unsigned seed = t->seed;
    fresh->priority = rand_r(&seed);
    t->seed = seed;
    fresh->obj = *obj;
    fresh->left = fresh->right = nullptr;
    *link = fresh;
    ++t->rst_node_cnt;
    return 1;
  }
  prefetchChildren(n);
  int c = t->compare(*obj, n->obj);
  if (c == 0) {
    *obj = n->obj;
    return 0;
  }
  if (c < 0) {
    int rc = insertAt(t, &n->left, obj);
    if (rc == 1 && n->left->priority < n->priority) *link = rotateRight(n);
    return rc;
  }
  int rc = insertAt(t, &n->right, obj);
  if (rc == 1 && n->right->priority < n->priority) *link = rotateLeft(n);
  return rc;
}

void inorder(const rst_node* n, void** out, uint32_t* k) {
  while (n != nullptr) {
    inorder(n->left, out, k);
    out[(*k)++] = n->obj;
    n = n->right;
  }
}

void postorderClean(rst_node* n, rst_clean_t clean) {
  if (n == nullptr) return;
  postorderClean(n->left, clean);
  postorderClean(n->right, clean);
  clean(n->obj);
  n->priority = 0;
  n->obj = nullptr;
  free(n);
}

}  // namespace

extern "C" {

int rst_init(rst_tree* tree, rst_compare_t compare, rst_clean_t clean) {
  if (tree == nullptr || compare == nullptr || clean == nullptr ||
      tree->eyecatcher == RST_EYECATCHER)
    return -1;
  tree->eyecatcher = RST_EYECATCHER;
  tree->root = nullptr;
  tree->rst_node_cnt = 0;
  tree->seed = static_cast<uint32_t>(time(nullptr));
  tree->compare = compare;
  tree->clean = clean;
  return 0;
}

int rst_insert(rst_tree* tree, void** obj) {
  if (!usable(tree) || obj == nullptr || *obj == nullptr) return -1;
  // Descend iteratively, keeping the links passed; the new node then rises
  // only as far as its priority takes it. A path deeper than the array
  // (never seen with random priorities) takes the recursive form.
  enum { kPath = 96 };
  rst_node** path[kPath];
  int depth = 0;
  rst_node** link = &tree->root;
  while (*link != nullptr) {
    rst_node* n = *link;
    prefetchChildren(n);
    int c = tree->compare(*obj, n->obj);
    if (c == 0) {
      *obj = n->obj;
      return 0;
    }
    if (depth == kPath) return insertAt(tree, &tree->root, obj);
    path[depth++] = link;
    link = c < 0 ? &n->left : &n->right;
  }
  rst_node* fresh = static_cast<rst_node*>(malloc(sizeof(rst_node)));
  if (fresh == nullptr) return -2;
  unsigned seed = tree->seed;
  fresh->priority = rand_r(&seed);
  tree->seed = seed;
  fresh->obj = *obj;
  fresh->left = fresh->right = nullptr;
  *link = fresh;
  ++tree->rst_node_cnt;
  while (depth > 0) {
    rst_node** up = path[--depth];
    rst_node* p = *up;
    if (fresh->priority >= p->priority) break;
    *up = link == &p->left ? rotateRight(p) : rotateLeft(p);
    link = up;
  }
  return 1;
}

int rst_find(rst_tree* tree, void** obj) {
  if (!usable(tree) || obj == nullptr || *obj == nullptr) return -1;
  const rst_node* n = tree->root;
  while (n != nullptr) {
    prefetchChildren(n);
    int c = tree->compare(*obj, n->obj);
    if (c == 0) {
      *obj = n->obj;
      return 1;
    }
    n = c < 0 ? n->left : n->right;
  }
  return 0;
}

int rst_delete(rst_tree* tree, void** obj) {
  if (!usable(tree) || obj == nullptr || *obj == nullptr) return -1;
  rst_node** link = &tree->root;
  while (*link != nullptr) {
    int c = tree->compare(*obj, (*link)->obj);
    if (c != 0) {
      link = c < 0 ? &(*link)->left : &(*link)->right;
      continue;
    }
    // Rotate the node down until it has at most one child.
    for (;;) {
      rst_node* n = *link;
      if (n->left == nullptr || n->right == nullptr) {
        *link = n->left != nullptr ? n->left : n->right;
        *obj = n->obj;
        free(n);
        --tree->rst_node_cnt;
        return 1;
      }
      if (n->left->priority < n->right->priority) {
        *link = rotateRight(n);
        link = &(*link)->right;
      } else {
        *link = rotateLeft(n);
        link = &(*link)->left;
      }
    }
  }
  return 0;
}

int rst_array(rst_tree* tree, void*** array, uint32_t* count) {
  if (!usable(tree) || array == nullptr || count == nullptr) return -1;
  *array = nullptr;
  *count = 0;
  if (tree->rst_node_cnt == 0) return 0;
  void** out = static_cast<void**>(malloc(sizeof(void*) * tree->rst_node_cnt));
  if (out == nullptr) return -2;
  uint32_t* obj_cnt = count;
  inorder(tree->root, out, obj_cnt);
  assert(*obj_cnt == tree->rst_node_cnt);
  if (*obj_cnt != tree->rst_node_cnt) abort();
  *array = out;
  return 0;
}

int rst_clean(rst_tree* tree) {
  if (!usable(tree)) return -1;
  postorderClean(tree->root, tree->clean);
  tree->root = nullptr;
  tree->rst_node_cnt = 0;
  return 0;
}

}  // extern "C"
