/*
 * Watches the default network path and remembers whether it runs over Wi-Fi, firing
 * dataWifiAvailable when that answer flips. A path callback only hops to the monitor's serial
 * queue, where the current path is read again and compared with the last answer. Queries go
 * through the same queue, so they see the answer between updates, not in the middle of one. The
 * shared instance is built on first use under a mutex and begins observing asynchronously.
 */
#include "QRM/Modules/Data/DataWifiMonitor.h"

#include <mutex>

#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/base/Singleton.h"
#include "kestros/net/PathEvaluator.h"

namespace {

using kestros::net::InterfaceType;
using kestros::net::PathEvaluator;
using kestros::net::PathParameters;

std::mutex gInstanceMutex;
// Leaked: path callbacks may arrive on the stack's queue while the process exits.
std::shared_ptr<DataWifiMonitor>* gInstance = new std::shared_ptr<DataWifiMonitor>();

}  // namespace

NetPathObserver::NetPathObserver(std::weak_ptr<DataNetworkMonitor> monitor, fku::StaticLogger logger)
    : monitor_(std::move(monitor)), logger_(std::move(logger)) {
    logger_.log(fku::level::kDebug, "NetPathObserver created");
}

NetPathObserver::~NetPathObserver() {
    // Stop hearing paths before the evaluator goes.
    if (evaluator_) evaluator_->cancel();
}

void NetPathObserver::doStartObserving() {
    evaluator_ = PathEvaluator::create(PathParameters{});
    if (!evaluator_) {
        logger_.log(fku::level::kInfo, "[NWPathEvaluator initWithEndpoint] failed");
        return;
    }
    // The callback captures a weak monitor and a copy of the logger instead of this, so it does
    // not depend on the observer's lifetime and closes no ownership cycle from monitor through
    // observer and evaluator back to the monitor.
    std::weak_ptr<DataNetworkMonitor> weak = monitor_;
    fku::StaticLogger log = logger_;
    evaluator_->observe([weak, log](const kestros::net::Path& path) {
        log.logf(fku::level::kDebug, "Path: %s\n", path.description().c_str());
        auto monitor = weak.lock();
        if (!monitor) return;
        monitor->queue()->async([monitor] { monitor->handlePathChange(); });
    });
}

std::string NetPathObserver::getInterfaceName() const { return evaluator_ ? evaluator_->path().interfaceName : ""; }

void NetPathObserver::doUpdateWifiAvailability() {
    if (!evaluator_) return;
    kestros::net::Path path = evaluator_->path();
    // Whether the default path uses a Wi-Fi interface, whatever its traffic state.
    bool wifi = path.interfaceType == InterfaceType::kWifi;
    // The stored answer starts as false, so a first path over cellular fires nothing and a first
    // Wi-Fi path fires true. A move from one Wi-Fi interface to another fires nothing either,
    // since only the boolean is compared.
    if (wifi == wifiAvailable_) return;
    wifiAvailable_ = wifi;
    event::data::dataWifiAvailable.fire(wifi, InterfaceNameList{{path.interfaceName}});
}

std::shared_ptr<DataNetworkMonitor> DataNetworkMonitor::create() {
    return std::shared_ptr<DataNetworkMonitor>(new DataNetworkMonitor());
}

DataNetworkMonitor::DataNetworkMonitor()
    : DataNetworkMonitorInterface("DataNetworkMonitor"),
      logger_(makeStaticLogger("DATA.wifi")),
      queue_(kestros::dispatch::Queue::createSerial("DataNetworkMonitor")) {}

DataNetworkMonitor::~DataNetworkMonitor() = default;

void DataNetworkMonitor::start() {
    auto self = shared_from_this();
    // The observer is created on the queue because the queries and path updates read observer_
    // there. A query that gets in before this block answers false or an empty name.
    queue_->async([self] {
        self->observer_ = std::make_unique<NetPathObserver>(self->weak_from_this(), self->logger_);
        self->observer_->doStartObserving();
    });
}

void DataNetworkMonitor::handlePathChange() {
    if (observer_) observer_->doUpdateWifiAvailability();
}

bool DataNetworkMonitor::isWifiAvailable() {
    return queue_->syncValue([this] { return observer_ && observer_->isWifiAvailable(); });
}

std::string DataNetworkMonitor::getInterfaceName() {
    return queue_->syncValue([this] { return observer_ ? observer_->getInterfaceName() : std::string(); });
}

void DataWifiMonitor::create(std::shared_ptr<DataWifiMonitor>& out) {
    out = std::shared_ptr<DataWifiMonitor>(new DataWifiMonitor());
    auto monitor = DataNetworkMonitor::create();
    out->monitor_ = monitor;
    monitor->start();
}

std::shared_ptr<DataWifiMonitor> DataWifiMonitor::instance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gInstanceMutex);
            gInstance->reset();
        });
    });
    std::lock_guard lock(gInstanceMutex);
    if (!*gInstance) create(*gInstance);
    return *gInstance;
}
