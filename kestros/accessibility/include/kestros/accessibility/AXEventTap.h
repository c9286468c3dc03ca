#pragma once

// The touch and button event tap: the event server (kestros-axserver) hands every record it is
// posted to the taps, highest priority first, before any application; a tap's filter answers
// true to consume the record (no application sees it) or false to let it go on. The filter runs
// on the tap's own thread (a serial queue named after the identifier) and must not block long:
// the server waits for its answer (bounded; no answer in time lets the record go on).
//
// Records whose sender identifier is the tap owner's own (what the server stamps on the owner's
// posts) pass unprocessed: the owner's filter never sees them. Taking records needs the
// entitlement kAXEventTapEntitlement or kAXAPIEntitlement; the server refuses others (logged).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/base/Error.h"

namespace kestros::accessibility {

// Filter mask bits: which records a tap is handed.
inline constexpr uint32_t kAXEventTapMaskHand = 1u << 0;    // 3001
inline constexpr uint32_t kAXEventTapMaskKey = 1u << 1;     // 10, 11, 12
inline constexpr uint32_t kAXEventTapMaskButton = 1u << 2;  // 1000-1033
inline constexpr uint32_t kAXEventTapMaskCrown = 1u << 3;   // 1054
uint32_t eventTapMaskForType(AXEventType type);

class AXEventTap : public std::enable_shared_from_this<AXEventTap> {
public:
    // true: consumed.
    using Filter = std::function<bool(const AXEventRecord& record)>;

    // identifier "SpokelTouch" for the screen reader; a higher priority sees records first.
    static std::shared_ptr<AXEventTap> create(std::string identifier, int32_t priority,
                                              std::optional<std::string> systemEventTapIdentifier,
                                              int32_t systemEventTapPriority);
    ~AXEventTap();

    void setIgnoresAllSystemEvents(bool ignore);
    void setFilterMask(uint32_t mask);
    void setFilter(Filter filter);

    // Registers with the event server; the first reason starts the tap, the last one removed
    // stops it. The error when the server refused or is not there.
    Status beginHandlingHIDEventsForReason(const std::string& reason);
    void endHandlingHIDEventsForReason(const std::string& reason);
    bool isHandling() const;

    const std::string& identifier() const { return identifier_; }
    int32_t priority() const { return priority_; }
    // The server's stamp on this process's records (0 until registered).
    uint64_t ownSenderID() const;
    // Records the filter was asked about (tests, kestrosctl).
    uint64_t filteredCount() const;

    struct Impl;

private:
    AXEventTap(std::string identifier, int32_t priority, std::optional<std::string> systemIdentifier,
               int32_t systemPriority);
    std::string identifier_;
    int32_t priority_;
    std::optional<std::string> systemIdentifier_;
    int32_t systemPriority_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::accessibility
