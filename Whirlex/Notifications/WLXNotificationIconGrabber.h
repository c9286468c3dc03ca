#pragma once

// The icon beside a listed bulletin or an alert. Each request uses a new grabber, whose own
// serial queue does the work; the answer always comes once, on the main queue. The board's
// records carry no section icons, contact photos or installed-app flags yet, so every bulletin
// gets the shell's generic icon in the variant its size, shape and device ask for.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/Observer.h"
#include "kestros/ui/Image.h"

namespace whirlex {

class WLXNotificationIconGrabber : public std::enable_shared_from_this<WLXNotificationIconGrabber> {
public:
    static constexpr const char* kQueueLabel = "com.quillon.Whirlex.NotificationIconGrabber";
    static constexpr const char* kDefaultImageName = "General_Icon@2x";
    // Shapes asked for; result styles answered.
    enum Shape : uint32_t { kShapeAutomatic = 0, kShapeRound = 1, kShapeSquare = 2 };
    enum Style : uint32_t { kStyleRound = 1, kStyleSquare = 2 };
    using Completion = std::function<void(kestros::ui::ImagePtr image, uint32_t format, uint32_t variant, uint32_t style)>;

    static std::shared_ptr<WLXNotificationIconGrabber> create();
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    void getIconForBulletin(kestros::postrel::PSTBulletinPtr bulletin,
                            std::shared_ptr<kestros::postrel::PSTObserver> observer, uint32_t shape, uint32_t size,
                            Completion completion);

    static uint32_t iconVariantForIconSize(uint32_t size, bool isRoundIcon, bool isCompactDevice);
    static uint32_t sectionIconFormatForIconVariant(uint32_t variant);
    // The shell's generic icon (drawn when the bundle has none).
    static kestros::ui::ImagePtr defaultImage();

private:
    WLXNotificationIconGrabber() = default;
    kestros::dispatch::QueuePtr queue_;
};

}  // namespace whirlex
