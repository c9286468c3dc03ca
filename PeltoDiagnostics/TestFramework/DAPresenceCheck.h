#pragma once

// The base of the tests that answer whether one hardware component is there and working. Run as
// a test, it reads the component's "type" and "identifier" from the predicates, runs
// checkPresence() and reports its status with what it found. The presence battery uses the same
// objects directly, through DAPresenceCheckProtocol (checkPresence(), data(), testResult()).

#include <optional>
#include <string>

#include "PeltoDiagnostics/Components/DAComponent.h"
#include "PeltoDiagnostics/TestFramework/DATestOperation.h"

namespace diagnostics {

class DAPresenceCheck : public DATestOperation, public DAPresenceCheckProtocol {
public:
    DAPresenceCheck();
    ~DAPresenceCheck() override;

    // The status of the check (synchronously, on the calling thread); -3 in the base.
    int64_t checkPresence() override;
    // Every identifier is valid.
    bool isValidIdentifier(const std::optional<std::string>& identifier) override { return true; }
    // The device's serial number (the system component's); components with their own override it.
    std::optional<kestros::plist::Value> serialNumber() override;

    void start() override;

    // What the check found (a dictionary), copied into the result.
    kestros::plist::Value data() const override;
    void setData(kestros::plist::Value data) override;
    void setDataValue(const std::string& key, kestros::plist::Value value);
    std::optional<std::string> identifier() const override;
    void setIdentifier(std::optional<std::string> identifier) override;
    // The empty text when the predicates name none.
    std::string type() const override;
    void setType(std::string type) override;

private:
    mutable std::mutex presenceMutex_;
    kestros::plist::Value data_ = kestros::plist::Value::dictionary({});
    std::optional<std::string> identifier_;
    std::string type_;
};

}  // namespace diagnostics
