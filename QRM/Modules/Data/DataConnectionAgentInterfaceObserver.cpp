#include "QRM/Modules/Data/DataConnectionAgentInterfaceObserver.h"

#include "QRM/Source/Common/QRMLogModule.h"

using kestros::net::Path;
using kestros::net::PathEvaluator;
using kestros::net::PathParameters;

namespace {
constexpr const char* kUpdateOp = ":-[DataConnectionAgentInterfaceObserver doUpdateInterface:]";
constexpr const char* kObserveOp = ":-[DataConnectionAgentInterfaceObserver observeValueForKeyPath:ofObject:change:context:]";
}  // namespace

std::shared_ptr<DataConnectionAgentInterfaceObserver> DataConnectionAgentInterfaceObserver::create(
    std::weak_ptr<DataConnectionAgentInterfaceAvailabilityObserver> observer, std::string domain, std::string agentType,
    std::string logName, std::string uuid) {
    std::shared_ptr<DataConnectionAgentInterfaceObserver> o(new DataConnectionAgentInterfaceObserver());
    o->observer_ = std::move(observer);
    o->domain_ = std::move(domain);
    o->agentType_ = std::move(agentType);
    o->logName_ = std::move(logName);
    o->uuid_ = std::move(uuid);
    return o;
}

DataConnectionAgentInterfaceObserver::~DataConnectionAgentInterfaceObserver() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stop_locked();
}

void DataConnectionAgentInterfaceObserver::stop_locked() {
    // Stop observing before the evaluators go.
    if (pathEvaluator_) pathEvaluator_->cancel();
    if (agentEvaluator_) agentEvaluator_->cancel();
    pathEvaluator_.reset();
    agentEvaluator_.reset();
}

bool DataConnectionAgentInterfaceObserver::isAvailable() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return pathAvailable_ && agentAvailable_;
}

void DataConnectionAgentInterfaceObserver::doUpdateInterface(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    fku::StaticLogger log = makeStaticLogger(logName_ + kUpdateOp);
    pathAvailable_ = false;
    agentAvailable_ = false;
    stop_locked();
    log.logf(fku::level::kInfo, "NWAgent %s DataConnectionAgentInterfaceObserver path domain = %s, type = %s: updating interface to %s",
             uuid_.c_str(), domain_.c_str(), agentType_.c_str(), name.c_str());
    std::weak_ptr<DataConnectionAgentInterfaceObserver> weak = weak_from_this();
    pathEvaluator_ = PathEvaluator::create(PathParameters{name, std::nullopt, std::nullopt});
    PathParameters agentParameters{name, std::nullopt, std::nullopt};
    if (domain_.empty() || agentType_.empty()) {
        log.logf(fku::level::kInfo, "NWAgent %s DataConnectionAgentInterfaceObserver domain or type empty", uuid_.c_str());
    } else {
        log.logf(fku::level::kInfo, "NWAgent %s DataConnectionAgentInterfaceObserver agent domain = %s, type = %s: updating interface to %s",
                 uuid_.c_str(), domain_.c_str(), agentType_.c_str(), name.c_str());
        agentParameters.requiredAgentDomain = domain_;
        agentParameters.requiredAgentType = agentType_;
    }
    agentEvaluator_ = PathEvaluator::create(std::move(agentParameters));
    // Each delivers its current path at once, before this returns.
    auto path = pathEvaluator_;
    auto agent = agentEvaluator_;
    path->observe([weak](const Path& p) {
        if (auto self = weak.lock()) self->observe(true, p);
    });
    agent->observe([weak](const Path& p) {
        if (auto self = weak.lock()) self->observe(false, p);
    });
}

void DataConnectionAgentInterfaceObserver::observe(bool plainPath, const Path& path) {
    bool verdict = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        fku::StaticLogger log = makeStaticLogger(logName_ + kObserveOp);
        if (plainPath) {
            if (pathEvaluator_) {
                pathAvailable_ = path.satisfied();
                log.logf(fku::level::kInfo,
                         "NWAgent %s Observe: DataConnectionAgentInterfaceObserver agent domain = %s, type = %s: check agent = %d, "
                         "check satisfied path = %d, status = %d",
                         uuid_.c_str(), domain_.c_str(), agentType_.c_str(), agentAvailable_, pathAvailable_, path.status);
            }
        } else if (agentEvaluator_) {
            if (agentType_.empty()) {
                log.logf(fku::level::kInfo, "NWAgent %s Observe: DataConnectionAgentInterfaceObserver agentType is empty",
                         uuid_.c_str());
            } else {
                agentAvailable_ = path.usesAgent(domain_, agentType_);
                log.logf(fku::level::kInfo,
                         "NWAgent %s Observe: DataConnectionAgentInterfaceObserver agent domain = %s, type = %s: check agent = %d, "
                         "check satisfied path = %d",
                         uuid_.c_str(), domain_.c_str(), agentType_.c_str(), agentAvailable_, pathAvailable_);
            }
        }
        verdict = pathAvailable_ && agentAvailable_;
    }
    if (auto observer = observer_.lock()) observer->interfaceAvailabilityChanged(verdict);
}
