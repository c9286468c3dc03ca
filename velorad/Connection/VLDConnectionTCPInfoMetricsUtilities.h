#pragma once

// Making TCP metrics records from the kernel's TCP information record.

#include <optional>
#include <string>

#include "kestros/net/TcpInfo.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetrics.h"

// Both arguments are required; a missing one is a programming error.
VLDConnectionTCPInfoMetricsPtr VLDConnectionTCPInfoMetricsCreate(const std::optional<std::string>& interfaceName,
                                                                 const kestros::net::TcpInfo* tcpInfo);
