#pragma once

// While an alert-suppression assertion is held, the shell's alerts stay away. Held assertions are
// counted process-wide; the alert manager asks that count.

#include <atomic>
#include <memory>

namespace kestros::wlx {

class WLXSAlertSuppressionAssertion {
public:
    static std::shared_ptr<WLXSAlertSuppressionAssertion> alertSuppressionAssertion();
    ~WLXSAlertSuppressionAssertion() { invalidate(); }
    void invalidate();
    bool isValid() const { return valid_; }
    static int heldCount();

    WLXSAlertSuppressionAssertion();

private:
    bool valid_ = true;
};

}  // namespace kestros::wlx
