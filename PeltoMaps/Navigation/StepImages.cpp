/*
 * Turns one guidance step into a finished, padded picture, and answers small questions about the
 * step such as its marker mode and whether it is current. A platform step is first reduced to a
 * StepImageInputs; imageOfSize then tries the proceed glyph, the destination pin and the shield or
 * line artwork in that order, and falls back to an arrow when none of them yields a picture. The
 * size tables, the pixel rounding and the two disc caches are shared by these paths. Sizes and
 * rounding follow the main screen's variant and scale at the time of the call, while cached discs
 * are kept per variant.
 */
#include "PeltoMaps/Navigation/StepImages.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "PeltoMaps/Navigation/TransitCompanionStep.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Toolkit/VitraneColorExtras.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using kestros::ui::BlendMode;
using kestros::ui::Color;
using kestros::ui::ImageContext;
using kestros::ui::ImagePtr;
using kestros::ui::Point;
using kestros::ui::Rect;
using kestros::ui::Screen;
using kestros::ui::Size;

namespace {

// Read on each call rather than kept, so a size or a rounding computed later follows whatever the
// main screen reports then.
double screenScale() { return Screen::main().scale(); }
bool smallerDevice() { return Screen::main().variant() == kestros::ui::DeviceVariant::Compact; }

// Takes points, rounds in pixels and returns points: 26.6 at scale 2 is 53.2 pixels, so 53, so
// 26.5 points. Halves go away from zero, as std::round does. The scale must not be zero.
double roundToScale(double v, double scale) { return std::round(v * scale) / scale; }

// The shadow room around every finished picture, and where its content starts.
double marginForStepSize(int64_t stepSize) {
    // The margin is the total added to the width and to the height, not the room on one side; the
    // offset below is half of it for the known sizes, which keeps the content centred in the
    // finished picture.
    switch (stepSize) {
    case kStepImageSizeLarge:
    case kStepImageSizeList: return 10;
    case kStepImageSizeSmall: return 6;
    default: return 0;
    }
}
double offsetForStepSize(int64_t stepSize) { return stepSize == kStepImageSizeSmall ? 3 : 5; }

// The shield renderer's artwork size for a step size; nullopt for an unknown step size.
std::optional<int32_t> artworkSizeForStepSize(int64_t stepSize) {
    // The two numberings are separate, so a step size must pass through here before it reaches the
    // artwork renderers. _shieldOfSize gives up on nullopt, which sends imageOfSize on to the
    // arrow.
    switch (stepSize) {
    case kStepImageSizeSmall: return kestros::maps::kShieldArtworkSizeSmall;
    case kStepImageSizeLarge: return kestros::maps::kShieldArtworkSizeLarge;
    case kStepImageSizeList: return kestros::maps::kShieldArtworkSizeList;
    default: return std::nullopt;
    }
}

// Can give nullptr, and each caller here tests for it: imageOfSize goes on to the arrow, while the
// transport badge leaves its glyph out.
ImagePtr namedImage(const std::string& name) { return VitraneExtras::_maps_imageNamedForScreen(name, nullptr); }

// The origin moved to the pixel grid; the size kept.
Rect alignedOrigin(Rect r, double scale) {
    // Only the position is snapped because the arrow's size is already a rounded glyph height, and
    // a pin or glyph picture keeps its own size instead of being stretched by a fraction of a
    // pixel.
    r.origin = {roundToScale(r.origin.x, scale), roundToScale(r.origin.y, scale)};
    return r;
}
// Origin and size on the pixel grid.
Rect integral(Rect r, double scale) {
    // Origin and size are rounded independently, so the far edge can move by up to a pixel against
    // the exact rectangle. At scale 2 a y of 14.75 becomes 15 while a height of 29.5 stays.
    return {roundToScale(r.origin.x, scale), roundToScale(r.origin.y, scale), roundToScale(r.size.width, scale),
            roundToScale(r.size.height, scale)};
}

// Characters of a UTF-8 text (the shield manager lays a shield out by its characters).
size_t characterCount(const std::string& text) {
    // Bytes of the form 10xxxxxx continue a character and are skipped, so a two-byte letter
    // followed by a digit is 3 bytes but counts 2. What is counted is code points: a combining
    // accent adds one of its own.
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// The box a shield is fitted into: the whole finished picture, less a little room at the sides.
Rect shieldBox(int64_t stepSize) {
    // Unlike arrows and pins, a shield may use the shadow room too. With 49 x 49 content at the
    // large size the box starts at x 3 and is 49 + 10 - 6 = 53 wide and 59 high; for 28 x 28 at
    // the small size it starts at 1.5 and is 31 x 34.
    const Size content = PLMStepImageContentSize(stepSize);
    const double margin = marginForStepSize(stepSize);
    const double inset = stepSize == kStepImageSizeSmall ? 1.5 : 3;
    return {inset, 0, content.width + margin - 2 * inset, content.height + margin};
}

// The picture's rectangle in the box: scaled down to fit when too big, else centred as it is.
Rect fitIntoBox(Size picture, const Rect& box) {
    // The size test comes first because the aspect fit would also enlarge a small picture. In a 53
    // x 59 box a 106 x 59 picture is halved to 53 x 29.5, while a 30 x 30 one keeps its size.
    const Rect r{0, 0, picture.width, picture.height};
    if (picture.width > box.width() || picture.height > box.height()) return _CGRectAspectFitInRect(r, box);
    return {box.midX() - picture.width / 2, box.midY() - picture.height / 2, picture.width, picture.height};
}

// Key of both disc maps, with a different meaning in each: a mode for the arrow discs, a step size
// for the proceed discs. 0 is the small blue disc in one and the large disc in the other, so the
// maps can't be merged under this key.
struct DiscKey {
    int64_t key;
    bool smaller;
    bool operator<(const DiscKey& o) const { return std::pair(key, smaller) < std::pair(o.key, o.smaller); }
};

// The discs are drawn once and reused; a device's variant never changes, but the key keeps the
// two sizes apart where it does (a test, the simulator's device switch).
struct DiscCache {
    // Guards both maps. It is held for a lookup or an insertion, not while a disc is drawn.
    std::mutex lock;
    std::map<DiscKey, ImagePtr> arrowBackgrounds;
    std::map<DiscKey, ImagePtr> proceedBackgrounds;
};
DiscCache& discCache() {
    // Created on first use and not destroyed at exit, so code that still runs during shutdown
    // finds the cache and its lock intact.
    static DiscCache* cache = new DiscCache;
    return *cache;
}

}  // namespace

// The zero size for an unknown step size doubles as the signal to stop: imageOfSize returns
// nullptr when the width is not positive.
Size PLMStepImageContentSize(int64_t stepSize) {
    const bool smaller = smallerDevice();
    switch (stepSize) {
    case kStepImageSizeLarge: return smaller ? Size{46, 46} : Size{49, 49};
    case kStepImageSizeList:
    case kStepImageSizeSmall: return smaller ? Size{26, 26} : Size{28, 28};
    default: return {0, 0};
    }
}

// Rounding makes the arrow a whole number of pixels high: at scale 2 the three heights become
// 26.5, 22.5 and 15. The shown table's values are therefore nominal, and layout has to use this
// result.
double PLMStepArrowGlyphHeight(int64_t stepSize) {
    double h = 0;
    switch (stepSize) {
    case kStepImageSizeLarge: h = 26.6; break;
    case kStepImageSizeList: h = 22.4; break;
    case kStepImageSizeSmall: h = 15.12; break;
    default: return 0;
    }
    return roundToScale(h, screenScale());
}

Color PLMStepArrowJunctionColor(int64_t stepSize) {
    return stepSize == kStepImageSizeList ? PeltoTheme::peltoSteppingArrowJunctionColor()
                                          : PeltoTheme::peltoNavigationArrowJunctionColor();
}

Rect _CGRectAspectFitInRect(const Rect& rect, const Rect& bounds) {
    const Point mid{bounds.midX(), bounds.midY()};
    // Nothing to scale from or into: no area, and no division by zero.
    if (!(rect.width() > 0) || !(rect.height() > 0) || !(bounds.width() > 0) || !(bounds.height() > 0))
        return {mid, {0, 0}};
    // Fits the width first, then switches to the height if the result is too tall. For 20 x 40
    // into 53 x 59 the width gives 2.65 and a height of 106, so the scale becomes 59 / 40 = 1.475
    // and the size 29.5 x 59.
    double scale = bounds.width() / rect.width();
    if (rect.height() * scale > bounds.height()) scale = bounds.height() / rect.height();
    const Size size{rect.width() * scale, rect.height() * scale};
    return {mid.x - size.width / 2, mid.y - size.height / 2, size.width, size.height};
}

namespace PeltoNavExtras {

Rect centeredContentRectForImageSize(Size imageSize, Size visualSize, double shaddowPadding) {
    Rect r{(imageSize.width - visualSize.width) / 2, (imageSize.height - visualSize.height) / 2, visualSize.width,
           visualSize.height};
    r = alignedOrigin(r, screenScale());
    return r.offsetBy(shaddowPadding, shaddowPadding);
}

Rect _centeredContentRectForStepImageSize(int64_t stepSize, Size visualSize) {
    return centeredContentRectForImageSize(PLMStepImageContentSize(stepSize), visualSize, offsetForStepSize(stepSize));
}

ImagePtr arrowBackgroundImageWithSize(Size size, Color top, Color bottom) {
    const double scale = screenScale();
    // Written as negated comparisons so that a NaN side is refused as well; the finite test keeps
    // the row count below from being converted from infinity.
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height))
        return nullptr;
    ImageContext ctx(size, false, scale);
    // Has to precede the fills: the rows span the full width, and this clip is what gives them
    // their round outline.
    ctx.clipToOval({0, 0, size.width, size.height});
    // The linear gradient from the top edge to the bottom, one pixel row at a time.
    const int rows = std::max(1, int(std::ceil(size.height * scale)));
    for (int i = 0; i < rows; ++i) {
        // Runs from exactly 0 on the first row to exactly 1 on the last, so both end colours
        // appear unmixed. A height of 49 at scale 2 gives 98 rows and steps of 1/97; a single row
        // takes the top colour, which avoids dividing by zero.
        const double t = rows == 1 ? 0 : double(i) / double(rows - 1);
        const Color c{top.red + (bottom.red - top.red) * t, top.green + (bottom.green - top.green) * t,
                      top.blue + (bottom.blue - top.blue) * t, top.alpha + (bottom.alpha - top.alpha) * t};
        ctx.fillRect({0, double(i) / scale, size.width, 1 / scale}, c);
    }
    return ctx.image();
}

ImagePtr _arrowBackgroundImageForStepMode(int64_t mode) {
    if (mode < 0 || mode > 3) return nullptr;
    auto& cache = discCache();
    const DiscKey key{mode, smallerDevice()};
    {
        // The lock is released before drawing and taken again to store. Two callers may thus both
        // draw the same disc, but emplace keeps the entry stored first and both return that one.
        std::lock_guard l(cache.lock);
        if (auto it = cache.arrowBackgrounds.find(key); it != cache.arrowBackgrounds.end()) return it->second;
    }
    // Odd modes are large and modes from 2 up are grey, which is how imageOfSize picks them: 0 and
    // 1 for the current step, 2 and 3 for the others.
    const bool large = mode == 1 || mode == 3;
    const bool grey = mode >= 2;
    const Size size = PLMStepImageContentSize(large ? kStepImageSizeLarge : kStepImageSizeSmall);
    ImagePtr disc =
        grey ? arrowBackgroundImageWithSize(size, PeltoTheme::peltoNavigationArrowBackgroundGradientColorGrayTop(),
                                            PeltoTheme::peltoNavigationArrowBackgroundGradientColorGrayBottom())
             : arrowBackgroundImageWithSize(size, PeltoTheme::peltoNavigationArrowBackgroundGradientColorTop(),
                                            PeltoTheme::peltoNavigationArrowBackgroundGradientColorBottom());
    std::lock_guard l(cache.lock);
    return cache.arrowBackgrounds.emplace(key, disc).first->second;
}

ImagePtr _proceedBackgroundImageOfSize(Size size) {
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height))
        return nullptr;
    // Transparent outside the ellipse, and inside it holds the card colour at a low alpha.
    // imageOfSize may lower that alpha again when it draws the disc.
    ImageContext ctx(size, false, screenScale());
    // An ellipse filling the size.
    ctx.clipToOval({0, 0, size.width, size.height});
    ctx.fillRect({0, 0, size.width, size.height},
                 VitraneExtras::infoCardBackgroundColor().withAlpha(kProceedBackgroundAlpha));
    return ctx.image();
}

ImagePtr _proceedBackgroundImageForStepSize(int64_t stepSize) {
    // The list size is refused because its picture for this maneuver is a pin without a disc;
    // imageOfSize takes the nullptr as no background.
    if (stepSize != kStepImageSizeSmall && stepSize != kStepImageSizeLarge) return nullptr;
    auto& cache = discCache();
    const DiscKey key{stepSize, smallerDevice()};
    {
        std::lock_guard l(cache.lock);
        if (auto it = cache.proceedBackgrounds.find(key); it != cache.proceedBackgrounds.end()) return it->second;
    }
    ImagePtr disc = _proceedBackgroundImageOfSize(PLMStepImageContentSize(stepSize));
    std::lock_guard l(cache.lock);
    return cache.proceedBackgrounds.emplace(key, disc).first->second;
}

// Judges the maneuver type alone. Whether there is a shield to show is checked by imageOfSize,
// which also wants a drive step with a shield type. The list includes the continue type 3, so a
// continue step with a shield shows it instead of the arrow.
bool _prefersShieldImage(const StepImageInputs& step) {
    if (!step.hasManeuverStep || !step.maneuverType) return false;
    switch (*step.maneuverType) {
    case 0:
    case 3:
    case 5:
    case 12:
    case 23:
    case 64:
    case 65:
    case 66: return true;
    default: return false;
    }
}

// The caller must fill in visualCenter beforehand, since the walking glyph leaves it untouched. A
// maneuver step takes precedence over the transit branch, even if the step is both.
ImagePtr _arrowImageForStepSize(const StepImageInputs& step, int64_t stepSize, Point* visualCenter) {
    const double h = PLMStepArrowGlyphHeight(stepSize);
    if (!(h > 0)) return nullptr;
    const double scale = screenScale();
    const Size size{h, h};
    const Color arrow = Color::whiteColor();
    const Color junction = PLMStepArrowJunctionColor(stepSize);
    const auto& metrics = kestros::maps::GuidanceManeuverMetrics::defaultGuidanceMetrics();
    if (step.hasManeuverStep) {
        const int32_t type = step.maneuverType.value_or(0);
        const int32_t side = step.hasDriveStep ? step.drivingSide : 0;
        ImagePtr picture;
        if (step.junctionType) {
            picture = kestros::maps::drawJunctionArrow(*step.junctionType, type, side, step.junctionElements.data(),
                                                       step.junctionElements.size(), metrics, size, scale, arrow,
                                                       junction, visualCenter);
        }
        // Covers two cases: a step without a junction type, and a junction arrow that could not be
        // drawn.
        if (!picture)
            picture = kestros::maps::drawManeuverArrow(type, side, metrics, arrow, junction, visualCenter, size, scale);
        return picture;
    }
    // Reached only without a maneuver step. An arrival borrows the arrive arrows, with location 1
    // for left, 2 for right and anything else for the plain one; other transit steps get the
    // walking glyph in white.
    if (step.isTransitStep) {
        if (step.isTransitArrival) {
            int32_t type = kManeuverTypeArrive;
            if (step.arrivalDestinationLocation == 1) type = kManeuverTypeArriveOnLeft;
            else if (step.arrivalDestinationLocation == 2) type = kManeuverTypeArriveOnRight;
            return kestros::maps::drawManeuverArrow(type, 0, metrics, arrow, junction, visualCenter, size, scale);
        }
        ImagePtr walking = namedImage("walking-regular");
        return walking ? walking->filledWithColor(Color::whiteColor()) : nullptr;
    }
    return nullptr;
}

// contentRect is optional and is written only when an image is returned, so on nullptr the
// caller's rectangle is unchanged. Transit is decided first: a transit step without artwork yields
// nullptr and does not go on to the road shield.
ImagePtr _shieldOfSize(const StepImageInputs& step, int64_t stepSize, Rect* contentRect) {
    const auto artworkSize = artworkSizeForStepSize(stepSize);
    if (!artworkSize) return nullptr;
    const double scale = screenScale();
    if (step.isTransitStep) {
        // A transit step shows its line's artwork, fitted into the same box.
        if (!step.transitArtwork) return nullptr;
        ImagePtr image = kestros::maps::renderTransitArtwork(*step.transitArtwork, *artworkSize, scale);
        if (!image) return nullptr;
        if (contentRect) *contentRect = integral(fitIntoBox(image->size(), shieldBox(stepSize)), scale);
        return image;
    }
    if (!step.hasDriveStep || !step.shieldType) return nullptr;
    auto artwork = kestros::maps::ShieldManager::sharedInstance().artworkForShieldType(
        *step.shieldType, characterCount(step.shieldText), scale, *artworkSize, 0, std::nullopt, 1, 0);
    if (!artwork) return nullptr;
    ImagePtr image = artwork->renderWithText(step.shieldText);
    if (!image) return nullptr;
    if (contentRect) {
        Rect r = fitIntoBox(image->size(), shieldBox(stepSize));
        // The shield's own centre (not its picture's) goes on the box's centre line.
        const double renderedHeight = artwork->renderedSize().height;
        // The centre is measured in the artwork's own height and must be scaled to the height
        // drawn. With a rendered height of 40, a shield centre at 18 and a drawn height of 20, the
        // shift is (20 - 18) * 20 / 40 = 1 point down. A zero height would divide by zero, so no
        // shift is made.
        if (renderedHeight > 0)
            r = r.offsetBy(0, (renderedHeight / 2 - artwork->renderedShieldCenter().y) * (r.height() / renderedHeight));
        *contentRect = integral(r, scale);
    }
    return image;
}

ImagePtr imageOfSize(const StepImageInputs& step, int64_t stepSize, bool isCurrent) {
    const Size content = PLMStepImageContentSize(stepSize);
    if (!(content.width > 0)) return nullptr;
    const double scale = screenScale();
    // Stays empty without a maneuver step. An empty optional equals none of the types compared
    // below, so such a step passes over the proceed and pin cases.
    const std::optional<int32_t> type = step.hasManeuverStep ? step.maneuverType : std::nullopt;

    ImagePtr picture;
    ImagePtr background;
    double pictureAlpha = 1;
    double backgroundAlpha = 1;
    Rect contentRect;

    if (type == kManeuverTypeProceedToRoute) {
        const char* name = stepSize == kStepImageSizeSmall ? "ProceedToRoute-Small"
                           : stepSize == kStepImageSizeList ? "OriginPin"
                           : stepSize == kStepImageSizeLarge ? "ProceedToRoute-Large"
                                                             : nullptr;
        // A missing asset leaves picture null and the step drops to the arrow below, with
        // background and alphas still at their defaults.
        if (name) picture = namedImage(name);
        if (picture) {
            background = _proceedBackgroundImageForStepSize(stepSize);
            pictureAlpha = isCurrent ? 1.0 : kFutureProceedAlpha;
            // Comes on top of the disc's own alpha: 0.14 * 0.857 is about 0.12 for a step that is
            // not current.
            backgroundAlpha = isCurrent ? 1.0 : double(kFutureProceedBackgroundAlpha);
            contentRect = _centeredContentRectForStepImageSize(stepSize, picture->size());
        }
    } else if (stepSize == kStepImageSizeList &&
               (type == kManeuverTypeArrive || type == kManeuverTypeArriveOnLeft || type == kManeuverTypeArriveOnRight)) {
        // The pin is drawn at full strength whether or not the step is current, as pictureAlpha
        // keeps its default of 1.
        picture = namedImage("DestinationPin");
        if (picture) contentRect = _centeredContentRectForStepImageSize(stepSize, picture->size());
    } else if (step.isTransitStep || (step.hasDriveStep && step.shieldType && _prefersShieldImage(step))) {
        // Fills contentRect itself, already on the pixel grid. On nullptr the arrow branch below
        // computes a new one.
        picture = _shieldOfSize(step, stepSize, &contentRect);
        if (picture) pictureAlpha = isCurrent ? 1.0 : kFutureShieldAlpha;
    }

    if (!picture) {
        // The arrow, its own middle on the disc's.
        const double h = PLMStepArrowGlyphHeight(stepSize);
        // Starts at the middle of the glyph square, so a picture that reports no centre of its own
        // is not shifted.
        Point centre{h / 2, h / 2};
        picture = _arrowImageForStepSize(step, stepSize, &centre);
        if (!picture) return nullptr;
        // List arrows are not dimmed and have no disc, so for them isCurrent changes nothing in
        // the picture.
        pictureAlpha = (isCurrent || stepSize == kStepImageSizeList) ? 1.0 : kFutureArrowAlpha;
        backgroundAlpha = 1;
        background = nullptr;
        if (stepSize != kStepImageSizeList) {
            const bool small = stepSize == kStepImageSizeSmall;
            background = _arrowBackgroundImageForStepMode(isCurrent ? (small ? 0 : 1) : (small ? 2 : 3));
        }
        // Centres the glyph square first, then moves it by the distance from the arrow's own
        // middle to the square's. With h 26.5 and a reported centre x of 15.25 the shift is 13.25
        // - 15.25 = -2, two points to the left.
        contentRect = _centeredContentRectForStepImageSize(stepSize, {h, h});
        contentRect = contentRect.offsetBy(roundToScale(h / 2 - centre.x, scale), roundToScale(h / 2 - centre.y, scale));
    }

    const double margin = marginForStepSize(stepSize);
    const double offset = offsetForStepSize(stepSize);
    // Content plus margin: 49 + 10 gives a 59 x 59 picture. The disc is as large as the content,
    // so at offset 5 it has 5 points free on each side. It must be drawn before the picture, or it
    // would cover it.
    ImageContext ctx({content.width + margin, content.height + margin}, false, scale);
    if (background)
        ctx.drawImage(*background, {offset, offset, background->size().width, background->size().height},
                      BlendMode::Normal, backgroundAlpha);
    ctx.drawImage(*picture, contentRect, BlendMode::Normal, pictureAlpha);
    return ctx.image();
}

// Sets no shield type and no junction type. Type 3 would prefer a shield, but without a shield
// type imageOfSize goes on to the plain maneuver arrow, drawn for driving side 0.
ImagePtr continueImageOfSize(int64_t stepSize, bool isCurrent) {
    StepImageInputs step;
    step.hasManeuverStep = true;
    step.maneuverType = kManeuverTypeContinue;
    step.hasDriveStep = true;
    return imageOfSize(step, stepSize, isCurrent);
}

// The fallback serves ferry steps alone; a step with none of the three flags gives 0, whatever the
// fallback is.
int64_t userLocationMarkerMode(const StepImageInputs& step, int64_t fallback) {
    if (step.hasWalkStep) return 2;
    if (step.hasDriveStep) return 1;
    if (step.hasFerryStep) return fallback;
    return 0;
}

bool isCurrentStepInRoute(const StepImageInputs& step, std::optional<uint32_t> effectiveStepID) {
    if (step.isTransitStep) return true;
    // Both IDs must be present. Comparing the optionals directly would make two missing IDs equal
    // and mark a step without an ID as current.
    return effectiveStepID && step.stepID && *effectiveStepID == *step.stepID;
}

// A missing driving side becomes 0 and a missing shield text an empty string, but a missing shield
// type stays unset, since that is what keeps a drive step out of the shield branch.
StepImageInputs stepImageInputsForStep(const kestros::maps::GeoCompanionStep& step) {
    StepImageInputs in;
    if (step.hasStepID()) in.stepID = step.stepID();
    if (const auto* m = step.maneuverStep()) {
        in.hasManeuverStep = true;
        in.maneuverType = m->maneuverType;
        in.junctionType = m->junctionType;
        in.junctionElements = m->junctionElements;
    }
    in.hasWalkStep = step.hasWalkStep();
    in.hasFerryStep = step.hasFerryStep();
    if (const auto* drive = step.driveStep()) {
        in.hasDriveStep = true;
        in.drivingSide = drive->drivingSide.value_or(0);
        if (drive->shieldType) in.shieldType = *drive->shieldType;
        in.shieldText = drive->shieldText.value_or(std::string());
    }
    if (const auto* transit = asTransitStep(&step)) {
        in.isTransitStep = true;
        in.isTransitArrival = transit->isArrivalStep();
        in.arrivalDestinationLocation = transit->arrivalDestinationLocation();
        if (const auto* artwork = transit->firstTransitArtwork()) in.transitArtwork = *artwork;
    }
    return in;
}

ImagePtr imageOfSize(const kestros::maps::GeoCompanionStep& step, int64_t stepSize, bool isCurrent) {
    return imageOfSize(stepImageInputsForStep(step), stepSize, isCurrent);
}

// The step is not read: the continue picture depends only on size and currency. The parameter lets
// callers holding a platform step use the same form of call as for imageOfSize.
ImagePtr continueImageOfSize(const kestros::maps::GeoCompanionStep&, int64_t stepSize, bool isCurrent) {
    return continueImageOfSize(stepSize, isCurrent);
}

int64_t userLocationMarkerMode(const kestros::maps::GeoCompanionStep& step, int64_t fallback) {
    return userLocationMarkerMode(stepImageInputsForStep(step), fallback);
}

bool isCurrentStepInRoute(const kestros::maps::GeoCompanionStep& step,
                          const kestros::maps::GeoCompanionRouteDetails* route,
                          const kestros::maps::GeoCompanionRouteStatus* status) {
    // A transit sign answers for itself (it counts as current whatever the status).
    if (const auto* transit = asTransitStep(&step)) return transit->isCurrentStepInRoute(route, status);
    // Must follow the transit test, or a transit sign would stop counting as current when there is
    // no status. For the other steps a missing status or a missing ID on either side means not
    // current.
    if (!status || !status->hasEffectiveStepID() || !step.hasStepID()) return false;
    return status->effectiveStepID() == step.stepID();
}

std::string _transportTypeGlyphName(int32_t transportType) {
    // Types other than 1 and 2 get the drive glyph, so an unknown type still has a badge.
    const char* base = transportType == 2 ? "walking" : transportType == 1 ? "transit" : "drive";
    return std::string(base) + (smallerDevice() ? "-compact" : "-regular");
}

ImagePtr imageForTransportType(int32_t transportType) {
    const Size content = PLMStepImageContentSize(kStepImageSizeLarge);
    const double scale = screenScale();
    ImagePtr disc = _arrowBackgroundImageForStepMode(1);
    ImagePtr glyph = namedImage(_transportTypeGlyphName(transportType));

    // The badge is laid out like a large step picture, with the same margin of 10 and offset of 5;
    // these must match the large size's values. Either layer may be missing, and the image is
    // returned all the same.
    ImageContext ctx({content.width + 10, content.height + 10}, false, scale);
    if (disc) ctx.drawImage(*disc, {5, 5, disc->size().width, disc->size().height}, BlendMode::Normal, 1);
    if (glyph && glyph->size().width > 0 && glyph->size().height > 0) {
        // The longer side becomes the large glyph height; the other keeps the proportion.
        const double longSide = roundToScale(26.6, scale);
        // Both sides were tested above zero, so neither division can fail. At scale 2 the long
        // side is 26.5, and a 40 x 20 glyph becomes 26.5 wide and 13.25, rounded to 13.5, high.
        const Size g = glyph->size();
        const Size scaled = g.width >= g.height ? Size{longSide, roundToScale(longSide * g.height / g.width, scale)}
                                                : Size{roundToScale(longSide * g.width / g.height, scale), longSide};
        // A template glyph drawn with the white fill colour.
        ctx.drawImage(*glyph->filledWithColor(Color::whiteColor()),
                      centeredContentRectForImageSize(content, scaled, 5), BlendMode::Normal, 1);
    }
    return ctx.image();
}

}  // namespace PeltoNavExtras

}  // namespace peltomaps
