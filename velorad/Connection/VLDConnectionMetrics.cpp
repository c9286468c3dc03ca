#include "velorad/Connection/VLDConnectionMetrics.h"

#include "velorad/Connection/VLDConnectionTCPInfoMetricsUtilities.h"

void VLDConnectionMetrics::setConnectionMetricsFromStream(const kestros::net::StreamTcpStatistics& stream) {
    if (stream.tcpInfoByInterfaceName.empty()) {
        setTCPInfoMetricsByInterfaceName(std::nullopt);
    } else {
        VLDTCPInfoMetricsByInterfaceName byInterface;
        for (const auto& [name, info] : stream.tcpInfoByInterfaceName)
            byInterface.emplace(name, VLDConnectionTCPInfoMetricsCreate(name, &info));
        setTCPInfoMetricsByInterfaceName(byInterface);
    }
    if (stream.multipath) {
        setSubflowCount(stream.multipath->subflowCount);
        setConnectedSubflowCount(stream.multipath->connectedSubflowCount);
        setPrimarySubflowInterfaceName(stream.multipath->primarySubflowInterfaceName);
        setSubflowSwitchCounts(stream.multipath->subflowSwitchCounts);
    } else {
        setSubflowCount(std::nullopt);
        setConnectedSubflowCount(std::nullopt);
        setPrimarySubflowInterfaceName(std::nullopt);
        setSubflowSwitchCounts(std::nullopt);
    }
}
