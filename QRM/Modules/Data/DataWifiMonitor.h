#pragma once
// Whether the device's default path runs over Wi-Fi, and over which interface. One process-wide
// monitor watches the default path; "dataWifiAvailable" fires when the Wi-Fi answer changes.
// The queries wait for the monitor's queue: call them from other queues only.
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/StaticLogger.h"

namespace kestros::net {
class PathEvaluator;
}

class DataNetworkMonitorInterface {
public:
    explicit DataNetworkMonitorInterface(std::string name) : name_(std::move(name)) {}
    virtual void start() = 0;
    virtual bool isWifiAvailable() = 0;
    virtual std::string getInterfaceName() = 0;
    virtual ~DataNetworkMonitorInterface() = default;
    const std::string& name() const { return name_; }

private:
    const std::string name_;
};

class DataNetworkMonitor;

// Holds the default-path evaluator and turns its paths into the Wi-Fi answer.
class NetPathObserver {
public:
    NetPathObserver(std::weak_ptr<DataNetworkMonitor> monitor, fku::StaticLogger logger);
    ~NetPathObserver();
    void doStartObserving();
    bool isWifiAvailable() const { return wifiAvailable_; }
    std::string getInterfaceName() const;
    // On the monitor's queue.
    void doUpdateWifiAvailability();

private:
    std::weak_ptr<DataNetworkMonitor> monitor_;
    fku::StaticLogger logger_;
    bool wifiAvailable_ = false;
    std::shared_ptr<kestros::net::PathEvaluator> evaluator_;
};

class DataNetworkMonitor final : public DataNetworkMonitorInterface,
                                 public std::enable_shared_from_this<DataNetworkMonitor> {
public:
    static std::shared_ptr<DataNetworkMonitor> create();
    ~DataNetworkMonitor() override;
    void start() override;
    bool isWifiAvailable() override;
    std::string getInterfaceName() override;
    // On the queue: a new default path arrived.
    void handlePathChange();
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    const fku::StaticLogger& logger() const { return logger_; }

private:
    DataNetworkMonitor();
    fku::StaticLogger logger_;
    kestros::dispatch::QueuePtr queue_;
    std::unique_ptr<NetPathObserver> observer_;
};

class DataWifiMonitor {
public:
    // Made and started on first use.
    static std::shared_ptr<DataWifiMonitor> instance();
    static void create(std::shared_ptr<DataWifiMonitor>& out);
    bool isWifiAvailable() { return monitor_->isWifiAvailable(); }
    std::string getInterfaceName() { return monitor_->getInterfaceName(); }

private:
    std::shared_ptr<DataNetworkMonitorInterface> monitor_;
};
