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

std::mutex gLock;
std::shared_ptr<NFPaymentActivityReporting> gReporting;
std::shared_ptr<NFContactlessPaymentRecords> gRecords;

}  // namespace

std::shared_ptr<NFPaymentActivityReporting> NFPaymentActivityReporting::current() {
    std::lock_guard l(gLock);
    if (!gReporting) gReporting = std::make_shared<DaemonActivityReporting>();
    return gReporting;
}

void NFPaymentActivityReporting::setCurrent(std::shared_ptr<NFPaymentActivityReporting> reporter) {
    std::lock_guard l(gLock);
    gReporting = std::move(reporter);
}

std::shared_ptr<NFContactlessPaymentRecords> NFContactlessPaymentRecords::current() {
    std::lock_guard l(gLock);
    if (!gRecords) gRecords = std::make_shared<DaemonRecords>();
    return gRecords;
}

void NFContactlessPaymentRecords::setCurrent(std::shared_ptr<NFContactlessPaymentRecords> records) {
    std::lock_guard l(gLock);
    gRecords = std::move(records);
}

}  // namespace tapnard
