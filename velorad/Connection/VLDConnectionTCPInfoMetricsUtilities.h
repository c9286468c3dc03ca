#pragma once

// Making TCP metrics records from the kernel's TCP information record, and moving them to and
// from the peer messages that carry the paired phone's statistics: one message per interface, or
// the single-interface fields of the metrics response that older phones use.

#include <optional>
#include <string>

#include "kestros/net/TcpInfo.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetrics.h"

class _VLDPBProxyTCPInfoMetrics;
class _VLDPBProxyGetMetricsResponse;

// Every argument is required; a missing one is a programming error.
VLDConnectionTCPInfoMetricsPtr VLDConnectionTCPInfoMetricsCreate(const std::optional<std::string>& interfaceName,
                                                                 const kestros::net::TcpInfo* tcpInfo);
// The present fields of the message; absent ones stay none.
VLDConnectionTCPInfoMetricsPtr VLDConnectionTCPInfoMetricsCreateWithProtocolBufferProxy(
    const _VLDPBProxyTCPInfoMetrics* protocolBufferProxy);
// The older single-interface fields of the response as a record named "default"; none when the
// response carries none of them.
VLDConnectionTCPInfoMetricsPtr VLDConnectionTCPInfoMetricsCreateWithLegacyProtocolBufferProxy(
    const _VLDPBProxyGetMetricsResponse* legacyProtocolBufferProxy);
// A message with the record's name and every value the record has.
std::shared_ptr<_VLDPBProxyTCPInfoMetrics> VLDConnectionTCPInfoMetricsCreateProtocolBufferProxy(
    const VLDConnectionTCPInfoMetrics* tcpInfoMetrics);
// Sets the response's single-interface fields from the record's values; fields the record has
// no value for are left as they were, and the name is not carried.
void VLDConnectionTCPInfoMetricsConfigureLegacyProtocolBufferProxy(const VLDConnectionTCPInfoMetrics* tcpInfoMetrics,
                                                                   _VLDPBProxyGetMetricsResponse* legacyProtocolBufferProxy);
