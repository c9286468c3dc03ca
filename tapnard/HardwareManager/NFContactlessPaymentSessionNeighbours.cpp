// The daemon's own answers for the payment session's neighbours. The activity reporter and the
// records' dictionary forms join here.
#include "tapnard/HardwareManager/NFContactlessPaymentSessionNeighbours.h"

#include <mutex>

#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"

namespace tapnard {

namespace {

class DaemonActivityReporting final : public NFPaymentActivityReporting {
public:
    bool willStartPaymentActivity() override { return true; }
    bool didEndPaymentActivity() override { return true; }
};

class DaemonRecords final : public NFContactlessPaymentRecords {
public:
    std::shared_ptr<NFContactlessPaymentEndEvent> endEventWithDictionary(const kestros::plist::Value&) override {
        return std::make_shared<NFContactlessPaymentEndEvent>();
    }
    std::optional<std::string> appletIdentifierOf(const NFContactlessPaymentStartEvent&) override {
        return std::nullopt;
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
