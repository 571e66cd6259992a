/* Object data manager interface: class records, type codes and the yqd_ calls. */
#pragma once

#include <stdint.h>
#include <stddef.h>

#ifndef __long32_t_defined
#define __long32_t_defined
typedef int32_t __long32_t;
typedef uint32_t __ulong32_t;
#endif

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

#define YQDI_MAGIC 0xDCFAC

/* Size of a name buffer, NUL included. */
#define YQD_NAME_SIZE 64
#define YQD_CRIT_SIZE 256

#define YQD_CHAR 0
#define YQD_LONGCHAR 1
#define YQD_BINARY 2
#define YQD_SHORT 3
#define YQD_LONG 4
#define YQD_LINK 5
#define YQD_METHOD 6
#define YQD_VCHAR 7
#define YQD_DOUBLE 8
#define YQD_ULONG 9
#define YQD_LONG_LONG 10
#define YQD_ULONG_LONG 11

#ifdef __cplusplus
extern "C" {
#endif

struct Class;

struct ClassElem {
    char *elemname;
    int32_t type;
    int32_t offset;
    int32_t size;
    struct Class *link;
    char *col;
    int32_t linktype;
    void *holder;
    int32_t ordinal;
    int32_t reserved;
};

struct StringClxn {
    char *clxnname;
    int32_t open;
    char *hdr;
    char *data;
    int32_t fd;
    int32_t reserved[2];
};

struct Class {
    int32_t begin_magic;
    char *classname;
    int32_t structsize;
    int32_t nelem;
    struct ClassElem *elem;
    struct StringClxn *clxnp;
    int32_t open;
    char *hdr;
    char *data;
    int32_t fd;
    int32_t current;
    char *crit;
    int32_t ncrit;
    char critstring[YQD_CRIT_SIZE];
    int32_t reserved;
    int32_t end_magic;
};

struct listinfo {
    char classname[YQD_NAME_SIZE];
    int32_t num;
    int32_t num_allocated;
    int32_t valid;
    struct Class *class_ptr;
};

int legal_size(const char *name);
int yqd_initialize(void);
int yqd_terminate(void);
/* Fills in the members' offsets and the structure size of the C layout
   of an object of the class. */
int get_offsets(struct Class *cls);
int yqd_create_class(struct Class *cls);
int yqd_rm_class(struct Class *cls);
/* The stored class of that name; owned by the store until yqd_terminate. */
struct Class *yqd_mount_class(const char *name);
/* The store keeps classes only; a list of objects is always empty. */
void *yqd_get_list(struct Class *cls, char *crit, struct listinfo *info, int max, int first);

#ifdef __cplusplus
}
#endif
