#pragma once

// The results of a debug ping: per device that answered, its status (1 = the payload fetched
// from it matched its pong, 2 = it did not) or the error of the fetch, and the running average of
// the ping times. A record crosses the administrative service as a dictionary.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"

namespace kestros::activity {

class KRPingResults : public Object {
public:
    enum Status : int { Unknown = 0, Matched = 1, Mismatched = 2 };
    struct DeviceResult {
        int status = Unknown;
        std::optional<Error> error;
    };

    static std::shared_ptr<KRPingResults> create();
    std::shared_ptr<KRPingResults> copy() const;
    void clear();

    // Adding a device that is there already keeps its result.
    void addDevice(const std::string& device);
    // Both add the device when it is missing.
    void setStatus(const std::string& device, int status);
    void setError(const std::string& device, const Error& error);
    // Adds one interval (seconds) to the running average.
    void updatePingAverageWithInterval(double seconds);

    std::map<std::string, DeviceResult> devices() const;
    double averagePingInterval() const;
    uint64_t pingCount() const;

    // {"devices": {id: {"status": n, "errorDomain"?, "errorCode"?}}, "average": s, "count": n}.
    plist::Value dictionary() const;
    // Fields of the wrong type count as absent; none when the value is not a dictionary.
    static std::shared_ptr<KRPingResults> fromDictionary(const plist::Value& value);

    std::string className() const override { return "KRPingResults"; }
    std::string description() const override;

private:
    mutable std::mutex m_;
    std::map<std::string, DeviceResult> devices_;
    double average_ = 0;
    uint64_t count_ = 0;
};

}  // namespace kestros::activity
