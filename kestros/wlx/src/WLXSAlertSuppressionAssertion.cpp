#include "kestros/wlx/WLXSAlertSuppressionAssertion.h"

namespace kestros::wlx {
namespace {
std::atomic<int> gHeld{0};
}

WLXSAlertSuppressionAssertion::WLXSAlertSuppressionAssertion() { ++gHeld; }

std::shared_ptr<WLXSAlertSuppressionAssertion> WLXSAlertSuppressionAssertion::alertSuppressionAssertion() {
    return std::make_shared<WLXSAlertSuppressionAssertion>();
}

void WLXSAlertSuppressionAssertion::invalidate() {
    if (!valid_) return;
    valid_ = false;
    --gHeld;
}

int WLXSAlertSuppressionAssertion::heldCount() { return gHeld; }

}  // namespace kestros::wlx
