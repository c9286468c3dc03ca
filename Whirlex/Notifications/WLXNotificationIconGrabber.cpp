/*
 * Finds the icon for a notification bulletin and hands it, with its format, variant and style, to
 * a callback on the main queue. A call is packed into a shared Request and moved to the grabber's
 * serial queue, where the app, the shape and the numeric variant are settled before any picture is
 * looked for. Sources are then tried in order: the sender's monogram, the bulletin's own section
 * icon, the distributor's icon, and last the installed app's icon or the section info from the
 * observer. The contact and observer lookups leave the serial queue and come back through
 * callbacks that hold the Request. Paths that find no picture use a default image, so the callback
 * still gets its numbers.
 */
#include "Whirlex/Notifications/WLXNotificationIconGrabber.h"
#include "Whirlex/Testing/WLXImageCacheFlusher.h"

#include <filesystem>
#include <optional>

#include "kestros/bundle/Bundle.h"
#include "kestros/log/Log.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/postrel/DistributorStores.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationIcons.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/ui/ContactMonogram.h"
#include "kestros/ui/IconServices.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Surface.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace fs = std::filesystem;
namespace ui = kestros::ui;
namespace postrel = kestros::postrel;
using kestros::dispatch::Queue;

namespace {

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kIcon;
constexpr int kLevel = 6;

// Every trace names the step that wrote it and where.
#define ICON_TRACE(step, format, ...) \
    WLXLOG(kCategory, kLevel, "{}:{} " format, step, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

const char* yesNo(bool b) { return b ? "YES" : "NO"; }
const char* anImage(const ui::ImagePtr& i) { return i ? "an image" : "no image"; }
const char* present(bool b) { return b ? "present" : "not present"; }

double screenScale() { return ui::Screen::main().scale(); }

// Folders a section icon may name a bundle or a file in: the apps' and the system's.
bool isUnderAppOrSystemRoot(const std::string& devicePath) {
    // Only absolute device paths can match, so an empty or relative one is refused before the file
    // system is touched.
    if (devicePath.empty() || devicePath.front() != '/') return false;
    std::error_code ec;
    // Symbolic links and dot-dot parts are resolved before the compare, so "/System/../var/x" is
    // judged as "/var/x" and refused. Both sides go through kestros::root::path, which keeps them
    // comparable.
    const fs::path resolved = fs::weakly_canonical(kestros::root::path(devicePath), ec);
    if (ec) return false;
    for (const char* allowed : {"/Applications", "/System", "/var/containers/Bundle/Application"}) {
        const fs::path base = fs::weakly_canonical(kestros::root::path(allowed), ec);
        // A root that can't be resolved is skipped; the others still get their turn.
        if (ec) continue;
        auto rel = resolved.lexically_relative(base);
        // For "/Applications/A.app" the relative path is "A.app", which passes. For "/var/x" it
        // starts with "..", so it lies outside. A "." means the path is the root folder itself,
        // which is refused too.
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
    }
    return false;
}

// The first source the variant carries decides: inline data, then a named image in a bundle, then
// a file path. If that source fails to load, the result is null and the later ones are not tried.
ui::ImagePtr imageFromVariant(const postrel::PSTSectionIconVariant& v) {
    const double scale = screenScale();
    if (!v.imageData.empty()) {
        auto image = ui::Image::fromData(v.imageData, scale);
        return image.ok() ? *image : nullptr;
    }
    // Both the name and the bundle path are needed; with just one of them the code goes on to the
    // file path.
    if (v.imageName && v.bundlePath) {
        if (!isUnderAppOrSystemRoot(*v.bundlePath)) {
            WLXLOG(kCategory, 2, "_imageFromSectionIcon: bundle path outside the app and system roots: {}", *v.bundlePath);
            return nullptr;
        }
        // Kept with the shell's other images of that bundle, and dropped with them when the app is
        // updated or removed.
        return WLXBundleImageCache::shared().imageNamed(*v.imageName, kestros::root::path(*v.bundlePath), scale);
    }
    if (v.imagePath && !v.imagePath->empty()) {
        if (!isUnderAppOrSystemRoot(*v.imagePath)) {
            WLXLOG(kCategory, 2, "_imageFromSectionIcon: image path outside the app and system roots: {}", *v.imagePath);
            return nullptr;
        }
        auto image = ui::Image::fromFile(kestros::root::path(*v.imagePath), scale);
        return image.ok() ? *image : nullptr;
    }
    return nullptr;
}

}  // namespace

// State of one lookup, shared by the blocks that carry it from queue to queue. The steps hand it
// on rather than work on it side by side: run fills in the found values before any callback reads
// them.
struct WLXNotificationIconGrabber::Request {
    postrel::PSTBulletinPtr bulletin;
    std::shared_ptr<postrel::PSTObserver> observer;
    uint32_t shape = 0;
    uint32_t size = 0;
    Completion completion;
    // Found on the way.
    std::string appID;
    uint32_t format = 0;
    uint32_t variant = 0;
    // Stays square when there is no bulletin, because run returns in that case before it sets a
    // style.
    uint32_t style = kStyleSquare;
    // The work keeps its grabber alive until it has answered.
    std::shared_ptr<WLXNotificationIconGrabber> grabber;
};

// The grabber must be owned by a shared_ptr from the start, since getIconForBulletin calls
// shared_from_this. The queue is serial, so run and continueRemote of one grabber do not overlap.
std::shared_ptr<WLXNotificationIconGrabber> WLXNotificationIconGrabber::create() {
    auto g = std::shared_ptr<WLXNotificationIconGrabber>(new WLXNotificationIconGrabber());
    g->queue_ = Queue::createSerial(kQueueLabel);
    return g;
}

// The row is the size; the column adds 2 for square and 1 for a screen that is not compact. Size
// 1, square, not compact gives row 1, column 3, so 52. Results lie within 38 to 52, the range the
// two lookups below accept, and 42, 47 and 48 are not produced.
uint32_t WLXNotificationIconGrabber::iconVariantForIconSize(uint32_t size, bool round, bool compact) {
    static constexpr uint32_t kVariants[3][4] = {{43, 44, 45, 46}, {49, 50, 51, 52}, {38, 39, 40, 41}};
    // Larger sizes are never asked for; they get the small icon.
    if (size > 2) size = 2;
    return kVariants[size][(round ? 0 : 2) + (compact ? 0 : 1)];
}

// The table starts at variant 38, so 52 reads index 14 and gives 9. The gaps at 42, 47 and 48, and
// numbers outside the range, give 0. A new variant needs an entry here and in the diameter table.
uint32_t WLXNotificationIconGrabber::sectionIconFormatForIconVariant(uint32_t variant) {
    static constexpr uint32_t kFormats[15] = {10, 12, 11, 13, 0, 2, 4, 3, 5, 0, 0, 6, 8, 7, 9};
    return variant >= 38 && variant <= 52 ? kFormats[variant - 38] : 0;
}

// Indexed like the format table. Round and square variants of one size share a diameter, and only
// compactness changes it: 43 and 45 give 86.0, 44 and 46 give 98.0.
double WLXNotificationIconGrabber::monogramDiameterForIconVariant(uint32_t variant) {
    static constexpr double kDiameters[15] = {24.0, 27.5, 24.0, 27.5, 0, 86.0, 98.0, 86.0,
                                              98.0, 0,    0,    40.0, 44.0, 40.0, 44.0};
    return variant >= 38 && variant <= 52 ? kDiameters[variant - 38] : 0;
}

bool WLXNotificationIconGrabber::isAppInstalled(const std::string& bundleIdentifier) {
    if (bundleIdentifier.empty()) return false;
    return kestros::scene::ApplicationLibrary::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier) !=
           nullptr;
}

// The named image from the main bundle is preferred. If the bundle or the image can't be had, a
// disc is drawn in memory, so this fallback needs no file.
ui::ImagePtr WLXNotificationIconGrabber::defaultImage() {
    if (auto bundle = kestros::bundle::Bundle::main()) {
        if (auto image = ui::Image::named(kDefaultImageName, *bundle); image.ok()) return *image;
    }
    // A plain grey disc at 2x, 48 pixels across.
    constexpr int kSide = 48;
    auto s = ui::Surface::make(kSide, kSide, 0);
    const double r = kSide / 2.0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Distances are measured from pixel centres, hence the 0.5, which keeps the disc
            // symmetric. Pixel (0, 24) has dx -23.5 and dy 0.5, giving 552.5 against 576, so it is
            // filled; the corner (0, 0) gives 1104.5 and is left alone.
            double dx = x + 0.5 - r, dy = y + 0.5 - r;
            if (dx * dx + dy * dy <= r * r) s.pixels[size_t(y) * size_t(kSide) + size_t(x)] = 0xFF8E8E93;
        }
    // Scale 2 makes the 48 pixels come out as 24 points.
    return ui::Image::fromSurface(std::move(s), 2);
}

// Null means "try the next source" to the callers, whether the icon is absent, has no variant for
// the format, or its picture fails to load.
ui::ImagePtr WLXNotificationIconGrabber::imageFromSectionIcon(const postrel::PSTSectionIconPtr& icon, uint32_t variant) {
    if (!icon) return nullptr;
    const auto* best = icon->bestVariantForFormat(sectionIconFormatForIconVariant(variant));
    if (!best) return nullptr;
    auto image = imageFromVariant(*best);
    // Artwork that is not precomposed still has to be shaped into an icon for this variant;
    // precomposed artwork is returned as it is.
    if (image && !best->isPrecomposed) image = ui::IconServices::createIconForImage(image, variant, 0, screenScale());
    return image;
}

ui::ImagePtr WLXNotificationIconGrabber::imageFromLocalIcon(const std::string& bundleIdentifier, uint32_t variant) {
    auto data = kestros::scene::applicationIconDataForVariant(bundleIdentifier, variant);
    if (!data) return nullptr;
    auto image = ui::IconServices::imageForCachedBitmap(*data, screenScale());
    return image.ok() ? *image : nullptr;
}

// Works on a global queue, so the serial queue can take the next request meanwhile and answers may
// arrive out of request order. The completion is called on that global queue, so a caller that
// needs the main queue must hop there itself, as run does through answer.
void WLXNotificationIconGrabber::imageFromAddressBookRecordID(int32_t recordID, uint32_t variant,
                                                             std::function<void(ui::ImagePtr)> completion) {
    Queue::global(kestros::dispatch::Priority::Default)->async([recordID, variant, completion = std::move(completion)] {
        static constexpr const char* kStep = "_imageFromAddressBookRecordID";
        ui::ContactMonogrammer monogrammer(kMonogramStyle, monogramDiameterForIconVariant(variant));
        ui::ImagePtr image;
        // A record ID of -1 stands for no contact; the address book is then not opened.
        if (recordID != -1) {
            auto book = ui::AddressBook::create();
            if (!book.ok()) {
                KESTROS_LOG(kestros::log::kErr, "Couldn't create address book: {}", book.error().localizedDescription());
            } else {
                if (auto person = (*book)->personWithRecordID(recordID)) {
                    ICON_TRACE(kStep, "_imageFromAddressBookRecordID: requesting diameter {:.1f} from monogrammer",
                               monogrammer.diameter());
                    image = monogrammer.monogramForPerson(*person);
                }
            }
        }
        // Catches each miss above alike: no record ID, no address book, no such person, or no
        // monogram made for the person.
        if (!image) {
            ICON_TRACE(kStep, "_imageFromAddressBookRecordID: image not found returning silhouette");
            image = monogrammer.silhouetteMonogram();
        }
        if (completion) completion(image);
    });
}

// Returns at once; the result comes later through the completion on the main queue. The grabber
// must be owned by a shared_ptr, and the Request holds a reference to it, so the caller may drop
// its own while the lookup runs.
void WLXNotificationIconGrabber::getIconForBulletin(postrel::PSTBulletinPtr bulletin,
                                                    std::shared_ptr<postrel::PSTObserver> observer, uint32_t shape,
                                                    uint32_t size, Completion completion) {
    auto r = std::make_shared<Request>();
    r->bulletin = std::move(bulletin);
    r->observer = std::move(observer);
    r->shape = shape;
    r->size = size;
    r->completion = std::move(completion);
    r->grabber = shared_from_this();
    queue_->async([r] { r->grabber->run(r); });
}

// The single exit of a lookup. Format, variant and style are read from the Request when the
// main-queue block runs, so they must be final before this is called.
void WLXNotificationIconGrabber::answer(const std::shared_ptr<Request>& r, ui::ImagePtr image) {
    Queue::main()->async([r, image = std::move(image)] {
        if (r->completion) r->completion(image, r->format, r->variant, r->style);
        // Clearing the completion releases what it captured here on the main queue and means a
        // second answer for the same Request would call nothing.
        r->completion = nullptr;
        r->grabber.reset();
    });
}

// Runs on the serial queue and either answers or passes the Request to a callback that will. After
// each of these it must return, or a later step would answer the same Request again.
void WLXNotificationIconGrabber::run(const std::shared_ptr<Request>& r) {
    static constexpr const char* kStep = "getIconForBulletin";
    if (!r->bulletin) {
        // Nothing to draw an icon of: the generic one, square.
        r->variant = iconVariantForIconSize(r->size, false, ui::Screen::main().variant() == ui::DeviceVariant::Compact);
        r->format = sectionIconFormatForIconVariant(r->variant);
        answer(r, defaultImage());
        return;
    }
    const auto& b = *r->bulletin;
    // 1. The app: the wrist app the bulletin names when it is on this device, else the local app
    // it names or its section.
    bool installed = false;
    auto watchApp = b.contextString(postrel::kTidrelContextWatchAppBundleIdentifierKey);
    // The wrist app counts only when installed. If it is absent and no local app is named, the
    // section ID becomes appID, and it is kept even when not installed because the remote lookup
    // matches on it.
    if (watchApp && isAppInstalled(*watchApp)) {
        r->appID = *watchApp;
        installed = true;
    } else {
        auto localApp = b.contextString(postrel::kTidrelContextLocalAppBundleIdentifierKey);
        r->appID = localApp ? *localApp : b.sectionID;
        installed = isAppInstalled(r->appID);
    }
    // 2.-3.
    const bool compact = ui::Screen::main().variant() == ui::DeviceVariant::Compact;
    const bool contactPhoto = b.showsContactPhoto;
    // A caller may force either shape. Any other value leaves it to the bulletin: a contact photo
    // or an installed app gives round, the rest square.
    bool round;
    if (r->shape == kShapeRound) round = true;
    else if (r->shape == kShapeSquare) round = false;
    else round = contactPhoto || installed;
    // 4.
    ICON_TRACE(kStep,
               "getIconForBulletin: bundleID={} localApp={} compactDevice={} showsContactPhoto={} isRoundIcon={}",
               r->appID, yesNo(installed), yesNo(compact), yesNo(contactPhoto), yesNo(round));
    // 5.
    r->variant = iconVariantForIconSize(r->size, round, compact);
    // The format depends on the variant, so the order matters. Size 0, round, not compact gives
    // variant 44, then format 4, and a monogram diameter of 98.0.
    r->format = sectionIconFormatForIconVariant(r->variant);
    // The style follows the chosen shape and not the picture found, so a default image is reported
    // with it too.
    r->style = round ? kStyleRound : kStyleSquare;

    // 6. The sender's monogram.
    if (contactPhoto) {
        ICON_TRACE(kStep, "getIconForBulletin/contact: bulletin.addressBookRecordID is {}",
                   present(b.addressBookRecordID != -1));
        // The callback runs on a global queue and captures the Request, which keeps bulletin and
        // grabber alive until then.
        imageFromAddressBookRecordID(b.addressBookRecordID, r->variant, [r](ui::ImagePtr image) {
            ICON_TRACE(kStep, "getIconForBulletin/contact: _imageFromAddressBookRecordID returned {}", anImage(image));
            if (!image) {
                ICON_TRACE(kStep, "getIconForBulletin/fallout: returning default image");
                image = defaultImage();
            } else {
                ICON_TRACE(kStep, "getIconForBulletin/fallout: returning an icon image");
            }
            answer(r, std::move(image));
        });
        // A bulletin with a contact photo ends here; the section and app icons below are not used
        // for it, even if the sender is unknown.
        return;
    }

    // 7. The bulletin's own section icon.
    ICON_TRACE(kStep, "getIconForBulletin/application: bulletin.sectionIcon is {}", present(b.sectionIcon != nullptr));
    ui::ImagePtr image = imageFromSectionIcon(b.sectionIcon, r->variant);
    ICON_TRACE(kStep, "getIconForBulletin/application: _imageFromSectionIcon returned {}", anImage(image));
    // 8. The distributor's icon of the section's subtype.
    if (!image) {
        auto icon = postrel::TidrelSectionParametersIconStore::shared().sectionParametersIconWithSectionID(
            b.sectionID, b.sectionSubtype);
        image = imageFromSectionIcon(icon, r->variant);
        ICON_TRACE(kStep, "getIconForBulletin/application: sectionParametersIconWithSectionID returned {}",
                   anImage(image));
    }
    // 9.
    if (!image) {
        // An installed app is looked up locally only. If its icon can't be read the default image
        // is used, and the observer is not asked.
        if (installed) {
            image = imageFromLocalIcon(r->appID, r->variant);
            ICON_TRACE(kStep, "getIconForBulletin/application/local: _imageFromLocalIcon returned {} for bundleID={}",
                       anImage(image), r->appID);
            if (!image) {
                ICON_TRACE(kStep, "getIconForBulletin/fallout: returning default image");
                answer(r, defaultImage());
                return;
            }
        } else if (r->observer) {
            // The answer comes later from continueRemote. Without the return, the line at the end
            // would send a null image first and use up the completion.
            runRemote(r);
            return;
        } else {
            ICON_TRACE(kStep, "getIconForBulletin/fallout: returning default image");
            answer(r, defaultImage());
            return;
        }
    }
    // 10.-11.
    ICON_TRACE(kStep, "getIconForBulletin/fallout: returning an icon image");
    answer(r, std::move(image));
}

// Asks the observer for its section infos and keeps the first whose ID equals appID, which run
// settled before and nothing changes afterwards.
void WLXNotificationIconGrabber::runRemote(const std::shared_ptr<Request>& r) {
    // The board answers on the main queue; the rest runs on this grabber's queue again.
    r->observer->getSectionInfoWithCompletion([r](std::vector<postrel::PSTSectionInfo> infos) {
        std::optional<postrel::PSTSectionInfo> found;
        for (auto& info : infos)
            if (info.sectionID == r->appID) {
                found = std::move(info);
                break;
            }
        // The lambda is mutable so that the found info can be moved on rather than copied. Image
        // decoding then happens on the serial queue and not on the queue of the callback.
        r->grabber->queue_->async([r, found = std::move(found)]() mutable { r->grabber->continueRemote(r, std::move(found)); });
    });
}

void WLXNotificationIconGrabber::continueRemote(const std::shared_ptr<Request>& r,
                                                std::optional<postrel::PSTSectionInfo> info) {
    static constexpr const char* kStep = "getIconForBulletin";
    ICON_TRACE(kStep, "getIconForBulletin//application/remote: _sectionInfoFromSectionID is {}",
               present(info.has_value()));
    // Without a match from the observer the distributor's copy of the section is not consulted
    // either.
    if (!info) {
        ICON_TRACE(kStep, "getIconForBulletin//application/remote: returning default image");
        answer(r, defaultImage());
        return;
    }
    ICON_TRACE(kStep, "getIconForBulletin//application/remote: sectionInfo.icon is {}", present(info->icon != nullptr));
    ui::ImagePtr image = imageFromSectionIcon(info->icon, r->variant);
    ICON_TRACE(kStep, "getIconForBulletin//application/remote: _imageFromSectionIcon returned {}", anImage(image));
    // The distributor's own copy of the section, when it has one, wins (even without an image).
    if (auto mirrored = postrel::TidrelSectionInfoStore::shared().sectionInfoWithSectionID(r->appID)) {
        ICON_TRACE(kStep, "getIconForBulletin//application/remote: sectionInfoWithSectionID icon is {}",
                   present(mirrored->icon != nullptr));
        image = imageFromSectionIcon(mirrored->icon, r->variant);
        ICON_TRACE(kStep, "getIconForBulletin//application/remote: sectionInfoWithSectionID _imageFromSectionIcon returned {}",
                   anImage(image));
    }
    // The image may be null here although the observer's icon loaded: a distributor copy without a
    // usable icon has replaced it, and the default image is sent.
    if (image) {
        ICON_TRACE(kStep, "getIconForBulletin//application/remote: returning an icon image");
    } else {
        ICON_TRACE(kStep, "getIconForBulletin//application/remote: returning default image");
        image = defaultImage();
    }
    answer(r, std::move(image));
}

}  // namespace whirlex
