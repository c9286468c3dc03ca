/*
 * Shows the test pictures as full-height pages of a crown-driven scroll view, records the squares
 * the wearer marks on them and reports those squares when the test ends. The constructor raises
 * the display brightness, reads the parameters and fixes the picture order; viewDidLoad() then
 * builds the pages and afterwards the gestures. Scrolling turns marking off and swaps pictures in
 * and out, and settle() turns marking on again at rest. Marks live twice, as shapes on a picture
 * and as records in allResults_, joined by a tag. Ending and cancelling both go through cleanUp(),
 * which restores the saved brightness. View state is handled on the main queue, while picture
 * reads and brightness steps run on background queues.
 */
#include "PeltoDiagnostics/TestScreens/DADisplayViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Components/DAComponentProbes.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DAAlertSheetController.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DADisplayTestImageView.h"
#include "PeltoDiagnostics/TestScreens/DAShapeView.h"
#include "PeltoDiagnostics/Views/PLGContentUnavailableView.h"
#include "PeltoDiagnostics/Views/UIColorHexColor.h"
#include "kestros/device/DisplayBrightness.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Input.h"
#include "kestros/ui/Screen.h"

namespace diagnostics {

namespace ui = kestros::ui;
using kestros::plist::Value;

namespace {

// A picture file larger than this is not read (no test picture comes near it).
constexpr uintmax_t kMaximumPictureBytes = 64ull << 20;

// Returns null, after logging, when the size can't be read, the file is over the limit or decoding
// fails. Callers pass that null on to setImage(), so a bad file gives a page without a picture
// instead of stopping the test.
ui::ImagePtr readPicture(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaximumPictureBytes) {
        DALog(kDALogError, "Error setting image view: {}", ec ? ec.message() : std::string("file too large"));
        return nullptr;
    }
    auto image = ui::Image::fromFile(path);
    if (!image) {
        DALog(kDALogError, "Error setting image view: {}", image.error().description());
        return nullptr;
    }
    return *image;
}

// The result names the display it tested.
std::optional<std::string> displaySerialNumber() {
    // Without a display component the result is sent with no serial number rather than held back.
    auto& display = DAComponentManager::sharedInstance().displayComponent();
    return display ? DASerialNumberText(display->serialNumber()) : std::nullopt;
}

std::string lastPathComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The crown pages the pictures: once it rests, the content settles on the nearest page, and the
// screen hears of it as the end of a scrolling animation.
class DADisplayScrollView : public ui::ScrollView {
public:
    static std::shared_ptr<DADisplayScrollView> create(const ui::Rect& frame) {
        auto s = std::make_shared<DADisplayScrollView>(frame);
        s->init();
        s->setUp();
        return s;
    }
    explicit DADisplayScrollView(const ui::Rect& frame) : ScrollView(frame) {}
    bool crownRotated(const ui::CrownEvent& e) override {
        if (!ScrollView::crownRotated(e)) return false;
        // Each turn takes a new number, and the delayed block acts only if its number is still the
        // latest. Three quick turns therefore queue three blocks, of which only the third settles
        // the content.
        const uint64_t turn = ++turn_;
        std::weak_ptr<DADisplayScrollView> weak = std::static_pointer_cast<DADisplayScrollView>(shared());
        kestros::dispatch::Queue::main()->after(
            std::chrono::nanoseconds(std::llround(ui::CrownInputSequencer::kIdleInterval * 1e9)), [weak, turn] {
                auto self = weak.lock();
                if (!self || self->turn_ != turn) return;
                const double h = self->bounds().size.height;
                if (h <= 0) return;
                // Rounds to the nearest page, with a half going up. With h = 400, an offset of 590
                // gives floor(1.975) = 1 and settles at 400, while 610 gives floor(2.025) = 2 and
                // settles at 800.
                const double page = std::floor(self->contentOffset().y / h + 0.5);
                self->setContentOffset({self->contentOffset().x, page * h}, true);
            });
        return true;
    }
    std::string className() const override { return "DADisplayScrollView"; }

private:
    uint64_t turn_ = 0;
};

}  // namespace

// One step checks that its animation is still the one running and sets the level under the same
// lock the ending holds to bump the generation and restore the saved level: no step lands after
// the restore. The steps run in order on one serial queue: none overtakes the last.
struct DADisplayViewController::BrightnessSteps {
    std::mutex mutex;
    // Guarded by the mutex. Raising it makes every step queued under an earlier number do nothing.
    uint64_t generation = 0;
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial(
        "com.quillon.PeltoDiagnostics.display.brightness", kestros::dispatch::Queue::global(kestros::dispatch::Priority::Low));

    // Starts a new generation and returns its number. Because it takes the same lock as
    // setIfCurrent(), a step already setting its level has finished by the time this returns.
    uint64_t next() {
        std::lock_guard lock(mutex);
        return ++generation;
    }
    void setIfCurrent(uint64_t g, float level) {
        std::lock_guard lock(mutex);
        // The level is set while the lock is still held; releasing it between the check and the
        // call would let a restore slip in and then be overwritten.
        if (generation == g) kestros::device::setDisplayBrightness(level);
    }
};

// The fallback serves only a parameter that is absent. One that is present but unusable gives 0,
// so callers have to bring the value into range themselves.
double DATestParameterFloat(const Value& parameters, std::string_view key, double fallback) {
    if (!DATestParameterPresent(parameters, key)) return fallback;
    const Value* v = parameters.get(key);
    if (v->isNumber() || v->isBool()) return v->asDouble();
    if (v->isString()) {
        const char* text = v->stringValue().c_str();
        char* end = nullptr;
        const double d = std::strtod(text, &end);
        // strtod reads a leading number and ignores the rest: "12.5pt" gives 12.5. When nothing
        // was read, end still equals text and the result is 0, as for "abc".
        return end != text ? d : 0.0;
    }
    return 0.0;
}

// Returns null when the parameters are missing, and by then the test has already been ended with
// that status. A caller must check for null before presenting the screen and must not end the test
// again.
std::shared_ptr<DADisplayViewController> DADisplayViewController::initWithTest(std::shared_ptr<DATestViewOperation> test,
                                                                               bool fullScreen,
                                                                               std::vector<std::string> images) {
    auto screen = ui::makeViewController<DADisplayViewController>(std::move(test), fullScreen, std::move(images));
    if (!screen->parameterized_) {
        screen->endTestWithStatusCode(kStatusParameterMissing);
        return nullptr;
    }
    return screen;
}

DADisplayViewController::DADisplayViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen,
                                                 std::vector<std::string> images)
    : DATestViewController(std::move(test), fullScreen), brightnessSteps_(std::make_shared<BrightnessSteps>()) {
    // Comes before the parameters are read, so even a screen that fails has changed the
    // brightness. The failure path puts it back through endTestWithStatusCode() and cleanUp().
    saveAndMaximizeBrightness();
    parameterized_ = parameterize(parameters());
    testImages_ = std::move(images);
    // The shuffle has to happen before any page exists: testImages_, imageViews_ and
    // pageGenerations_ share one index, and reordering the paths later would attach marks to the
    // wrong file name.
    if (parameterized_ && randomizeImageOrder_) shuffleImageOrder();
    imageViews_.resize(testImages_.size());
    pageGenerations_.assign(testImages_.size(), 0);
}

DADisplayViewController::~DADisplayViewController() {
    // No step of a brightness animation outlives the screen.
    brightnessSteps_->next();
}

// Returns false if the parameters are no dictionary or one of the three required keys is absent.
// The two brightness switches are optional and are not checked for presence.
bool DADisplayViewController::parameterize(const Value& parameters) {
    if (!parameters.isDictionary()) return false;
    if (!DATestParameterPresent(parameters, "drawColor") || !DATestParameterPresent(parameters, "minimumSquareLength") ||
        !DATestParameterPresent(parameters, "randomizeImageOrder"))
        return false;
    const Value* color = parameters.get("drawColor");
    // A colour that isn't a string is passed on as empty text, so stringValue() is not called on
    // another type.
    drawColor_ = colorWithHexValue(color->isString() ? std::string_view(color->stringValue()) : std::string_view());
    // A square is never less than a point on a side, nor more than the screen, whatever the
    // server sends.
    const ui::Size screen = ui::Screen::main().bounds().size;
    // Being at least 1 keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const double largest = std::max({1.0, screen.width, screen.height});
    const double length = DATestParameterFloat(parameters, "minimumSquareLength");
    // NaN needs its own test because it compares false with both bounds and would pass through
    // std::clamp unchanged. On a 200 by 250 screen, 0 becomes 1, 900 becomes 250 and 40 stays 40.
    minimumSquareLength_ = std::isnan(length) ? 1.0 : std::clamp(length, 1.0, largest);
    randomizeImageOrder_ = DATestParameterBool(parameters, "randomizeImageOrder");
    brightnessAdjustable_ = DATestParameterBool(parameters, "brightnessAdjustable");
    resetBrightnessOnChange_ = DATestParameterBool(parameters, "resetBrightnessOnChange");
    return true;
}

// A Fisher-Yates shuffle: position i is swapped with a random position from i to the end, which
// makes the orders equally likely for an ideal random source.
void DADisplayViewController::shuffleImageOrder() {
    std::vector<std::string> shuffled = testImages_;
    std::random_device device;
    std::mt19937_64 random(device());
    const size_t n = shuffled.size();
    for (size_t i = 0; i < n; ++i) {
        // With three pictures the offset is drawn from 0 to 2, then 0 to 1, then 0 to 0. An empty
        // list never enters the loop, so n - i - 1 can't wrap below zero.
        std::uniform_int_distribution<size_t> pick(0, n - i - 1);
        std::swap(shuffled[i], shuffled[i + pick(random)]);
    }
    testImages_ = std::move(shuffled);
}

void DADisplayViewController::viewDidLoad() {
    DATestViewController::viewDidLoad();
    // A screen made without initWithTest ends here when its parameters are missing.
    if (!parameterized_) {
        endTestWithStatusCode(kStatusParameterMissing);
        return;
    }
    view()->setBackgroundColor(ui::Color::black());
    // The views come first: the gesture setup looks at imageViews_ to decide whether marking is
    // possible at all.
    setupView();
    addPanGesture();
    addTapGesture();
}

void DADisplayViewController::viewDidAppear(bool) {
    if (scrollView_) scrollView_->becomeFirstResponder();
}

void DADisplayViewController::viewWillDisappear(bool) {
    if (scrollView_) scrollView_->resignFirstResponder();
}

// Lays out n picture pages and one closing page below them. All picture views are created here and
// kept for the life of the screen, but only the first two are given their image and attached at
// once.
void DADisplayViewController::setupView() {
    const ui::Rect frame = view()->bounds();
    const double w = frame.size.width, h = frame.size.height;
    const size_t n = testImages_.size();
    auto scroll = DADisplayScrollView::create(frame);
    scrollView_ = scroll;
    scroll->setPagingEnabled(true);
    scroll->setShowsVerticalScrollIndicator(false);
    scroll->setShowsHorizontalScrollIndicator(false);
    auto self = std::static_pointer_cast<DADisplayViewController>(shared_from_this());
    // The pointer shares ownership with the screen's own shared pointer but points at its
    // ScrollViewDelegate base.
    scroll->setDelegate(std::shared_ptr<ui::ScrollViewDelegate>(self, static_cast<ui::ScrollViewDelegate*>(this)));
    // The extra page is the closing one, at offset n * h. With three pictures and h = 400 the
    // content is 1600 high and the closing page starts at 1200.
    scroll->setContentSize({w, h * double(n + 1)});
    scroll->crownInputSequencer().setScrollDirection(ui::CrownScrollDirection::Vertical);
    // Fingers mark the pictures; only the crown turns the pages.
    scroll->panGestureRecognizer()->setEnabled(false);

    for (size_t i = 0; i < n; ++i) {
        auto picture = DADisplayTestImageView::create({0, double(i) * h, w, h});
        picture->setUserInteractionEnabled(true);
        // The overlay is a child of the picture, so it is attached and detached together with its
        // page.
        auto overlay = DADrawableView::initWithFrame(ui::Screen::main().bounds(), ui::Color::clear(), drawColor_);
        picture->setDrawableView(overlay);
        picture->addSubview(overlay);
        if (i < 2) {
            // These two are read directly on the calling thread, so the first page and its
            // neighbour are filled before the screen shows. Later pages are read in the background
            // by loadImageViewAtPage().
            picture->setImage(readPicture(testImages_[i]));
            scroll->addSubview(picture);
        }
        imageViews_[i] = picture;
    }
    view()->addSubview(scroll);

    confirmPageView_ = PLGContentUnavailableView::create({0, double(n) * h, w, h},
                                                         DALocalizedString("DISPLAY_TOOL_COMPLETE_TITLE"));
    confirmPageView_->setMessage(DALocalizedString("DISPLAY_TOOL_COMPLETE_MESSAGE"));
    confirmPageView_->setButtonTitle(DALocalizedString("DONE"));
    confirmPageView_->setBackgroundColor(ui::Color::black());
    // The button is owned by a view the screen owns; a strong pointer in its action would keep the
    // screen alive in a cycle.
    std::weak_ptr<DADisplayViewController> weak = self;
    confirmPageView_->setButtonAction([weak] {
        if (auto me = weak.lock()) me->confirmPageButtonPressed();
    });
    scroll->addSubview(confirmPageView_);
    currentImageView_ = n > 0 ? imageViews_[0] : nullptr;
    // With no picture the last page is the only one: nothing to mark.
    settle();
}

// Status 0 means that no square is left marked, 1 that at least one is. Squares the wearer removed
// again don't count, as their records are gone.
void DADisplayViewController::confirmPageButtonPressed() { endTestWithStatusCode(allResults_.empty() ? 0 : 1); }

void DADisplayViewController::addPanGesture() {
    panGesture_ = ui::makeGesture<ui::PanGestureRecognizer>();
    std::weak_ptr<DADisplayViewController> weak = std::static_pointer_cast<DADisplayViewController>(shared_from_this());
    panGesture_->addTarget([weak](ui::GestureRecognizer& g) {
        if (auto me = weak.lock()) me->panOccurred(static_cast<ui::PanGestureRecognizer&>(g));
    });
    // One finger marks; two change the brightness when the test allows it.
    panGesture_->setShouldBegin([weak](ui::GestureRecognizer& g) {
        auto me = weak.lock();
        // The limit is read at each attempt to begin. If the screen is already gone it is 1, and
        // the target then does nothing.
        const size_t most = me && me->brightnessAdjustable_ ? 2 : 1;
        return g.numberOfTouches() >= 1 && g.numberOfTouches() <= most;
    });
    view()->addGestureRecognizer(panGesture_);
    if (!onPicturePage() && imageViews_.empty()) panGesture_->setEnabled(false);
}

void DADisplayViewController::addTapGesture() {
    tapGesture_ = ui::makeGesture<ui::TapGestureRecognizer>();
    std::weak_ptr<DADisplayViewController> weak = std::static_pointer_cast<DADisplayViewController>(shared_from_this());
    tapGesture_->addTarget([weak](ui::GestureRecognizer& g) {
        if (auto me = weak.lock()) me->tapOccurred(g);
    });
    // A tap on a marked square belongs to the square (it asks to remove it), not to a new mark.
    tapGesture_->setShouldBegin([](ui::GestureRecognizer& g) {
        auto v = g.view();
        if (!v) return false;
        // Walks from the touched view up towards the gesture's own view, because the touch may
        // land on something inside a square. Reaching the top without meeting a DAShapeView means
        // the tap may make a new mark.
        for (auto hit = v->hitTest(g.locationIn(v.get())); hit; hit = hit->superview()) {
            if (std::dynamic_pointer_cast<DAShapeView>(hit)) return false;
            if (hit == v) break;
        }
        return true;
    });
    view()->addGestureRecognizer(tapGesture_);
    if (imageViews_.empty()) tapGesture_->setEnabled(false);
}

// Runs for each scroll movement: finds the page, suspends marking while the content is off a page
// edge or the page has changed, and on a change of page updates the pictures held.
void DADisplayViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    const double h = scrollView.bounds().size.height;
    if (h <= 0) return;
    const double y = scrollView.contentOffset().y;
    const int before = page_;
    // The page changes at the halfway point. With h = 400, an offset of 199 gives floor(-0.0025) +
    // 1 = 0 and 200 gives floor(0) + 1 = 1.
    const int now = int(std::floor((y - h / 2) / h)) + 1;
    page_ = now;
    // Marks are made on a page at rest: while the content is off a page's edge (a crown turn that
    // stays on the page, the snap back) a mark would land beside the point the wearer touched.
    // settle() turns them back on.
    const double off = y - std::round(y / h) * h;
    if (std::fabs(off) > 1e-6 || now != before) {
        if (panGesture_) panGesture_->setEnabled(false);
        if (tapGesture_) tapGesture_->setEnabled(false);
    }
    if (now == before) return;
    // Only the page shown and its neighbours hold their pictures, however far one step went.
    const int n = int(imageViews_.size());
    // Pages are released before new ones are requested. A jump from page 0 to page 5 drops 0 and 1
    // and then asks for 4, 5 and 6, as far as those exist.
    for (int p = 0; p < n; ++p)
        if (std::abs(p - now) > 1 && imageViews_[size_t(p)]->superview()) unloadImageViewAtPage(p);
    for (int p = std::max(0, now - 1); p <= std::min(n - 1, now + 1); ++p)
        if (!imageViews_[size_t(p)]->superview()) loadImageViewAtPage(p);
    if (resetBrightnessOnChange_ && !ended() && !cancelled_) animateToBrightness(1.0f);
}

void DADisplayViewController::scrollViewDidEndDecelerating(ui::ScrollView&) { settle(); }
void DADisplayViewController::scrollViewDidEndScrollingAnimation(ui::ScrollView&) { settle(); }

// Decides from the current state whether marking is allowed, and makes the resting page the one
// that receives marks. The gestures are tested for null because setupView() calls this before they
// are made.
void DADisplayViewController::settle() {
    const bool picture = onPicturePage() && !ended() && !cancelled_;
    if (panGesture_) panGesture_->setEnabled(picture);
    if (tapGesture_) tapGesture_->setEnabled(picture);
    // On the closing page the previous picture stays current, so code that adds a mark must also
    // check onPicturePage().
    if (picture) currentImageView_ = imageViews_[size_t(page_)];
}

void DADisplayViewController::loadImageViewAtPage(int page) {
    if (page < 0 || size_t(page) >= imageViews_.size()) return;
    // A new number makes any read still under way for this page stale, so of several overlapping
    // reads only the latest is shown.
    const uint64_t generation = ++pageGenerations_[size_t(page)];
    // Path and number are copied on the main thread; the background block touches no member of the
    // screen.
    const std::string path = testImages_[size_t(page)];
    std::weak_ptr<DADisplayViewController> weak = std::static_pointer_cast<DADisplayViewController>(shared_from_this());
    kestros::dispatch::Queue::global()->async([weak, page, generation, path] {
        auto image = readPicture(path);
        kestros::dispatch::Queue::main()->async([weak, page, generation, image = std::move(image)] {
            auto me = weak.lock();
            // A read that lands after the page was unloaded again (or reloaded) is dropped.
            if (!me || me->pageGenerations_[size_t(page)] != generation || !me->scrollView_) return;
            auto& picture = me->imageViews_[size_t(page)];
            // A null image from a failed read is set too, and the view is still attached, so the
            // page exists and can be marked.
            picture->setImage(image);
            if (!picture->superview()) me->scrollView_->addSubview(picture);
        });
    });
}

// Frees the image and detaches the view, but the view stays in imageViews_ with its squares as
// children. They appear again when the page is loaded again.
void DADisplayViewController::unloadImageViewAtPage(int page) {
    if (page < 0 || size_t(page) >= imageViews_.size()) return;
    ++pageGenerations_[size_t(page)];
    auto& picture = imageViews_[size_t(page)];
    picture->setImage(nullptr);
    picture->removeFromSuperview();
}

// Counts a view that is attached or still holds an image, so an attached page whose file could not
// be read is included.
size_t DADisplayViewController::loadedImageViewCount() const {
    return size_t(std::count_if(imageViews_.begin(), imageViews_.end(),
                                [](const auto& v) { return v && (v->superview() || v->image()); }));
}

void DADisplayViewController::tapOccurred(ui::GestureRecognizer& tap) {
    if (ended() || !currentImageView_ || tap.state() != ui::GestureState::Ended) return;
    originPoint_ = tap.locationIn(view().get());
    const double m = minimumSquareLength_;
    // Centres a square of the minimum size on the tap. With a minimum of 40, a tap at (100, 200)
    // gives origin (80, 180) and sides of 40.
    rectangle_ = {originPoint_.x - m / 2, originPoint_.y - m / 2, m, m};
    addedRectangleView();
}

// Handles both kinds of drag. The number of fingers at the start fixes the kind until the drag
// ends, so lifting or adding a finger midway doesn't turn marking into dimming.
void DADisplayViewController::panOccurred(ui::PanGestureRecognizer& pan) {
    // After the ending or a cancel (which restored the brightness) a drag still going changes nothing.
    if (ended() || cancelled_) return;
    const ui::Point l = pan.locationIn(view().get());
    const ui::GestureState state = pan.state();
    if (state == ui::GestureState::Began) {
        originPoint_ = l;
        if (pan.numberOfTouches() == 1) currentPanType_ = 1;
        else if (pan.numberOfTouches() == 2) currentPanType_ = 2;
    }
    if (currentPanType_ == 2) {
        if (state == ui::GestureState::Ended || state == ui::GestureState::Cancelled) {
            currentPanType_ = 0;
            if (state == ui::GestureState::Cancelled) return;
            const double vy = pan.velocityIn(view().get()).y;
            // Velocity counts downwards as positive: a fast downward flick fades to 0 and a fast
            // upward one to 1. A slower release keeps the level the drag has reached.
            if (vy > kBrightnessFlickVelocity) animateToBrightness(0.0f);
            else if (vy < -kBrightnessFlickVelocity) animateToBrightness(1.0f);
            return;
        }
        // Dragging up brightens.
        const float delta = float((originPoint_.y - l.y) / kBrightnessPointsPerUnit);
        kestros::device::setDisplayBrightness(kestros::device::displayBrightness() + delta);
        // Moving the origin along makes each change relative to the last event. Without it the
        // whole distance from the start would be added again on every movement.
        originPoint_ = l;
        return;
    }
    if (state == ui::GestureState::Ended || state == ui::GestureState::Cancelled) {
        currentPanType_ = 0;
        if (currentImageView_ && currentImageView_->drawableView()) {
            // The overlay's outline is only a preview; it is hidden here and the lasting mark is
            // the shape added below.
            currentImageView_->drawableView()->setShouldDraw(false);
            currentImageView_->drawableView()->setNeedsDisplay();
        }
        // A drag taken away (a page turn) marks nothing.
        if (state == ui::GestureState::Ended) addedRectangleView();
        return;
    }
    const double m = minimumSquareLength_;
    // Works out one axis: a drag shorter than the minimum is widened to it in the direction of the
    // drag. With a minimum of 40 and origin 100, dragging to 90 gives start 60 and length 40, to
    // 120 gives 100 and 40, and to 30 gives 30 and 70.
    auto side = [m](double origin, double at, double& start, double& length) {
        const double d = std::fabs(origin - at);
        if (d < m) start = at < origin ? origin - m : origin;
        else start = std::min(origin, at);
        length = std::max(d, m);
    };
    double x, y, width, height;
    side(originPoint_.x, l.x, x, width);
    side(originPoint_.y, l.y, y, height);
    rectangle_ = {x, y, width, height};
    updateSelectedRegionOnScreen();
}

void DADisplayViewController::updateSelectedRegionOnScreen() {
    if (!currentImageView_ || !currentImageView_->drawableView()) return;
    auto& overlay = currentImageView_->drawableView();
    overlay->setRectangle(rectangle_);
    overlay->setShouldDraw(true);
    overlay->setNeedsDisplay();
}

// Turns rectangle_ into a shape on the current picture and a record in allResults_. The rectangle
// is in screen view coordinates, which match the picture's own only while its page is at rest.
void DADisplayViewController::addedRectangleView() {
    if (!currentImageView_ || !onPicturePage()) return;
    auto shape = DAShapeView::rectangleWithFrame(rectangle_, drawColor_, ui::Color::clear());
    // The counter only rises, so a tag isn't used again after its square is removed, and removal
    // can't hit the record of a later mark.
    const int tag = currentTag_++;
    shape->setTag(tag);
    auto tap = ui::makeGesture<ui::TapGestureRecognizer>();
    std::weak_ptr<DADisplayViewController> weak = std::static_pointer_cast<DADisplayViewController>(shared_from_this());
    // The gesture belongs to the shape, so its action holds the shape weakly to avoid a cycle.
    std::weak_ptr<DAShapeView> weakShape = shape;
    tap->addTarget([weak, weakShape](ui::GestureRecognizer& g) {
        if (g.state() != ui::GestureState::Ended) return;
        auto me = weak.lock();
        auto s = weakShape.lock();
        if (me && s) me->removeShape(s);
    });
    shape->addGestureRecognizer(tap);
    currentImageView_->addSubview(shape);
    const ui::Rect f = shape->frame();
    allResults_.push_back(Value::dictionary({
        {"xPos", Value(f.origin.x)},
        {"yPos", Value(f.origin.y)},
        {"width", Value(f.size.width)},
        {"height", Value(f.size.height)},
        {"image", Value(lastPathComponent(testImages_[size_t(page_)]))},
        {"tag", Value(int64_t(tag))},
        {"brightness", Value(double(kestros::device::displayBrightness()))},
    }));
}

void DADisplayViewController::removeShape(const std::shared_ptr<DAShapeView>& shape) {
    if (ended() || !shape) return;
    // Fills the square so the wearer sees which one the question is about. Cancelling clears the
    // fill, and removing takes away both the shape and its record.
    shape->setBackgroundColor(drawColor_);
    std::weak_ptr<DAShapeView> weakShape = shape;
    std::weak_ptr<DADisplayViewController> weak = std::static_pointer_cast<DADisplayViewController>(shared_from_this());
    auto remove = ui::VUKActionSheetItem::actionWithTitle(
        DALocalizedString("REMOVE"), ui::VUKActionSheetItem::kStyleDestructive, [weak, weakShape](ui::VUKActionSheetItem&) {
            auto me = weak.lock();
            auto s = weakShape.lock();
            if (!me || !s) return;
            // The tag is read when the button is pressed and is the only link from the shape to
            // its record.
            const int tag = s->tag();
            s->removeFromSuperview();
            me->removeResultWithTag(tag);
        });
    auto cancel = ui::VUKActionSheetItem::actionWithTitle(
        DALocalizedString("CANCEL"), ui::VUKActionSheetItem::kStyleDefault, [weakShape](ui::VUKActionSheetItem&) {
            if (auto s = weakShape.lock()) s->setBackgroundColor(ui::Color::clear());
        });
    presentViewController(DAAlertSheetController::create({remove, cancel}, DALocalizedString("REMOVE_ITEM"), "", 0), true);
}

// Does nothing if no record has the tag.
void DADisplayViewController::removeResultWithTag(int tag) {
    auto it = std::find_if(allResults_.begin(), allResults_.end(),
                           [tag](const Value& r) { return r.getInt("tag") == int64_t(tag); });
    if (it != allResults_.end()) allResults_.erase(it);
}

// The level must be read before it is raised, since resetBrightness() later returns to it. Calling
// this a second time would save the raised level instead.
void DADisplayViewController::saveAndMaximizeBrightness() {
    originalScreenBrightness_ = kestros::device::displayBrightness();
    brightnessSaved_ = true;
    kestros::device::setDisplayBrightness(1.0f);
}

void DADisplayViewController::resetBrightness() {
    // Steps still queued (or running) would undo the restore.
    std::lock_guard lock(brightnessSteps_->mutex);
    // Raised directly rather than through next(), which would lock the same non-recursive mutex
    // again and deadlock.
    ++brightnessSteps_->generation;
    if (brightnessSaved_) kestros::device::setDisplayBrightness(originalScreenBrightness_);
}

// Queues a timed ramp from the present level to the target. Starting another ramp, restoring the
// brightness or destroying the screen raises the generation and silences the steps left over.
void DADisplayViewController::animateToBrightness(float target) {
    // The ending and a cancel restore the brightness; nothing may change it after them.
    if (ended() || cancelled_) return;
    const float b = kestros::device::displayBrightness();
    if (b == target) return;
    // The queued blocks hold this shared pointer and not the screen, so the lock and counter
    // remain valid if the screen goes first.
    auto steps = brightnessSteps_;
    const uint64_t generation = steps->next();
    const bool up = target > b;
    auto step = [&steps, generation](int k, float level) {
        steps->queue->after(std::chrono::nanoseconds(std::llround(double(k) * kBrightnessStepInterval * 1e9)),
                            [steps, generation, level] { steps->setIfCurrent(generation, level); });
    };
    // At most 101 steps lie between 0 and 1; the bound holds whatever the start.
    int k = 1;
    for (float level = b; (up ? level < target : level > target) && k <= 102; ++k) {
        step(k, level);
        // Each level is computed from the start rather than from the previous level, so rounding
        // errors don't add up. The first step repeats b, the second is one step away, the third
        // two.
        level = up ? b + float(k) * kBrightnessStep : b - float(k) * kBrightnessStep;
    }
    // The steps stop short of the target; the last one lands on it.
    step(k, target);
}

void DADisplayViewController::cleanUp() { resetBrightness(); }

void DADisplayViewController::cancelTest() {
    DATestViewController::cancelTest();
    // Any thread may cancel; the screen's state belongs to the main queue.
    std::weak_ptr<DADisplayViewController> weak = std::static_pointer_cast<DADisplayViewController>(shared_from_this());
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto me = weak.lock()) {
            // Set before cleanUp(), and in the same main-queue block, so later main-queue work
            // sees the cancel and starts no new brightness change.
            me->cancelled_ = true;
            if (me->panGesture_) me->panGesture_->setEnabled(false);
            if (me->tapGesture_) me->tapGesture_->setEnabled(false);
            me->cleanUp();
        }
    });
}

// The common way out for the closing button and for missing parameters. It does nothing once the
// test has ended or when there is no current test, so a second call sends no second result.
void DADisplayViewController::endTestWithStatusCode(int64_t status) {
    if (ended() || !currentTest()) return;
    // The brightness is restored before the result is handed over.
    cleanUp();
    parseResults(status);
}

void DADisplayViewController::parseResults(int64_t status) {
    if (status == kStatusParameterMissing) {
        DALog(kDALogError, "[ERROR] - Display Pattern Tool: Parameter not found.");
        finishTest(status, Value::dictionary({}), displaySerialNumber());
        return;
    }
    std::vector<Value> reported;
    for (const Value& record : allResults_) {
        kestros::plist::Dictionary copy(record);
        // The tag only links a record to its shape on screen, so it is left out of what is
        // reported.
        copy.remove("tag");
        reported.push_back(std::move(copy).freeze());
    }
    // Copied before the vector is moved into the result below; the other order would leave
    // allResults_ empty.
    allResults_ = reported;
    const ui::Rect screen = ui::Screen::main().bounds();
    finishTest(status, Value::dictionary({
                           {"displayResX", Value(screen.size.width)},
                           {"displayResY", Value(screen.size.height)},
                           {"anomaliesDetected", Value::array(std::move(reported))},
                       }),
               displaySerialNumber());
}

}  // namespace diagnostics
