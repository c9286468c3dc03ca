#pragma once
// Shared by the entitlement tests: every line of the daemon's loggers at every level.
#include <mutex>
#include <string>
#include <vector>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/LogWriter.h"

namespace entitlements::testing {

class CapturingWriter : public fku::LogWriter {
public:
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    void writeMessage(const fku::LogMessage& m) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(m.domain + ": " + m.text);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Installs the writer and opens the entitlement loggers down to level 10.
inline std::shared_ptr<CapturingWriter> captureEntitlementLogs() {
    auto writer = std::make_shared<CapturingWriter>();
    FNKLogServer::instance()->addWriter(writer);
    for (const char* tag : {"ent.mod", "ent.mod.1", "ent.mod.2", "dvent.mod", "ent.dri", "ent.dri.1", "dvent.dri",
                            "ent.ctr", "dvent.ctr", "HttpCommandDriver.1", "ent.crypto",
                            "CarrierEntitlementsController:scheduleNextUpdate",
                            "CarrierEntitlementsController:checkPersistence_sync"})
        makeStaticLogger(std::string(tag)).setLevel(fku::level::kTrace);
    return writer;
}

}  // namespace entitlements::testing
