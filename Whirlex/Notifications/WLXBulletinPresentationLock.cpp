/*
 * Ends a counted lock exactly once and reports that end through the handler. Locks and unlocks
 * move the count, and the unlock that brings it to 0 invalidates the lock; a direct invalidate
 * does the same whatever the count. Both paths, and the destructor of a lock whose count is 0,
 * meet in callHandler, which gives the handler up before running it.
 */
#include "Whirlex/Notifications/WLXBulletinPresentationLock.h"

#include <fmt/format.h>

namespace whirlex {

WLXBulletinPresentationLock::WLXBulletinPresentationLock(kestros::postrel::PSTBulletinPtr bulletin, Handler handler)
    : bulletin_(std::move(bulletin)), handler_(std::move(handler)) {}

WLXBulletinPresentationLock::~WLXBulletinPresentationLock() {
    // After a normal end the count is also 0, but the handler is already gone and nothing runs
    // twice.
    if (lockCount_ == 0) callHandler();
}

void WLXBulletinPresentationLock::callHandler() {
    // Dropped before it runs, so that it runs once even if it ends the lock again.
    Handler handler = std::move(handler_);
    handler_ = nullptr;
    if (handler) handler(*this);
}

void WLXBulletinPresentationLock::lockForReason(const std::optional<std::string>& reason) {
    if (!isValid_) return;
    ++lockCount_;
    // The number is the count after the change: two locks and one unlock log "Lock (1)", "Lock
    // (2)", "Unlock (1)".
    auditHistory_.push_back(fmt::format("Lock ({}): {}", lockCount_, reason.value_or("Unspecified")));
}

void WLXBulletinPresentationLock::unlockForReason(const std::optional<std::string>& reason) {
    if (!isValid_) return;
    --lockCount_;
    auditHistory_.push_back(fmt::format("Unlock ({}): {}", lockCount_, reason.value_or("Unspecified")));
    if (lockCount_ == 0) invalidate();
}

void WLXBulletinPresentationLock::markAsSeen() {
    if (isValid_) presentationState_ = kPresentationStateSeen;
}

void WLXBulletinPresentationLock::invalidate() {
    // Cleared before the handler runs, so locks, unlocks and seen marks made from inside it are
    // ignored. The count stays as it was.
    isValid_ = false;
    callHandler();
}

std::string WLXBulletinPresentationLock::description() const {
    std::string d = fmt::format("<WLXBulletinPresentationLock {}; bulletin = {}", static_cast<const void*>(this),
                                bulletin_ ? kestros::postrel::description(*bulletin_) : std::string("(null)"));
    if (lockCount_ > 0) d += fmt::format("; lockCount = {}", lockCount_);
    std::string audit;
    for (const auto& line : auditHistory_) audit += line + "\n";
    if (!audit.empty()) d += "; auditHistory = " + audit;
    d += fmt::format("; isValid = {}>", isValid_ ? "YES" : "NO");
    return d;
}

}  // namespace whirlex
