// The daemon's own answers for the payment session's neighbours: the activity reporter and the
// transaction records, each taken as it stands in the tree.
#include "tapnard/HardwareManager/NFContactlessPaymentSessionNeighbours.h"

#include <mutex>

#include "tapnard/QPC/Objects/NFContactlessPaymentEndEvent.h"
#include "tapnard/QPC/Objects/NFContactlessPaymentStartEvent.h"
#if __has_include("tapnard/HardwareManager/NFCoreBriselWrapper.h")
#include "tapnard/HardwareManager/NFCoreBriselWrapper.h"
#endif

namespace tapnard {

namespace {

// The platform's activity manager through the daemon's reporter, once that is in the tree.
class DaemonActivityReporting final : public NFPaymentActivityReporting {
public:
    bool willStartPaymentActivity() override {
#if __has_include("tapnard/HardwareManager/NFCoreBriselWrapper.h")
        return NFCoreBriselWrapper::sharedCoreBriselWrapper()->willStartPaymentActivity();
#else
        return true;
#endif
    }
    bool didEndPaymentActivity() override {
#if __has_include("tapnard/HardwareManager/NFCoreBriselWrapper.h")
        return NFCoreBriselWrapper::sharedCoreBriselWrapper()->didEndPaymentActivity();
#else
        return true;
#endif
    }
};

// The records' own dictionary form and applet identifier, once they carry them.
template <class E>
std::shared_ptr<E> endEventFrom(const kestros::plist::Value& d) {
    if constexpr (requires { E::initWithDictionary(d); })
        return E::initWithDictionary(d);
    else
        return std::make_shared<E>();
}

template <class S>
std::optional<std::string> appletIdentifierFrom(const S& event) {
    if constexpr (requires { event.appletIdentifier(); })
        return event.appletIdentifier();
    else
        return std::nullopt;
}

class DaemonRecords final : public NFContactlessPaymentRecords {
public:
    std::shared_ptr<NFContactlessPaymentEndEvent> endEventWithDictionary(const kestros::plist::Value& d) override {
        return endEventFrom<NFContactlessPaymentEndEvent>(d);
    }
    std::optional<std::string> appletIdentifierOf(const NFContactlessPaymentStartEvent& event) override {
        return appletIdentifierFrom(event);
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
