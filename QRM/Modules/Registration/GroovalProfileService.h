#pragma once
// Access to the embedded-SIM profile service: a process-wide shared pointer (empty unless a
// service is installed) and the calls that take a request onto the service's own serial queue.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Queue.h"

using GroovalId = std::array<uint8_t, 16>;

struct GroovalProfileDetails {
    GroovalId id{};
    std::string name;
    int32_t value = 0;
    std::string texts[4];
    // The subscriber a bootstrap profile serves; empty when unknown.
    std::string mcc, mnc, gid1, gid2, iccid;
    bool operator==(const GroovalProfileDetails&) const = default;
};
// Identifiers never go to the log in full: only the name.
inline std::ostream& operator<<(std::ostream& out, const GroovalProfileDetails& d) { return out << d.name; }
inline std::ostream& operator<<(std::ostream& out, const std::vector<GroovalProfileDetails>& list) {
    return out << list.size() << " profile(s)";
}
inline std::ostream& operator<<(std::ostream& out, const std::optional<GroovalProfileDetails>& d) {
    return d ? out << *d : out << "none";
}

// The record of the equipment-information operation: each part absent until filled.
struct GroovalEquipmentInfo {
    std::optional<GroovalId> eid;
    std::optional<std::string> text;
    std::optional<GroovalProfileDetails> first;
    std::optional<GroovalProfileDetails> second;
};

enum class GroovalAvailability : int { kUnknown = 0, kUnavailable = 1, kAvailable = 2 };

class GroovalProfileService : public std::enable_shared_from_this<GroovalProfileService> {
public:
    using DeleteCompletion = std::function<void(bool success)>;
    using FirmwareCompletion = std::function<void(bool success, bool updateAvailable)>;

    explicit GroovalProfileService(kestros::dispatch::QueuePtr queue = nullptr);
    virtual ~GroovalProfileService();

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // Run on the service's queue. The base answers nothing and fails the requests.
    virtual GroovalEquipmentInfo copyEquipmentInfo(int which);
    virtual void deleteAllUserProfiles(int which, DeleteCompletion completion);
    virtual void getFirmwareUpdateInfo(int which, FirmwareCompletion completion);

private:
    kestros::dispatch::QueuePtr queue_;
};

// The process-wide service, read under a process-wide mutex; null here unless installed.
std::shared_ptr<GroovalProfileService> getGroovalProfileService();
void setGroovalProfileService(std::shared_ptr<GroovalProfileService> service);

// Clears all four parts, then, synchronously on the service's queue, takes each part the
// service returned. Never call from the service's queue.
void groovalQuery(GroovalEquipmentInfo& out, const std::shared_ptr<GroovalProfileService>& service, int which);
// Asynchronous on the service's queue; the task keeps the service alive. An expired service
// throws std::bad_weak_ptr.
void groovalDeleteAllUserProfiles(GroovalProfileService& service, int which,
                                  GroovalProfileService::DeleteCompletion completion);
void groovalGetFirmwareUpdateInfo(GroovalProfileService& service, int which,
                                  GroovalProfileService::FirmwareCompletion completion);

// 0 for 0, 2 for 2, 1 for anything else.
int mapTriState(int value);

namespace event::grooval {
inline EventLogger<> cardAvailable{"grooval_card_available"};
inline EventLogger<int, std::vector<GroovalProfileDetails>> installedProfiles{"grooval_installed_profiles"};
inline EventLogger<int, GroovalAvailability> availability{"grooval_availability"};
inline EventLogger<int, std::optional<GroovalProfileDetails>> bootstrapProfile{"grooval_bootstrap_profile"};
}  // namespace event::grooval
