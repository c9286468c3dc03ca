#pragma once

// The backlight remote: an entitled test or development tool turns the screen on or off as if
// the wearer had, fakes a wake or sleep gesture, or fakes covering the screen.

#include <memory>
#include <mutex>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/qpc/Interface.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace whirlex {

class WLXUIBacklightRemote : public WLXSharedComponent<WLXUIBacklightRemote>,
                             public kestros::qpc::ListenerDelegate,
                             public kestros::wlx::WLXUIBacklightRemoteDelegate,
                             public std::enable_shared_from_this<WLXUIBacklightRemote> {
public:
    static constexpr const char* kComponentName = "WLXUIBacklightRemote";
    static constexpr double kRemoteOnSeconds = 20.0;
    ~WLXUIBacklightRemote() override;

    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    void whirlexSetBacklight(bool on, bool isWakeGesture, std::function<void()> completion) override;
    void whirlexCoverGestureWithCompletion(std::function<void()> completion) override;
    size_t clientCount();

private:
    friend class WLXSharedComponent<WLXUIBacklightRemote>;
    WLXUIBacklightRemote() = default;
    void didCreate();
    void fakeCover();

    std::mutex m_;
    std::vector<std::weak_ptr<kestros::qpc::ObjectConnection>> clients_;
    std::shared_ptr<kestros::qpc::ObjectListener> listener_;
};

}  // namespace whirlex
