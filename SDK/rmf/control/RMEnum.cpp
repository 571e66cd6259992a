// Enumeration of a class's resources (all, or by a client's selection, in
// portions of the enumeration threshold), validation of handles, and the
// checks of names and define parameters.
#include <cctype>
#include <vector>

#include "control/RMClasses.h"
#include "errors/RMErrors.h"
#include "trace/RMFTrace.h"
#include "control/RMRccp.h"
#include "control/RMRcp.h"
#include "control/RMRcpTable.h"
#include "registry/RMTable.h"
#include "registry/RMTree.h"
#include "trace/RMTrace.h"
#include "registry/RMUtilsTable.h"
#include "update/RMVerUpd.h"
#include "qz_cu_rsrc.h"
#include "control/RMOpHelpers.h"

namespace RMF_NS {

namespace {

using rmop::commonError;
using rmop::Selection;
using rmop::namedError;
using rmop::traceSwallowed;

// Answers the "ResourceHandle" of every row of t, sending a portion each
// threshold handles.
void answerRows(kelvo_rmf::RMBaseTable* t, int32_t rows, RMEnumResourcesResponse* pResponse, uint32_t threshold) {
  uint32_t sent = 0;
  for (int32_t i = 0; i < rows; ++i) {
    qz_value_t v{};
    t->getFieldsByIndexV(i, 1u, "ResourceHandle", &v);
    if (v.ptr_rsrc_handle == nullptr) continue;
    try {
      pResponse->enumResourcesResponse(v.ptr_rsrc_handle);
    } catch (...) {
      free(v.ptr_rsrc_handle);
      throw;
    }
    free(v.ptr_rsrc_handle);
    ++sent;
#if RMF_VERSION >= 2
    if (sent == threshold) {
      pResponse->sendResponse();
      sent = 0;
    }
#else
    (void)threshold;
#endif
  }
}

void completeWithError(RMEnumResourcesResponse* pResponse, const char* routine) {
  cu_error_t* err = errorOfCaught(std::current_exception());
  try {
    pResponse->responseCompleteError(err);
  } catch (...) {
    traceSwallowed(routine, __LINE__, errorOfCaught(std::current_exception()));
  }
  cu_rel_error_1(err);
}

}  // namespace

void RMRccp::enumerateResources(RMEnumResourcesResponse* pResponse) {
  try {
    RMVerUpdRdLock dataLock(pItsData->pItsVerUpd);
    RMVerUpdRdLockForVU protocolLock(pItsData->pItsVerUpd);
    kelvo_rmf::RMBaseTable* table = getResourceTable();
    if (table != nullptr) {
      kelvo_rmf::RMTableMetadata* meta = table->getMetadata(0);
      try {
        answerRows(table, meta != nullptr ? meta->number_of_rows : 0, pResponse, pItsData->itsEnumThreshold);
      } catch (...) {
        table->freeMetadata(meta);
        throw;
      }
      table->freeMetadata(meta);
    }
  } catch (...) {
    completeWithError(pResponse, "RMRccp::enumerateResources");
    return;
  }
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed("RMRccp::enumerateResources", __LINE__, errorOfCaught(std::current_exception()));
  }
}

void RMRccp::enumerateSelectResources(RMEnumResourcesResponse* pResponse, char* pSelectString) {
  try {
    RMVerUpdRdLock dataLock(pItsData->pItsVerUpd);
    RMVerUpdRdLockForVU protocolLock(pItsData->pItsVerUpd);
    kelvo_rmf::RMBaseTable* table = getResourceTable();
    if (table != nullptr) {
      const char* columns[] = {"ResourceHandle"};
      Selection s;
      // The client's text reaches the registry as it is: never a parameter format.
      s.table = table->selectAsGiven(columns, 1, pSelectString);
      s.meta = s.table->getMetadata(0);
      answerRows(s.table, s.meta != nullptr ? s.meta->number_of_rows : 0, pResponse, pItsData->itsEnumThreshold);
    }
  } catch (...) {
    completeWithError(pResponse, "RMRccp::enumerateSelectResources");
    return;
  }
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed("RMRccp::enumerateSelectResources", __LINE__, errorOfCaught(std::current_exception()));
  }
}

void RMRccp::validateResourceHandles(RMValidateResourceHandlesResponse* pResponse, qz_resource_handle_t* pHandles,
                                     unsigned int count) {
  try {
    RMVerUpdRdLock dataLock(pItsData->pItsVerUpd);
    RMVerUpdRdLockForVU protocolLock(pItsData->pItsVerUpd);
    kelvo_rmf::RMBaseTable* table = getResourceTable();
    for (unsigned int i = 0; i < count; ++i) {
      cu_error_t* err = nullptr;
      if (table != nullptr) {
        try {
          qz_value_t key;
          key.ptr_rsrc_handle = &pHandles[i];
          const char* name = "ResourceHandle";
          qz_value_t v{};
          qz_value_t* pv = &v;
          table->getFieldsByKey(key, &name, &pv, 1);
          if (v.ptr_rsrc_handle == nullptr) err = commonError(RM_E_INVALID_HANDLE);
          free(v.ptr_rsrc_handle);
        } catch (...) {
          err = commonError(RM_E_INVALID_HANDLE);
        }
      } else if (findRcpByHandle(&pHandles[i]) == nullptr) {
        err = commonError(RM_E_INVALID_HANDLE);
      }
      try {
        pResponse->validateResourceHandlesResponse(&pHandles[i], err);
      } catch (...) {
        cu_rel_error_1(err);
        throw;
      }
      cu_rel_error_1(err);
    }
  } catch (...) {
    traceSwallowed("RMRccp::validateResourceHandles", __LINE__, errorOfCaught(std::current_exception()));
  }
  try {
    pResponse->responseComplete();
  } catch (...) {
    traceSwallowed("RMRccp::validateResourceHandles", __LINE__, errorOfCaught(std::current_exception()));
  }
}

void RMRccp::validateName(RMClassDef* pClassDef, char* pName, unsigned int resourceType, uint64_t nodeId,
                          const qz_resource_handle_t* pAggregate, cu_error_t** ppError) {
  *ppError = nullptr;
  const RMClassDef* def = pClassDef != nullptr ? pClassDef : pItsData->pItsClassDef;
  if (def == nullptr) {
    *ppError = commonError(RM_E_DEFINE_NOT_SUPPORTED);
    return;
  }
  const bool own = def == pItsData->pItsClassDef;
  const int nameId = own ? pItsData->itsNameId
                         : (kelvo_rmf::RMlookupPersAttrId(def->pPersResAttrs, def->persResAttrCount, "Name") == 0xFFFF
                                ? -1
                                : 0);
  if (nameId == -1) return;
  const char* name = pName != nullptr ? pName : "";
  if ((def->properties & kelvo_rmf::RMCLASS_PLAIN_NAME) != 0) {
    bool blank = true, quote = false;
    for (const char* p = name; *p != '\0'; ++p) {
      if (!isspace(static_cast<unsigned char>(*p))) blank = false;
      if (*p == '"' || *p == '\'') quote = true;
    }
    if (blank || quote) {
      *ppError = namedError(RMF_ERR_NAME_INVALID, name);
      return;
    }
  }
  if ((def->properties & kelvo_rmf::RMCLASS_UNIQUE_NAME) == 0) return;
  kelvo_rmf::RMBaseTable* table = getResourceTable();
  if (table == nullptr) return;
  const int aggregateId =
      own ? pItsData->itsAggregateId
          : (kelvo_rmf::RMlookupPersAttrId(def->pPersResAttrs, def->persResAttrCount, "AggregateResource") == 0xFFFF
                 ? -1
                 : 0);
  try {
    const char* columns[] = {"ResourceHandle"};
    Selection s;
    if (resourceType != 0) {
      if (aggregateId != -1 && pAggregate != nullptr)
        s.table = table->select(columns, 1, "(Name == $S) && (AggregateResource != $RH)", name, pAggregate);
      else
        s.table = table->select(columns, 1, "Name == $S", name);
      s.meta = s.table->getMetadata(0);
      if (s.meta != nullptr && s.meta->number_of_rows > 0) *ppError = namedError(RMF_ERR_NAME_NOT_UNIQUE, name);
    } else {
      s.table = table->select(columns, 1, "Name == $S", name);
      s.meta = s.table->getMetadata(0);
      const int32_t rows = s.meta != nullptr ? s.meta->number_of_rows : 0;
      for (int32_t i = 0; i < rows && *ppError == nullptr; ++i) {
        qz_value_t v{};
        s.table->getFieldByIndex(i, "ResourceHandle", &v);
        if (v.ptr_rsrc_handle == nullptr) continue;
        ct_resource_handle_t h;
        memcpy(&h, v.ptr_rsrc_handle, sizeof h);
        free(v.ptr_rsrc_handle);
        if (cu_rsrc_is_fixed_1(h) == 0 || cu_get_resource_node_id_1(h) == nodeId)
          *ppError = namedError(RMF_ERR_NAME_NOT_UNIQUE, name);
      }
    }
  } catch (...) {
    cu_rel_error_1(*ppError);
    *ppError = errorOfCaught(std::current_exception());
  }
}

void RMRccp::validateDefineParmsCommon(RMClassDef* pClassDef, qz_structured_data_t*, rm_attribute_value_t* pValues,
                                       unsigned int count, cu_error_t** ppError) {
  const RMClassDef* def = pClassDef != nullptr ? pClassDef : pItsData->pItsClassDef;
  if (def == nullptr) {
    *ppError = commonError(RM_E_DEFINE_NOT_SUPPORTED);
    return;
  }
  const uint32_t n = def->persResAttrCount;
  auto bit = [](const uint8_t* list, uint32_t id) { return list != nullptr && ((list[id / 8] >> (id % 8)) & 1) != 0; };
  std::vector<uint8_t> seen(n / 8 + 1, 0);
  for (unsigned int k = 0; k < count; ++k) {
    const uint32_t id = uint32_t(pValues[k].rm_attribute_id);
    if (id >= n) {
      *ppError = commonError(RM_E_INVALID_ATTR_ID);
      return;
    }
    if (bit(seen.data(), id)) {
      *ppError = namedError(RMF_ERR_ATTR_REPEATED, def->pPersResAttrs[id].pName);
      return;
    }
    seen[id / 8] |= uint8_t(1u << (id % 8));
    if (pValues[k].rm_data_type != def->pPersResAttrs[id].dataType) {
      *ppError = commonError(RM_E_DATA_TYPE);
      return;
    }
    if (bit(def->pInvAttrList, id)) {
      *ppError = commonError(RM_E_INVALID_ATTR_ID);
      return;
    }
  }
  for (uint32_t id = 0; id < n; ++id) {
    if (bit(def->pReqdAttrList, id) && !bit(seen.data(), id)) {
      *ppError = namedError(RMF_ERR_ATTR_REQUIRED, def->pPersResAttrs[id].pName);
      return;
    }
  }
}

}  // namespace RMF_NS
