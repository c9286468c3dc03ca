#pragma once

// A counted lock on a bulletin while it is being shown. Each holder locks with a reason and
// unlocks when it lets go; the last unlock ends the lock and its handler tells the bulletin
// manager, which clears the bulletin or hands it to the list. Main queue; not thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/postrel/Bulletin.h"

namespace whirlex {

class WLXBulletinPresentationLock {
public:
    using Handler = std::function<void(WLXBulletinPresentationLock& lock)>;
    static constexpr uint64_t kPresentationStateNotSeen = 0;
    static constexpr uint64_t kPresentationStateSeen = 2;

    WLXBulletinPresentationLock(kestros::postrel::PSTBulletinPtr bulletin, Handler handler);
    // A lock released by its last owner while its count is 0 (never locked) ends here.
    ~WLXBulletinPresentationLock();
    WLXBulletinPresentationLock(const WLXBulletinPresentationLock&) = delete;
    WLXBulletinPresentationLock& operator=(const WLXBulletinPresentationLock&) = delete;

    // Ignored once the lock is no longer valid; nullopt reads as "Unspecified".
    void lockForReason(const std::optional<std::string>& reason);
    void unlockForReason(const std::optional<std::string>& reason);
    bool isLocked() const { return lockCount_ > 0; }
    void markAsSeen();
    // Ends the lock: the handler runs (at most once in the lock's life).
    void invalidate();

    const kestros::postrel::PSTBulletinPtr& bulletin() const { return bulletin_; }
    void setBulletin(kestros::postrel::PSTBulletinPtr bulletin) { bulletin_ = std::move(bulletin); }
    uint64_t presentationState() const { return presentationState_; }
    int64_t lockCount() const { return lockCount_; }
    bool isValid() const { return isValid_; }
    bool hasHandler() const { return static_cast<bool>(handler_); }
    const std::vector<std::string>& auditHistory() const { return auditHistory_; }
    std::string description() const;

private:
    void callHandler();

    kestros::postrel::PSTBulletinPtr bulletin_;
    Handler handler_;
    int64_t lockCount_ = 0;
    bool isValid_ = true;
    uint64_t presentationState_ = kPresentationStateNotSeen;
    std::vector<std::string> auditHistory_;
};

}  // namespace whirlex
