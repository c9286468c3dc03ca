#pragma once
// The phone services log through the daemon's log server at their loggers' levels (20, 40, 80).
// Tests that read the log turn every level on and collect what the server's writers get.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogMessage.h"
#include "kestros/fku/LogWriter.h"

class PhoneServicesLogCapture : public fku::LogWriter {
public:
    void writeMessage(const fku::LogMessage& message) override {
        std::lock_guard l(m_);
        lines_.push_back(message.text);
    }
    bool contains(std::string_view text) const { return count(text) > 0; }
    size_t count(std::string_view text) const {
        std::lock_guard l(m_);
        return size_t(std::count_if(lines_.begin(), lines_.end(),
                                    [&](const std::string& s) { return s.find(text) != std::string::npos; }));
    }
    std::vector<std::string> lines() const {
        std::lock_guard l(m_);
        return lines_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// Call after the fixture's SetUp and drain once: the server applies its saved configuration on
// its own queue first.
inline std::shared_ptr<PhoneServicesLogCapture> capturePhoneServicesLog() {
    auto capture = std::make_shared<PhoneServicesLogCapture>();
    FNKLogServer::instance()->setDefaultLevel(fku::level::kTrace);
    FNKLogServer::instance()->addWriter(capture);
    return capture;
}

// The environment the phone's fixtures start from: a phone whose entitlements are allowed, no
// client to tell and no account-status server; each test sets what it looks at over it.
inline PhoneServicesEnvironment& answerAsPhone(uint32_t supportedEntitlements) {
    auto& env = phoneServicesEnvironment();
    env.sendClientEvent = [](int32_t, const kestros::plist::Value&) {};
    env.deviceAnswer = [](const std::string&) -> std::optional<std::string> { return std::string("Phone"); };
    env.entitlementStatus = [](int32_t) { return int32_t(3); };
    env.supportedEntitlements = [supportedEntitlements] { return supportedEntitlements; };
    env.requestAccountStatus = [](const std::string&, const std::string&, uint32_t) {};
    return env;
}
