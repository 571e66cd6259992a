// Requests that change resources or make them act: define, undefine, class
// and resource actions, online, offline, reset, handle validation, refresh
// and attribute setting. Each keeps own copies of its strings, node lists,
// handles and structured data (one block each, RMACUtilsV1), except the two
// attribute-setting requests, which point to the caller's attribute array.
// The accessors return the request's own storage.
#pragma once

#include "RMACRequestRootV1.h"

typedef int32_t mc_offline_opts_t;
enum { MC_OFFLINE_OPTS_NONE = 0, MC_OFFLINE_OPTS_FAILED = 1 };

class QZ_RMAC_EXPORT RMACDefineResourceRequestV1 : public RMACRequestRootV1 {
 public:
  RMACDefineResourceRequestV1(char* className, mc_attribute_t* attrs, uint32_t count, qz_structured_data_t* options);
  ~RMACDefineResourceRequestV1() override;
  char* getClassName() { return resourceClassName; }
  mc_attribute_t* getAttrs() { return attrs; }
  uint32_t getAttrCount() { return attrCount; }
  qz_structured_data_t* getOptions() { return options; }
  RMAC_DECLARE_FORMS

 protected:
  char* resourceClassName;
  mc_attribute_t* attrs;
  uint32_t attrCount;
  qz_structured_data_t* options;
};

class QZ_RMAC_EXPORT RMACUndefineResourceRequestV1 : public RMACRequestRootV1 {
 public:
  RMACUndefineResourceRequestV1(qz_resource_handle_t* handle, qz_structured_data_t* options);
  ~RMACUndefineResourceRequestV1() override;
  qz_structured_data_t* getOptions() { return options; }
  RMAC_DECLARE_FORMS

 protected:
  qz_resource_handle_t rsrcHndl;
  qz_structured_data_t* options;
};

class QZ_RMAC_EXPORT RMACInvokeClassActionRequestV1 : public RMACRequestRootV1 {
 public:
  RMACInvokeClassActionRequestV1(char* className, char* actionName, char** nodeNames, uint32_t nodeCount,
                                 qz_structured_data_t* input);
  // The input built from inputCount (data type, value) pairs.
  RMACInvokeClassActionRequestV1(char* className, char* actionName, char** nodeNames, uint32_t nodeCount,
                                 uint32_t inputCount, ...);
  ~RMACInvokeClassActionRequestV1() override;
  char* getClassName() { return resourceClassName; }
  char* getActionName() { return actionName; }
  // One block: a pointer slot per node entry, then the names (a null entry
  // stays a null slot).
  char** getNodeNames() { return nodeNames; }
  uint32_t getNodeNameCount() { return nodeNameCount; }
  qz_structured_data_t* getInput() { return input; }
  RMAC_DECLARE_FORMS

 protected:
  void construct(char* className, char* action, char** nodes, uint32_t nodeCount);

  char* resourceClassName;
  char* actionName;
  char** nodeNames;
  uint32_t nodeNameCount;
  qz_structured_data_t* input;
};

class QZ_RMAC_EXPORT RMACInvokeActionRequestV1 : public RMACRequestRootV1 {
 public:
  RMACInvokeActionRequestV1(qz_resource_handle_t handle, char* actionName, qz_structured_data_t* input);
  RMACInvokeActionRequestV1(qz_resource_handle_t handle, char* actionName, uint32_t inputCount, ...);
  ~RMACInvokeActionRequestV1() override;
  qz_resource_handle_t* getResourceHandle() { return &resourceHandle; }
  char* getActionName() { return actionName; }
  qz_structured_data_t* getInput() { return input; }
  RMAC_DECLARE_FORMS

 protected:
  void construct(char* action);

  qz_resource_handle_t resourceHandle;
  char* actionName;
  qz_structured_data_t* input;
};

class QZ_RMAC_EXPORT RMACOnlineRequestV1 : public RMACRequestRootV1 {
 public:
  RMACOnlineRequestV1(qz_resource_handle_t* handle, char** nodeNames, uint32_t nodeCount,
                      qz_structured_data_t* options);
  ~RMACOnlineRequestV1() override;
  qz_structured_data_t* getOptions() { return options; }
  RMAC_DECLARE_FORMS

 protected:
  qz_resource_handle_t rsrcHndl;
  char** nodeNames;
  uint32_t nodeCount;
  qz_structured_data_t* options;
};

class QZ_RMAC_EXPORT RMACOfflineRequestV1 : public RMACRequestRootV1 {
 public:
  RMACOfflineRequestV1(qz_resource_handle_t* handle, mc_offline_opts_t offlineOptions,
                       qz_structured_data_t* options);
  ~RMACOfflineRequestV1() override;
  qz_structured_data_t* getOptions() { return options; }
  RMAC_DECLARE_FORMS

 protected:
  qz_resource_handle_t rsrcHndl;
  mc_offline_opts_t offlineOptions;
  qz_structured_data_t* options;
};

class QZ_RMAC_EXPORT RMACResetRequestV1 : public RMACRequestRootV1 {
 public:
  RMACResetRequestV1(qz_resource_handle_t* handle, qz_structured_data_t* options);
  ~RMACResetRequestV1() override;
  qz_structured_data_t* getOptions() { return options; }
  RMAC_DECLARE_FORMS

 protected:
  qz_resource_handle_t rsrcHndl;
  qz_structured_data_t* options;
};

class QZ_RMAC_EXPORT RMACValidateRHRequestV1 : public RMACRequestRootV1 {
 public:
  RMACValidateRHRequestV1(qz_resource_handle_t* handles, uint32_t count);
  ~RMACValidateRHRequestV1() override;
  RMAC_DECLARE_FORMS

 protected:
  qz_resource_handle_t* rsrcHndl;
  uint32_t rsrcHndlCnt;
};

class QZ_RMAC_EXPORT RMACRefreshRequestV1 : public RMACRequestRootV1 {
 public:
  explicit RMACRefreshRequestV1(char* className);
  ~RMACRefreshRequestV1() override;
  RMAC_DECLARE_FORMS

 protected:
  char* resourceClassName;
};

class QZ_RMAC_EXPORT RMACSetResAttrRequestV1 : public RMACRequestRootV1 {
 public:
  RMACSetResAttrRequestV1(char* className, mc_attribute_t* attrs, uint32_t count);
  RMACSetResAttrRequestV1(char* className, char* select, mc_attribute_t* attrs, uint32_t count);
  RMACSetResAttrRequestV1(qz_resource_handle_t handle, mc_attribute_t* attrs, uint32_t count);
  ~RMACSetResAttrRequestV1() override;
  RMAC_DECLARE_FORMS

 protected:
  char* resourceClassName;
  char* selectionString;
  qz_resource_handle_t resourceHandle;
  bool handleSpecified;
  mc_attribute_t* attributes;
  uint32_t attributeCount;
};

class QZ_RMAC_EXPORT RMACSetClassAttrRequestV1 : public RMACRequestRootV1 {
 public:
  RMACSetClassAttrRequestV1(char* className, mc_attribute_t* attrs, uint32_t count);
  ~RMACSetClassAttrRequestV1() override;
  RMAC_DECLARE_FORMS

 protected:
  char* resourceClassName;
  mc_attribute_t* attributes;
  uint32_t attributeCount;
};
