// The live calendar icon (its image per language, redraws on time and locale changes, the weekday
// without the calendar framework) and the clock icon (diameter, circle view lending, hosting the
// face's zoom view).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/UI/Hexton/Views/PKCClockIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUICalendarIconView.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SystemEvents.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;

// 2026-12-29 12:00 UTC, a Tuesday.
constexpr int64_t kTuesdayNoon = 1798545600;

// The calendar tests depend on process-wide state: the TZ variable, the wall clock, the locale
// preference and the remembered result of the framework lookup. SetUp pins all four, so that "now"
// is Tuesday the 29th in UTC with US English, and a test then changes just the one it is about.
// Calendar redraws are driven by posting notifications or by advancing the clock over midnight.
// The clock icon tests use the same fixture but look at diameters, at lending the circle view, and
// at the zoom controller that is added to the icon and later handed back.
class LiveIconTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        const char* tz = std::getenv("TZ");
        // Copied into a string because the setenv that follows may invalidate the pointer from
        // getenv. An empty optional means TZ was not set at all, which differs from set but empty,
        // and TearDown restores each case in its own way.
        savedTZ_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setTimeZone("UTC");
        // The wall clock takes nanoseconds, hence the factor on a constant in seconds.
        clock().setWall(kTuesdayNoon * 1'000'000'000);
        setLocale("en_US");
        // The lookup result is remembered for the process, so without this a test would see
        // whatever an earlier one found at the framework path.
        WLXUILiveCalendarIconSource::resetFrameworkForTests();
    }
    void TearDown() override {
        // Forgets a stub framework that the test may have loaded, so that its weekday names don't
        // reach later tests.
        WLXUILiveCalendarIconSource::resetFrameworkForTests();
        if (savedTZ_) setenv("TZ", savedTZ_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
        // The variant is set on the shared main screen, and one test below switches it to Compact.
        ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
        DeviceTest::TearDown();
    }
    static void setTimeZone(const char* tz) {
        setenv("TZ", tz, 1);
        // The C library keeps its own copy of the zone rules; tzset makes it read the changed
        // variable.
        tzset();
    }
    static void setLocale(const char* id) {
        // A failed ASSERT returns from this helper only, so the calling test is marked failed but
        // goes on.
        ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value(id), kestros::prefs::kAnyApplication));
    }

private:
    std::optional<std::string> savedTZ_;
};

class ImageRecorder : public WLXUILiveCalendarIconSourceDelegate {
public:
    void calendarLiveImageSource(WLXUILiveCalendarIconSource&, ui::ImagePtr image) override { images.push_back(image); }
    std::vector<ui::ImagePtr> images;
};

TEST_F(LiveIconTest, CalendarImageFollowsTheLanguage) {
    struct Case {
        const char* locale;
        const char* weekday;
        const char* day;
        bool black;
        double top, fontSize;
    };
    // Each row differs from the en_US one only where its script needs it: Japanese turns the
    // weekday black, Arabic has its own digits and a lower, larger weekday line, and Thai has just
    // the larger font.
    const Case cases[] = {
        {"en_US", "Tue", "29", false, 11.6, 8.5},
        {"ja_JP", "火", "29", true, 11.6, 8.5},
        {"ar_EG", "الثلاثاء", "٢٩", false, 13.6, 12},
        {"th_TH", "อ.", "29", false, 11.6, 11},
        {"de_DE", "Di.", "29", false, 11.6, 8.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        setLocale(c.locale);
        auto l = WLXUILiveCalendarIconSource::currentLayout();
        EXPECT_EQ(l.weekday, c.weekday);
        EXPECT_EQ(l.day, c.day);
        EXPECT_EQ(l.weekdayBlack, c.black);
        EXPECT_DOUBLE_EQ(l.weekdayTop, c.top);
        EXPECT_DOUBLE_EQ(l.weekdayFontSize, c.fontSize);
    }
    // Drawn in the last locale of the loop, de_DE. At scale 2 the 40-point image is 80 pixels
    // wide.
    auto image = WLXUILiveCalendarIconSource::create()->image();
    EXPECT_EQ(image->size(), (ui::Size{40, 40}));
    EXPECT_EQ(image->scale(), 2);
    // The source hands out the full square with an opaque corner; the round crop is seen only on
    // the view's icon, in the redraw test below.
    EXPECT_EQ(image->surface().at(0, 0), 0xFFFFFFFFu) << "a white square";
}

TEST_F(LiveIconTest, WithoutTheCalendarFrameworkTheLocaleNamesTheWeekdayAndTheFailureIsLoggedOnce) {
    setLocale("fr_FR");
    // Index 0 is Sunday, so 2 is Tuesday and 6 Saturday. Nothing has been put at the framework
    // path here, so the names come from the locale.
    EXPECT_EQ(WLXUILiveCalendarIconSource::weekdayAbbreviation(0), "dim.");
    EXPECT_EQ(WLXUILiveCalendarIconSource::weekdayAbbreviation(2), "mar.");
    EXPECT_EQ(WLXUILiveCalendarIconSource::weekdayAbbreviation(6), "sam.");
    auto path = kestros::root::path(WLXUILiveCalendarIconSource::kCalendarUIFrameworkPath).string();
    // Three names were asked for above, yet one line is logged: the failed lookup is remembered as
    // well as a successful one.
    EXPECT_EQ(logs().count("### Failed to Soft Linked: " + path), 1u) << "looked up once per process";
}

TEST_F(LiveIconTest, WithTheCalendarFrameworkItNamesTheWeekday) {
    auto framework = kestros::root::path(WLXUILiveCalendarIconSource::kCalendarUIFrameworkPath);
    std::filesystem::create_directories(framework.parent_path());
    // The stub has to be in place before the first weekday is asked for, since a failed lookup
    // would be remembered and the file never looked for again.
    std::filesystem::copy_file(WLX_CALENDAR_UI_STUB_PATH, framework);
    setLocale("fr_FR");
    // The stub answers with "d" and the index it was given. No locale name looks like that, so the
    // result shows who answered, and that the index arrives unchanged.
    EXPECT_EQ(WLXUILiveCalendarIconSource::weekdayAbbreviation(0), "d0");
    EXPECT_EQ(WLXUILiveCalendarIconSource::weekdayAbbreviation(6), "d6");
    EXPECT_EQ(WLXUILiveCalendarIconSource::currentLayout().weekday, "d2") << "a Tuesday: index weekday - 1";
    EXPECT_EQ(logs().count("### Failed to Soft Linked"), 0u);
}

TEST_F(LiveIconTest, MidnightATimeZoneAndALocaleChangeEachRedrawOnce) {
    auto view = WLXUICalendarIconView::create();
    EXPECT_FALSE(view->isDeletable());
    auto recorder = std::make_shared<ImageRecorder>();
    WLXUILiveCalendarIconSource* source = view->iconSource().get();
    auto first = view->icon();
    ASSERT_TRUE(first);
    // A pixel value of 0 is fully transparent: the corner lies outside the circle.
    EXPECT_EQ(first->surface().at(0, 0), 0u) << "cropped to a circle";

    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // Setting the clock alone redraws nothing here; the post below is what makes the view fetch a
    // new image. Noon plus 12 hours is 00:00 UTC on the 30th.
    clock().setWall((kTuesdayNoon + 12 * 3600) * 1'000'000'000);  // midnight: Wednesday the 30th
    center.post(ui::kCalendarDayChangedNotification);
    auto second = view->icon();
    EXPECT_NE(second, first);
    EXPECT_EQ(WLXUILiveCalendarIconSource::currentLayout().day, "30");

    // Zone names of the Etc/GMT form have their sign reversed, so this is twelve hours behind UTC:
    // 00:00 on Wednesday becomes 12:00 on Tuesday, and the day is 29 again.
    setTimeZone("Etc/GMT+12");  // back into Tuesday
    center.post(kHDRSHLSignificantTimeChangeNotification);
    EXPECT_NE(view->icon(), second);
    EXPECT_EQ(WLXUILiveCalendarIconSource::currentLayout().day, "29");

    // Each notification hands exactly one image to the delegate.
    source->setDelegate(recorder);
    setLocale("ja_JP");
    center.post(kHDRSHLCurrentLocaleDidChangePlatformNotification);
    center.post(kHDRSHLSignificantTimeChangeNotification);
    center.post(ui::kCalendarDayChangedNotification);
    // The locale change the application object passes on a second later is the same change; the
    // toolkit's own names are never posted in the shell.
    center.post(kHDRSHLCurrentLocaleDidChangeNotification);
    center.post(ui::kSignificantTimeChangeNotification);
    center.post(ui::kCurrentLocaleDidChangeNotification);
    center.post("SomethingElse");
    // Seven notifications were posted and three count: the platform locale change, the significant
    // time change and the day change. Listening to the later locale name too would draw the same
    // change twice.
    EXPECT_EQ(recorder->images.size(), 3u);
}

// The shell application object's own midnight timer is what redraws the icon at midnight.
TEST_F(LiveIconTest, TheShellsMidnightTimerRedrawsTheCalendar) {
    auto view = WLXUICalendarIconView::create();
    auto recorder = std::make_shared<ImageRecorder>();
    view->iconSource()->setDelegate(recorder);
    auto shell = std::make_shared<HDRSHLUIApplication>();
    // The timer is set up with the clock at noon, so midnight is 12 hours off. Going 11 hours
    // stops at 23:00 and a further 61 minutes ends at 00:01, one minute past.
    shell->setupMidnightTimer();
    clock().advance(std::chrono::hours(11));
    // Lets work that has come due run, so that the empty list really means no redraw and not one
    // still waiting.
    drain();
    EXPECT_TRUE(recorder->images.empty()) << "not yet midnight";
    clock().advance(std::chrono::minutes(61));
    drain();
    ASSERT_EQ(recorder->images.size(), 1u);
    EXPECT_EQ(WLXUILiveCalendarIconSource::currentLayout().day, "30");
}

// Stands in for the object the icon reports to. It keeps each diameter in the order heard, so a
// step can tell "told nothing" from "told the same size again".
class RecordingZoomController : public PKCClockIconViewZoomController {
public:
    void clockIconViewPrepareZoom(PKCClockIconView&) override { ++prepared; }
    void clockIconViewSetZoomDiameter(PKCClockIconView&, float d) override { diameters.push_back(d); }
    void clockIconViewCleanupZoom(PKCClockIconView&) override { ++cleaned; }
    int prepared = 0, cleaned = 0;
    std::vector<float> diameters;
};

TEST_F(LiveIconTest, ClockIconScalesAtOrBelowItsRestingSizeAndGrowsAbove) {
    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    auto icon = PKCClockIconView::create({0, 0, 40, 40});
    // The resting size is the circle's full diameter, 36 on this variant, and not the 40-point
    // frame the icon was created with. Every scale below is measured against it.
    ASSERT_EQ(icon->circleView()->fullDiameter(), 36);
    auto zc = std::make_shared<RecordingZoomController>();
    icon->setZoomController(zc);

    struct Step {
        float diameter;
        ui::Size bounds;
        double scale;
        std::vector<float> heard;
    };
    // The rows run on one icon, so their order matters. 30 follows 50 and has to shrink the bounds
    // again, which the face hears as 36; 20 follows 30 with the bounds already at 36, so the face
    // hears nothing and only the scale changes.
    const Step steps[] = {
        {50, {50, 50}, 1, {50}},                 // above: the view grows, the face hears the real size
        {30, {36, 36}, 30.0 / 36, {36}},         // back below: bounds reset to the full size first
        {20, {36, 36}, 20.0 / 36, {}},           // still below: only scaled
        {36, {36, 36}, 1, {36}},                 // exactly the full size takes the growing branch
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.diameter);
        // Cleared for each step, so that the list holds just what this one call sent.
        zc->diameters.clear();
        icon->setDiameter(s.diameter);
        EXPECT_EQ(icon->diameter(), s.diameter);
        EXPECT_EQ(icon->bounds().size, s.bounds);
        EXPECT_NEAR(icon->transform().a, s.scale, 1e-6);
        EXPECT_NEAR(icon->transform().d, s.scale, 1e-6);
        EXPECT_EQ(zc->diameters, s.heard);
    }
    // Layout attributes go through the same diameter rule: 18 of 36 is a scale of 0.5, with the
    // centre taken as given.
    icon->applyLayoutAttributes(WLXHexLayoutAttributes::make(12, 34, 18));
    EXPECT_EQ(icon->center(), (ui::Point{12, 34}));
    EXPECT_NEAR(icon->transform().a, 0.5, 1e-6);

    icon->prepareToZoom();
    EXPECT_TRUE(icon->isZooming());
    icon->cleanupAfterZoom();
    EXPECT_EQ(zc->prepared, 1);
    EXPECT_EQ(zc->cleaned, 1);
    // The description reports the diameter asked for, 18, although the bounds are still 36 wide.
    EXPECT_NE(icon->description().find("diameter=18"), std::string::npos);
    EXPECT_TRUE(icon->isAccessibilityElement());
    EXPECT_EQ(icon->accessibilityTraits(), PKCClockIconView::kAccessibilityTraitButton);
    EXPECT_EQ(icon->accessibilityLabel(), "") << "no bundle: the empty default";
}

TEST_F(LiveIconTest, TheCircleViewIsLentOnceAndComesBackWhole) {
    auto icon = PKCClockIconView::create({0, 0, 40, 40});
    // Hidden on purpose before the loan: restoring must show the view again whatever state it was
    // lent in.
    icon->setCircleViewHidden(true);
    EXPECT_TRUE(icon->circleView()->isHidden());
    icon->setPaused(true);
    EXPECT_TRUE(icon->circleView()->isPaused());

    auto other = ui::View::create();
    // A leftover scale would distort the circle in the borrower's view, so lending resets the
    // transform to identity.
    icon->circleView()->setTransform(ui::AffineTransform::scale(3, 3));
    auto circle = icon->borrowCircleView();
    EXPECT_TRUE(circle->transform().isIdentity());
    // The borrower may move the view to another parent and change its alpha; both are undone by
    // the restore below.
    other->addSubview(circle);
    circle->setAlpha(0.2);
    // Caught by hand because the exact message is checked too. ADD_FAILURE is reached only if the
    // second borrow returns normally.
    try {
        icon->borrowCircleView();
        ADD_FAILURE() << "a second borrow must raise";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Attempt to borrow circleView from PKCClockIconView -- but it's already borrowed");
    }
    // While the circle is lent, the new bounds must not pull it back or resize it. They take
    // effect at the restore, where its frame becomes 30 x 30.
    icon->setBounds({0, 0, 30, 30});
    icon->layoutSubviews();
    EXPECT_EQ(circle->superview(), other) << "a lent circle view is not laid out by the icon";

    icon->restoreCircleView();
    EXPECT_FALSE(icon->isCircleViewBorrowed());
    EXPECT_EQ(circle->superview(), icon);
    EXPECT_FALSE(circle->isHidden());
    EXPECT_DOUBLE_EQ(circle->alpha(), 1);
    EXPECT_EQ(circle->frame(), (ui::Rect{0, 0, 30, 30}));
    icon->restoreCircleView();  // not lent: nothing happens
    // Borrowing works again after the extra restore, so that call left the loan state in order.
    EXPECT_NO_THROW(icon->borrowCircleView());
}

// Both a view controller and a zoom animator, so that it can be added as a child and also receive
// the prepare call. It keeps the circle view and the two diameters it was given, and the other
// animator calls do nothing.
class FakeFaceZoomController : public ui::ViewController, public PKCIconZoomAnimator {
public:
    void prepareToZoomWithIconView(const std::shared_ptr<PKCCircleClockIconView>& iconView, float minDiameter,
                                   float maxDiameter) override {
        circle = iconView;
        min = minDiameter;
        max = maxDiameter;
    }
    void setZoomFraction(float, float) override {}
    void cleanupAfterZoom() override {}
    bool moved = false;
    // True only while there is a parent: being taken out passes null and sets it back to false.
    void didMoveToParentViewController(const ui::ViewControllerPtr& parent) override { moved = parent != nullptr; }
    std::shared_ptr<PKCCircleClockIconView> circle;
    float min = 0, max = 0;
};

TEST_F(LiveIconTest, TheClockIconHostsTheFacesZoomViewForTheZoom) {
    auto controller = PKCClockIconViewController::create();
    auto icon = controller->clockIconView();
    ASSERT_TRUE(icon);
    EXPECT_EQ(controller->view(), icon);
    EXPECT_EQ(icon->bounds().size, (ui::Size{40, 40}));
    // The icon holds its zoom controller weakly, so someone else has to keep the controller alive
    // for as long as the icon should zoom.
    EXPECT_FALSE(icon->zoomController().expired()) << "the controller is the icon's zoom controller";

    auto face = ui::makeViewController<FakeFaceZoomController>();
    // This one call makes the face a child, sizes its view to the screen, puts that view in the
    // icon and prepares the zoom, which is when the circle view is lent.
    controller->addClockZoomViewController(face);
    EXPECT_EQ(controller->zoomViewController(), face);
    EXPECT_TRUE(face->moved);
    EXPECT_EQ(face->view()->frame(), ui::Screen::main().bounds());
    EXPECT_EQ(icon->zoomView(), face->view());
    EXPECT_EQ(face->view()->superview(), icon);
    EXPECT_EQ(face->circle, icon->circleView()) << "the face borrows the icon's circle view";
    EXPECT_TRUE(icon->isCircleViewBorrowed());
    EXPECT_EQ(face->min, WLXUIIconView::centerIconDiameter());
    EXPECT_EQ(face->max, WLXUIIconView::maximumZoomDiameter());
    icon->setBounds({0, 0, 100, 100});
    icon->layoutSubviews();
    EXPECT_EQ(face->view()->center(), (ui::Point{50, 50})) << "the face's view is centred in the icon";

    // Cleaning up the icon alone undoes the whole hosting: the circle view comes home, the zoom
    // view is dropped and the controller lets go of the face.
    icon->cleanupAfterZoom();
    EXPECT_FALSE(icon->isCircleViewBorrowed());
    EXPECT_FALSE(icon->zoomView());
    EXPECT_FALSE(controller->zoomViewController());
    controller->pauseClockIcon(true);
    EXPECT_TRUE(icon->circleView()->isPaused());
}

TEST_F(LiveIconTest, TheFaceLendsItsZoomControllerToTheClockIconAndTakesItBack) {
    // The face controller is one shared instance, and the first check needs its zoom controller
    // not to be out on loan.
    auto face = PKCClockViewController::sharedInstance();
    EXPECT_FALSE(face->iconZoomViewControllerIfBorrowed());
    auto lent = face->borrowIconZoomViewController();
    ASSERT_TRUE(lent);
    EXPECT_EQ(face->iconZoomViewControllerIfBorrowed(), lent);
    // The loan is handed out as a general view controller; the cast reaches the zoom state checked
    // below.
    auto zoom = std::dynamic_pointer_cast<PKCClockIconZoomViewController>(lent);
    ASSERT_TRUE(zoom);

    auto controller = PKCClockIconViewController::create();
    controller->addClockZoomViewController(lent);
    auto icon = controller->clockIconView();
    EXPECT_TRUE(zoom->isPreparedToZoom());
    EXPECT_EQ(zoom->iconView(), icon->circleView());
    EXPECT_EQ(zoom->maxDiameter(), WLXUIIconView::maximumZoomDiameter());
    EXPECT_EQ(lent->view()->superview(), icon) << "the face's view grows out of the icon";
    // The fraction becomes the opacity of the face's view, so halfway through the zoom it is half
    // visible.
    zoom->setZoomFraction(0.5f, 80);
    EXPECT_DOUBLE_EQ(lent->view()->alpha(), 0.5);

    // Hidden here so that the check after the restore means something; a view that had stayed
    // visible would pass anyway.
    lent->view()->setHidden(true);
    // Taken apart from the inside out: the icon gives up the hosted view, the zoom controller ends
    // its own zoom, and only then does the face take the controller back.
    icon->cleanupAfterZoom();
    zoom->cleanupAfterZoom();
    face->restoreIconZoomController();
    EXPECT_FALSE(face->iconZoomViewControllerIfBorrowed());
    EXPECT_FALSE(lent->view()->isHidden()) << "shown again once given back";
    EXPECT_FALSE(icon->isCircleViewBorrowed());
    EXPECT_EQ(face->borrowIconZoomViewController(), lent) << "the kit keeps the one controller";
}

// The weekday's colour as drawn: red text, except black in Japanese.
TEST_F(LiveIconTest, TheCalendarIconIsDrawnWithRealText) {
    struct Case {
        const char* locale;
        bool red;
    };
    for (const Case& c : {Case{"en_US", true}, Case{"ja_JP", false}}) {
        SCOPED_TRACE(c.locale);
        setLocale(c.locale);
        auto view = WLXUICalendarIconView::create();
        // The icon is 40 points across, so this centre makes it fill the root exactly and the
        // pixel ranges below can be read as icon coordinates.
        view->setCenter({20, 20});
        auto root = ui::View::create({0, 0, 40, 40});
        root->setBackgroundColor(ui::Color::black());
        root->addSubview(view);
        auto surface = ui::renderView(*root);
        ASSERT_TRUE(surface);
        // Optional: with the variable set, each drawing is also written out as a PNG named after
        // its locale, to be looked at by eye.
        if (const char* dir = std::getenv("WLX_HEXTON_PNG_DIR")) {
            std::filesystem::create_directories(dir);
            ui::writePNG(*surface, std::filesystem::path(dir) / (std::string("calendar-") + c.locale + ".png"));
        }
        int redPixels = 0, darkTextPixels = 0;
        // The weekday line, 11.6 to about 23 points down (pixels at scale 2).
        for (int y = 24; y < 44; ++y)
            for (int x = 16; x < 64; ++x) {
                // The pixel holds alpha, red, green and blue from the high byte down.
                uint32_t p = surface->at(x, y);
                int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                // The limits are loose because smoothed text edges blend into the white. White
                // itself fails both tests, having all three channels high, so only the text's own
                // pixels are counted.
                if (r > 180 && g < 140 && b < 140) ++redPixels;
                if (r < 100 && g < 100 && b < 100) ++darkTextPixels;
            }
        if (c.red) {
            EXPECT_GT(redPixels, 10);
        } else {
            EXPECT_EQ(redPixels, 0);
            EXPECT_GT(darkTextPixels, 10);
        }
        // The day's digits below it, black on white.
        int dayPixels = 0;
        // Rows 64 to 75 are points 32 to 38, well below the weekday line. The low byte is blue,
        // 255 for white and 0 for black, so one channel is enough here.
        for (int y = 64; y < 76; ++y)
            for (int x = 20; x < 60; ++x)
                if ((surface->at(x, y) & 0xFF) < 100) ++dayPixels;
        EXPECT_GT(dayPixels, 10);
    }
}

}  // namespace
}  // namespace whirlex
