#pragma once

// The icon beside a listed bulletin or an alert: the sender's monogram when the bulletin shows a
// contact photo, else the posting app's icon, taken from the bulletin's own section icon, from the
// distributor's icon of the section's subtype, from the installed app's icon or from the board's
// section information, in that order, with the shell's generic icon last. Each request uses a new
// grabber, whose own serial queue does the work (it keeps no cache); the answer always comes
// once, on the main queue, with the image, the section-icon format, the icon variant and the
// style (1 round, 2 square).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/Observer.h"
#include "kestros/postrel/SectionIcon.h"
#include "kestros/ui/Image.h"

namespace whirlex {

class WLXNotificationIconGrabber : public std::enable_shared_from_this<WLXNotificationIconGrabber> {
public:
    static constexpr const char* kQueueLabel = "com.quillon.Whirlex.NotificationIconGrabber";
    static constexpr const char* kDefaultImageName = "General_Icon@2x";
    // Shapes asked for (0 round for a contact photo or an app on this device, square otherwise);
    // result styles answered.
    enum Shape : uint32_t { kShapeAutomatic = 0, kShapeRound = 1, kShapeSquare = 2 };
    enum Style : uint32_t { kStyleRound = 1, kStyleSquare = 2 };
    // The monogram renderer's style for contact images.
    static constexpr int64_t kMonogramStyle = 4;
    using Completion = std::function<void(kestros::ui::ImagePtr image, uint32_t format, uint32_t variant, uint32_t style)>;

    static std::shared_ptr<WLXNotificationIconGrabber> create();
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // Size 0, 1 or 2 (large, medium, small). Returns at once; the work is queued.
    void getIconForBulletin(kestros::postrel::PSTBulletinPtr bulletin,
                            std::shared_ptr<kestros::postrel::PSTObserver> observer, uint32_t shape, uint32_t size,
                            Completion completion);

    static uint32_t iconVariantForIconSize(uint32_t size, bool isRoundIcon, bool isCompactDevice);
    static uint32_t sectionIconFormatForIconVariant(uint32_t variant);
    // Points; 0 outside the variants 38 to 52 that have one.
    static double monogramDiameterForIconVariant(uint32_t variant);
    // Whether the application registry has the app, installed.
    static bool isAppInstalled(const std::string& bundleIdentifier);
    // The shell's generic icon: "General_Icon@2x" of the shell's bundle, drawn when the bundle
    // has none.
    static kestros::ui::ImagePtr defaultImage();

    // The steps, on whatever queue calls them. A section icon's image comes from its bytes, from
    // a named image of a bundle or from a file, the last two only under the app and system roots;
    // one that is not precomposed is masked into the variant's shape.
    static kestros::ui::ImagePtr imageFromSectionIcon(const kestros::postrel::PSTSectionIconPtr& icon, uint32_t variant);
    static kestros::ui::ImagePtr imageFromLocalIcon(const std::string& bundleIdentifier, uint32_t variant);
    // Runs on a global queue and answers there: the person's monogram, else the silhouette.
    static void imageFromAddressBookRecordID(int32_t recordID, uint32_t variant,
                                             std::function<void(kestros::ui::ImagePtr)> completion);

private:
    WLXNotificationIconGrabber() = default;
    struct Request;
    void run(const std::shared_ptr<Request>& r);
    void runRemote(const std::shared_ptr<Request>& r);
    void continueRemote(const std::shared_ptr<Request>& r, std::optional<kestros::postrel::PSTSectionInfo> info);
    static void answer(const std::shared_ptr<Request>& r, kestros::ui::ImagePtr image);
    kestros::dispatch::QueuePtr queue_;
};

}  // namespace whirlex
