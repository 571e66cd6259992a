// Definition queries of a resource class, the enumeration of its
// resources, and attribute queries of resources or of the class. These
// requests keep copies of their strings and name lists, so the caller's
// arguments may go once the constructor returned; the destructors free
// them. getClassName and kin hand out fresh copies the caller frees.
#pragma once

#include "RMACRequestRootV1.h"

typedef int32_t mc_qdef_opts_t;
typedef int32_t mc_sd_usage_t;
typedef int32_t mc_vv_usage_t;
enum { MC_QDEF_OPTS_NONE = 0, MC_QDEF_OPTS_NODSCRP = 1 };
enum {
  MC_SD_USAGE_PATTR_RSRC_CLASS = 0,
  MC_SD_USAGE_PATTR_RESOURCE = 1,
  MC_SD_USAGE_DATTR_RSRC_CLASS = 2,
  MC_SD_USAGE_DATTR_RESOURCE = 3,
  MC_SD_USAGE_RSRC_ACTION_INPUT = 4,
  MC_SD_USAGE_RSRC_ACTION_RESPONSE = 5,
  MC_SD_USAGE_CLASS_ACTION_INPUT = 6,
  MC_SD_USAGE_CLASS_ACTION_RESPONSE = 7,
  MC_SD_USAGE_ERROR_INPUT = 8,
  MC_SD_USAGE_DEFINE_ARG = 9,
  MC_SD_USAGE_UNDEFINE_ARG = 10,
  MC_SD_USAGE_ONLINE_ARG = 11,
  MC_SD_USAGE_OFFLINE_ARG = 12,
  MC_SD_USAGE_RESET_ARG = 13
};
enum {
  MC_VV_USAGE_PATTR_RSRC_CLASS = 0,
  MC_VV_USAGE_PATTR_RESOURCE = 1,
  MC_VV_USAGE_DATTR_RSRC_CLASS = 2,
  MC_VV_USAGE_DATTR_RESOURCE = 3,
  MC_VV_USAGE_RSRC_ACTION_INPUT = 4,
  MC_VV_USAGE_CLASS_ACTION_INPUT = 5,
  MC_VV_USAGE_ERROR_INPUT = 6,
  MC_VV_USAGE_DEFINE_ARG = 7,
  MC_VV_USAGE_UNDEFINE_ARG = 8,
  MC_VV_USAGE_ONLINE_ARG = 9,
  MC_VV_USAGE_OFFLINE_ARG = 10,
  MC_VV_USAGE_RESET_ARG = 11
};

class QZ_RMAC_EXPORT RMACQdefResClassRequestV1 : public RMACRequestRootV1 {
 public:
  // A null class name asks for every class.
  RMACQdefResClassRequestV1(char* className, mc_qdef_opts_t options);
  ~RMACQdefResClassRequestV1() override;
  char* getClassName();
  RMAC_DECLARE_FORMS

 protected:
  mc_qdef_opts_t options;
  char* resourceClassName;
};

// The definition queries with a list of names: class name (required),
// options, a flag or usage, and the names asked for.
#define RMAC_QDEF_CLASS(Name, Third, third)                                                                  \
  class QZ_RMAC_EXPORT Name : public RMACRequestRootV1 {                                                    \
   public:                                                                                                  \
    Name(char* className, mc_qdef_opts_t options, Third third, char** names, uint32_t count);               \
    ~Name() override;                                                                                       \
    char* getClassName();                                                                                   \
    RMAC_DECLARE_FORMS                                                                                      \
                                                                                                            \
   protected:                                                                                               \
    mc_qdef_opts_t options;                                                                                 \
    char* resourceClassName;                                                                                \
    Third third;                                                                                            \
    char** names;                                                                                           \
    uint32_t count;                                                                                         \
  };

RMAC_QDEF_CLASS(RMACQdefPAttrRequestV1, uint32_t, queryClassAttrs)
RMAC_QDEF_CLASS(RMACQdefDAttrRequestV1, uint32_t, queryClassAttrs)
RMAC_QDEF_CLASS(RMACQdefSDRequestV1, mc_sd_usage_t, sdUsage)
RMAC_QDEF_CLASS(RMACQdefVVRequestV1, mc_vv_usage_t, vvUsage)
RMAC_QDEF_CLASS(RMACQdefActionRequestV1, uint32_t, queryClassAction)
#undef RMAC_QDEF_CLASS

class QZ_RMAC_EXPORT RMACEnumerateResourcesRequestV1 : public RMACRequestRootV1 {
 public:
  explicit RMACEnumerateResourcesRequestV1(char* className);
  RMACEnumerateResourcesRequestV1(char* className, char* select);
  ~RMACEnumerateResourcesRequestV1() override;
  char* getClassName();
  char* getSelectString();
  RMAC_DECLARE_FORMS

 protected:
  char* resourceClassName;
  char* selectionString;
};

class QZ_RMAC_EXPORT RMACQueryAttributesRequestV1 : public RMACRequestRootV1 {
 public:
  ~RMACQueryAttributesRequestV1() override;
  char* getClassName();
  char* getSelectString();
  // For a query by handle: copies it out and answers true.
  bool getResourceHandle(qz_resource_handle_t* handle);
  // The number of names; when not 0 also a new array of new copies.
  uint32_t getReturnInformation(char*** names);

 protected:
  RMACQueryAttributesRequestV1(char* className, char** names, uint32_t count);
  RMACQueryAttributesRequestV1(char* className, char* select, char** names, uint32_t count);
  RMACQueryAttributesRequestV1(qz_resource_handle_t handle, char** names, uint32_t count);

  char* resourceClassName;
  char* selectionString;
  qz_resource_handle_t resourceHandle;
  bool handleSpecified;
  char** returnAttributes;
  uint32_t returnAttributeCount;
};

class QZ_RMAC_EXPORT RMACQueryPersistentResAttrsRequestV1 : public RMACQueryAttributesRequestV1 {
 public:
  RMACQueryPersistentResAttrsRequestV1(char* className, char** names, uint32_t count)
      : RMACQueryAttributesRequestV1(className, names, count) {}
  RMACQueryPersistentResAttrsRequestV1(char* className, char* select, char** names, uint32_t count)
      : RMACQueryAttributesRequestV1(className, select, names, count) {}
  RMACQueryPersistentResAttrsRequestV1(qz_resource_handle_t handle, char** names, uint32_t count)
      : RMACQueryAttributesRequestV1(handle, names, count) {}
  bool getPersistentAttributes() override { return true; }
  RMAC_DECLARE_FORMS
};

class QZ_RMAC_EXPORT RMACQueryDynamicResAttrsRequestV1 : public RMACQueryAttributesRequestV1 {
 public:
  RMACQueryDynamicResAttrsRequestV1(char* className, char** names, uint32_t count)
      : RMACQueryAttributesRequestV1(className, names, count) {}
  RMACQueryDynamicResAttrsRequestV1(char* className, char* select, char** names, uint32_t count)
      : RMACQueryAttributesRequestV1(className, select, names, count) {}
  RMACQueryDynamicResAttrsRequestV1(qz_resource_handle_t handle, char** names, uint32_t count)
      : RMACQueryAttributesRequestV1(handle, names, count) {}
  bool getDynamicAttributes() override { return true; }
  RMAC_DECLARE_FORMS
};

class QZ_RMAC_EXPORT RMACQueryPersistentClassAttrsRequestV1 : public RMACQueryAttributesRequestV1 {
 public:
  RMACQueryPersistentClassAttrsRequestV1(char* className, char** names, uint32_t count)
      : RMACQueryAttributesRequestV1(className, names, count) {}
  bool getPersistentAttributes() override { return true; }
  RMAC_DECLARE_FORMS
};

class QZ_RMAC_EXPORT RMACQueryDynamicClassAttrsRequestV1 : public RMACQueryAttributesRequestV1 {
 public:
  RMACQueryDynamicClassAttrsRequestV1(char* className, char** names, uint32_t count)
      : RMACQueryAttributesRequestV1(className, names, count) {}
  bool getDynamicAttributes() override { return true; }
  RMAC_DECLARE_FORMS
};
