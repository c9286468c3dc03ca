#include "Whirlex/Notifications/WLXNotificationIconGrabber.h"

#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"

namespace whirlex {

using kestros::dispatch::Queue;

std::shared_ptr<WLXNotificationIconGrabber> WLXNotificationIconGrabber::create() {
    auto g = std::shared_ptr<WLXNotificationIconGrabber>(new WLXNotificationIconGrabber());
    g->queue_ = Queue::createSerial(kQueueLabel);
    return g;
}

uint32_t WLXNotificationIconGrabber::iconVariantForIconSize(uint32_t size, bool round, bool compact) {
    static constexpr uint32_t kVariants[3][4] = {{43, 44, 45, 46}, {49, 50, 51, 52}, {38, 39, 40, 41}};
    if (size > 2) size = 2;
    return kVariants[size][(round ? 0 : 2) + (compact ? 0 : 1)];
}

uint32_t WLXNotificationIconGrabber::sectionIconFormatForIconVariant(uint32_t variant) {
    static constexpr uint32_t kFormats[15] = {10, 12, 11, 13, 0, 2, 4, 3, 5, 0, 0, 6, 8, 7, 9};
    return variant >= 38 && variant <= 52 ? kFormats[variant - 38] : 0;
}

kestros::ui::ImagePtr WLXNotificationIconGrabber::defaultImage() {
    // A plain grey disc at 2x, 48 pixels across.
    constexpr int kSide = 48;
    auto s = kestros::ui::Surface::make(kSide, kSide, 0);
    const double r = kSide / 2.0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            double dx = x + 0.5 - r, dy = y + 0.5 - r;
            if (dx * dx + dy * dy <= r * r) s.pixels[size_t(y) * size_t(kSide) + size_t(x)] = 0xFF8E8E93;
        }
    return kestros::ui::Image::fromSurface(std::move(s), 2);
}

void WLXNotificationIconGrabber::getIconForBulletin(kestros::postrel::PSTBulletinPtr bulletin,
                                                    std::shared_ptr<kestros::postrel::PSTObserver> observer,
                                                    uint32_t shape, uint32_t size, Completion completion) {
    // The queued work keeps the grabber alive until it has answered.
    auto self = shared_from_this();
    const bool compact = kestros::ui::Screen::main().bounds().size.width < 150;
    queue_->async([self, bulletin = std::move(bulletin), observer = std::move(observer), shape, size, compact,
                   completion = std::move(completion)] {
        // Automatic is round only for a contact photo or an app on the device; the board tells of neither.
        const bool round = shape == kShapeRound;
        const uint32_t variant = iconVariantForIconSize(size, round, compact);
        const uint32_t format = sectionIconFormatForIconVariant(variant);
        auto image = defaultImage();
        Queue::main()->async([completion, image, format, variant, round] {
            if (completion) completion(image, format, variant, round ? kStyleRound : kStyleSquare);
        });
    });
}

}  // namespace whirlex
