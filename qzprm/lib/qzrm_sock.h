// Sockets and address functions of reliable messaging. A failing call
// stores errno in PrmErrno, writes a level-1 debug line and returns -1
// (OpenUdpSocket: -9 when no socket could be created).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "qzrm_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

QZ_PRM_EXPORT int OpenUdpSocket(in_port_t port, int family, int noBind);
QZ_PRM_EXPORT int OpenICMPSocket(int unused);
QZ_PRM_EXPORT int OpenUnixSocket(const char* path);
// 0, or -1 with ENAMETOOLONG when the path does not fit sun_path.
QZ_PRM_EXPORT int CreateSockaddr_un(const char* path, struct sockaddr_un* pAddr, socklen_t* pLen);
QZ_PRM_EXPORT int CloseSocket(int sock);
QZ_PRM_EXPORT int ServiceToPort(const char* service, const char* proto, in_port_t* pPort);
QZ_PRM_EXPORT int ProtoToNbr(const char* proto, int* pNbr);
QZ_PRM_EXPORT int HostToInaddr(const char* host, struct in_addr* pAddr);
QZ_PRM_EXPORT int IpaddrToInaddr(const char* text, struct in_addr* pAddr);
QZ_PRM_EXPORT int InaddrToIpaddr(struct in_addr addr, char** pText);
QZ_PRM_EXPORT int SetSrcRt(int sock, const void* options, int length);
QZ_PRM_EXPORT int NbioSocket(int sock);
QZ_PRM_EXPORT int BioSocket(int sock);

#ifdef __cplusplus
}
#endif
