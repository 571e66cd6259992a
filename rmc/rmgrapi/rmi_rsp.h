// Response packets and typed values: starting a response, the writers of
// each response layout, values stored through the client value conversion
// library, and the resolution of received command groups and notifications.
#pragma once

#include <stdint.h>

#include "qz_pmsg.h"
#include "rm_api.h"
#include "rmi_pkt.h"

// Starts a response to the command at pCommand of the group at pGroup:
// class 3, the command's code, the group's words A and B, the command's
// index and (when given) the 16-byte target.
int rmi_init_response_pkt(rmi_pkt_buffers_t* pBuf, const unsigned char* pGroup, const unsigned char* pCommand,
                          uint32_t commandIndex, const unsigned char* pTarget, uint32_t fixedSize,
                          uint32_t capacity, rmi_error_context_t* pCtx);

// Attribute id, data type and protocol value at pDest (16 bytes).
int rmi_copy_attr_value_to_pkt(rmi_pkt_buffers_t* pBuf, const rm_attribute_value_t* pValue,
                               unsigned char* pDest, rmi_error_context_t* pCtx);
// A value record at pDest: data type, 0, protocol value.
int rmi_copy_qz_value_to_pkt(rmi_pkt_buffers_t* pBuf, uint32_t dataType, const qz_value_t* pValue,
                             unsigned char* pDest, rmi_error_context_t* pCtx);

int rmi_copy_data_to_simple_rsp_pkt(rmi_pkt_buffers_t* pBuf, const cu_error_t* pError, rmi_error_context_t* pCtx);
int rmi_copy_data_to_simple_class_id_rsp_pkt(rmi_pkt_buffers_t* pBuf, uint16_t classId, const cu_error_t* pError,
                                             rmi_error_context_t* pCtx);
int rmi_copy_data_to_bind_rcp_rsp_pkt(rmi_pkt_buffers_t* pBuf, const qz_resource_handle_t* pHandle,
                                      uint32_t daemonValue, uint16_t classId, uint32_t token,
                                      const cu_error_t* pError, rmi_error_context_t* pCtx);
int rmi_copy_data_to_unbind_rcp_rsp_pkt(rmi_pkt_buffers_t* pBuf, uint32_t token, const cu_error_t* pError,
                                        rmi_error_context_t* pCtx);
int rmi_copy_data_to_enum_rsrc_rsp_pkt(rmi_pkt_buffers_t* pBuf, const qz_resource_handle_t* pHandle,
                                       const cu_error_t* pError, rmi_error_context_t* pCtx);
int rmi_copy_data_to_simple_rsrc_hndl_rsp_pkt(rmi_pkt_buffers_t* pBuf, const qz_resource_handle_t* pHandle,
                                              const cu_error_t* pError, rmi_error_context_t* pCtx);
int rmi_copy_data_to_integrity_ck_rsp_pkt(rmi_pkt_buffers_t* pBuf, uint32_t first, uint32_t second,
                                          const cu_error_t* pError, rmi_error_context_t* pCtx);
int rmi_copy_data_to_attr_value_rsp_pkt(rmi_pkt_buffers_t* pBuf, const rm_attribute_value_t* pValue,
                                        rmi_error_context_t* pCtx);
int rmi_copy_error_to_attr_value_rsp_pkt(rmi_pkt_buffers_t* pBuf, int32_t attributeId, const cu_error_t* pError,
                                         rmi_error_context_t* pCtx);
int rmi_copy_data_to_attr_id_rsp_pkt(rmi_pkt_buffers_t* pBuf, int32_t attributeId, const cu_error_t* pError,
                                     rmi_error_context_t* pCtx);
int rmi_copy_data_to_monitor_rsp_pkt(rmi_pkt_buffers_t* pBuf, const rm_attribute_value_t* pValue,
                                     uint32_t cellOffset, const cu_error_t* pError, rmi_error_context_t* pCtx);
int rmi_copy_error_to_monitor_rsp_pkt(rmi_pkt_buffers_t* pBuf, int32_t attributeId, const cu_error_t* pError,
                                      rmi_error_context_t* pCtx);
int rmi_copy_data_to_action_rsp_pkt(rmi_pkt_buffers_t* pBuf, int32_t actionId, qz_structured_data_t* pOutput,
                                    const cu_error_t* pError, rmi_error_context_t* pCtx);
int rmi_copy_data_to_get_control_log_rsp_pkt(rmi_pkt_buffers_t* pBuf, const rm_control_log_entry_t* pEntry,
                                             rmi_error_context_t* pCtx);
int rmi_copy_data_to_simple_value_rsp_pkt(rmi_pkt_buffers_t* pBuf, uint32_t dataType, const qz_value_t* pValue,
                                          const cu_error_t* pError, rmi_error_context_t* pCtx);

// Checks a received command group of length bytes and replaces its offsets
// (security and locale information, target array, commands) by addresses;
// every offset is resolved only once it and the size it needs lie inside
// the packet. Command addresses must be 8-byte aligned.
int rmi_resolve_command_group(unsigned char* pGroup, uint32_t length, rmi_error_context_t* pCtx);
// The address a resolved group field holds.
unsigned char* rmi_group_field(const unsigned char* pGroup, uint32_t at);
// The command's length inside its group (the header's length, else to the
// end of the group) as found by rmi_resolve_command_group.
uint32_t rmi_group_command_length(const unsigned char* pGroup, uint32_t length, const unsigned char* pCommand);

// Converts in place the value records of one received command of length
// bytes (its code mapped already); the value area anchor stays an offset.
int rmi_resolve_client_command_pkt(unsigned char* pCommand, uint32_t length, rmi_error_context_t* pCtx);
// For 0x1003 and 0x1005: checks the error block the packet names; the
// offset stays an offset, read by rmi_package_client_error.
int rmi_resolve_client_notification_pkt(const unsigned char* pPacket, uint32_t length, rmi_error_context_t* pCtx);
