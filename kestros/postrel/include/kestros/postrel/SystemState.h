#pragma once

// What the bulletin board and the bulletin distributor learn of the device's state from the shell.
// The board keeps the states its system-state providers note (the UI lock state among them); the
// distributor asks its provider whether a section's bulletin may alert on the wrist now and whether
// a section is coordinated with the paired phone. Both are called from any queue.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::postrel {

// The states a board provider notes.
inline constexpr uint64_t kPSTSystemStateUILocked = 1;

class PSTSystemStateProvider {
public:
    PSTSystemStateProvider();
    ~PSTSystemStateProvider();
    PSTSystemStateProvider(const PSTSystemStateProvider&) = delete;
    PSTSystemStateProvider& operator=(const PSTSystemStateProvider&) = delete;

    // Ignored once invalidated.
    void noteChangeOfState(uint64_t state, bool newValue);
    // The board forgets what this provider noted.
    void invalidate();
    bool isValid() const;

    // --- the board's side: the value the latest valid provider noted, none when no provider did.
    static std::optional<bool> boardValueForState(uint64_t state);

private:
    mutable std::mutex m_;
    bool valid_ = true;
    std::map<uint64_t, bool> states_;
    std::map<uint64_t, uint64_t> notedAt_;
};

// The distributor's questions to the device it runs on.
class TidrelSystemStateProvider {
public:
    virtual ~TidrelSystemStateProvider() = default;
    virtual bool isAlertableBulletinInSection(const std::string& sectionID) = 0;
    virtual bool isSectionCoordinated(const std::string& sectionID) = 0;
};

// The board's data-provider connection the shell makes while it prepares the board: the service it
// talks to and the serial queue its calls run on.
struct PSTDataProviderConnection {
    std::string serviceName;
    dispatch::QueuePtr queue;
};

}  // namespace kestros::postrel
