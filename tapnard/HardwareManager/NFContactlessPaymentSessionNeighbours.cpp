// The daemon's own answers for the payment session's neighbours: the activity reporter and the
// transaction records, each taken as it stands in the tree.
#include "tapnard/HardwareManager/NFContactlessPaymentSessionNeighbours.h"

#include <mutex>

#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"
#include "tapnard/HardwareManager/NFCoreBriselWrapper.h"

namespace tapnard {

namespace {

// The platform's activity manager through the daemon's reporter.
class DaemonActivityReporting final : public NFPaymentActivityReporting {
public:
    bool willStartPaymentActivity() override {
        return NFCoreBriselWrapper::sharedCoreBriselWrapper()->willStartPaymentActivity();
    }
    bool didEndPaymentActivity() override {
        return NFCoreBriselWrapper::sharedCoreBriselWrapper()->didEndPaymentActivity();
    }
};

class DaemonRecords final : public NFContactlessPaymentRecords {
public:
    std::shared_ptr<NFContactlessPaymentEndEvent> endEventWithDictionary(const kestros::plist::Value& d) override {
        return NFContactlessPaymentEndEvent::initWithDictionary(d);
    }
    std::optional<std::string> appletIdentifierOf(const NFContactlessPaymentStartEvent& event) override {
        return event.appletIdentifier();
    }
};

struct Neighbours {
    std::mutex lock;
    std::shared_ptr<NFPaymentActivityReporting> reporting;
    std::shared_ptr<NFContactlessPaymentRecords> records;
};

// Never destroyed: a session may still be ending on the work queue (reporting its activity's
// stop) while the process exits.
Neighbours& neighbours() {
    static auto* shared = new Neighbours();
    return *shared;
}

}  // namespace

std::shared_ptr<NFPaymentActivityReporting> NFPaymentActivityReporting::current() {
    auto& n = neighbours();
    std::lock_guard l(n.lock);
    if (!n.reporting) n.reporting = std::make_shared<DaemonActivityReporting>();
    return n.reporting;
}

void NFPaymentActivityReporting::setCurrent(std::shared_ptr<NFPaymentActivityReporting> reporter) {
    auto& n = neighbours();
    std::lock_guard l(n.lock);
    n.reporting = std::move(reporter);
}

std::shared_ptr<NFContactlessPaymentRecords> NFContactlessPaymentRecords::current() {
    auto& n = neighbours();
    std::lock_guard l(n.lock);
    if (!n.records) n.records = std::make_shared<DaemonRecords>();
    return n.records;
}

void NFContactlessPaymentRecords::setCurrent(std::shared_ptr<NFContactlessPaymentRecords> records) {
    auto& n = neighbours();
    std::lock_guard l(n.lock);
    n.records = std::move(records);
}

}  // namespace tapnard
