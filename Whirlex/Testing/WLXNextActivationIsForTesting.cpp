#include "Whirlex/Testing/WLXNextActivationIsForTesting.h"

#include <atomic>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace whirlex {
namespace {
std::atomic<bool> gFlag{false};
void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] { kestros::registerSingletonReset([] { gFlag = false; }); });
}
}  // namespace

void WLXSetNextActivationIsForTesting(bool forTesting) {
    registerReset();
    gFlag = forTesting;
}
bool WLXTakeNextActivationIsForTesting() { return gFlag.exchange(false); }
bool WLXNextActivationIsForTesting() { return gFlag; }

}  // namespace whirlex
