// The shell's default client factory (page, action menu, replies, hand-off activity) and the
// notification list's cell factories: plug-ins of the system folder claiming sections, duplicates,
// later section updates, declines and missing answers falling back to the default cell.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Whirlex/Notifications/WLXBulletinAlertViewController.h"
#include "Whirlex/Notifications/WLXBulletinDefaultFactory.h"
#include "Whirlex/Notifications/WLXNotificationCenterCellFactoryManager.h"
#include "Whirlex/Notifications/WUISQuickLongLook.h"
#include "kestros/base/ClassRegistry.h"
#include "kestros/log/Sink.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Surface.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using kestros::plist::Value;
using kestros::postrel::PSTAction;
using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::PSTResponse;
namespace fs = std::filesystem;

// A response as it goes out for a bulletin of the chat section (which has no record).
PSTResponse chatResponse(std::string id, std::string actionID, std::optional<std::string> context = std::nullopt) {
    // The braces fill the first three members in order, and the section is then set by name. Tests
    // compare such a response with what the factory sent through the whole struct's ==, so a
    // helper that left out the section would not match.
    PSTResponse r{std::move(id), std::move(actionID), std::move(context)};
    r.sectionID = "com.example.chat";
    return r;
}

// Builds the bulletin that the tests below share. The title and message are fixed because several
// expectations repeat them word for word, among them the check that the message text does not
// reach the log.
std::shared_ptr<PSTBulletin> bulletin(std::string id, std::string section) {
    auto b = std::make_shared<PSTBulletin>();
    b->bulletinID = std::move(id);
    b->sectionID = std::move(section);
    // Read from the member, because the id parameter was moved from two lines above. "b1" gives
    // "match-b1", the value the hand-off test looks for.
    b->publisherMatchID = "match-" + b->bulletinID;
    b->title = "Dinner plans";
    b->message = "Table for two at eight";
    return b;
}

// Defaults describe a plain action. In the menu test, mode 0 keeps an action out of the menu,
// behavior 1 makes it ask for text before anything is sent, and style 1 turns up as item type 2.
// The title derives from the identifier: "like" becomes "Title like".
PSTAction action(std::string id, int64_t mode, int64_t behavior = 0, int64_t style = 0) {
    PSTAction a;
    a.identifier = std::move(id);
    a.activationMode = mode;
    a.behavior = behavior;
    a.appearance.title = "Title " + a.identifier;
    a.appearance.style = style;
    return a;
}

std::vector<uint8_t> pngBytes() {
    auto bytes = kestros::ui::encodePNG(kestros::ui::Surface::make(3, 3, 0xff00ff00));
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one. A failed encoding is therefore reported here and the caller goes on with
    // an empty vector.
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<uint8_t>{};
}

// Records the order of the factory's callbacks and holds on to the text input completion. The test
// thus plays the wearer: it decides when the input ends and with what outcome, and can look at the
// state in between.
struct Delegate : WUISBulletinClientFactoryDelegate {
    void clientFactoryRequestsTextInputWithCompletion(WUISBulletinClientFactory&, TextInputCompletion completion) override {
        calls.push_back("textInput");
        pending = std::move(completion);
    }
    void clientFactoryDidPerformAction(WUISBulletinClientFactory&) override { calls.push_back("performed"); }
    std::vector<std::string> calls;
    TextInputCompletion pending;
};

class FactoryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Sets every bit of the logging mask, so that the messages the tests look for are produced
        // and can be captured by the sink. TearDown puts the mask back to 0, because it outlives
        // the fixture.
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        log_ = kestros::log::CaptureSink::install();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order: the sink goes first, then the mask, then the base fixture
        // that was set up before both.
        log_->uninstall();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Makes a factory wired to the fixture: responses land in sent_ and callbacks in delegate_.
    // Each call replaces item_, so a test that needs the item must use it before asking for
    // another factory. The sender captures this, so the factory must not send after the fixture is
    // gone.
    std::shared_ptr<WLXBulletinDefaultFactory> factory(const PSTBulletinPtr& seed, kestros::postrel::PSTAttachmentData a = nullptr) {
        item_ = WLXBulletinAlertItem::itemWithSeedBulletin(seed, std::nullopt, a);
        auto f = std::make_shared<WLXBulletinDefaultFactory>(item_);
        f->setResponseSender([this](const PSTResponse& r) { sent_.push_back(r); });
        f->setDelegate(delegate_);
        return f;
    }
    std::shared_ptr<kestros::log::CaptureSink> log_;
    WLXBulletinAlertItemPtr item_;
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    std::vector<PSTResponse> sent_;
};

TEST_F(FactoryTest, TheDefaultPageShowsTitleMessageAndOnlyAnImageAttachment) {
    auto seed = bulletin("b1", "com.example.chat");
    auto extra = bulletin("b2", "com.example.chat");
    // The second round attaches bytes that are not a PNG. The page must then come without an image
    // while title and message stay as they were.
    for (bool image : {true, false}) {
        auto bytes = image ? pngBytes() : std::vector<uint8_t>{'n', 'o', 't', ' ', 'p', 'n', 'g'};
        auto f = factory(seed, std::make_shared<const std::vector<uint8_t>>(bytes));
        // The page of the seed alone: a merged item's message is the pending count instead.
        auto page = f->primaryPagePresentation();
        // A new factory is built on the same item, now holding both bulletins, to see the seed
        // listed first and the added one after it. The next round starts from a fresh item made by
        // factory(), so the extra bulletin does not pile up.
        item_->addAdditionalBulletins({extra});
        f = std::make_shared<WLXBulletinDefaultFactory>(item_);
        EXPECT_EQ(f->bulletins(), (std::vector<PSTBulletinPtr>{seed, extra}));
        EXPECT_TRUE(f->shouldClearBulletinsAfterDismissal());
        EXPECT_TRUE(f->shouldClearBulletinsAfterDismissalForReason(3));
        // The answer for a reason follows the general flag: true by default, false once the flag
        // is cleared, with the same reason 3 asked both times.
        f->setShouldClearBulletinsAfterDismissal(false);
        EXPECT_FALSE(f->shouldClearBulletinsAfterDismissalForReason(3));
        // The checks below dereference the controller, so a page of another type has to end the
        // test here.
        auto vc = std::dynamic_pointer_cast<WUISBulletinDefaultClientViewController>(page->viewController);
        ASSERT_TRUE(vc);
        EXPECT_EQ(vc->title(), "Dinner plans");
        EXPECT_EQ(vc->message(), "Table for two at eight");
        EXPECT_EQ(vc->imageAttachment() != nullptr, image);
        // No shell string table here: the subtitle format is empty, never the key.
        auto format = page->customInfo.at(WUISBulletinQuickLookSubtitleFormatForCoalescingKey);
        // This also proves the key's presence and type: at() above throws when the key is missing,
        // and any_cast throws when the value is not a std::string.
        EXPECT_EQ(std::any_cast<std::string>(format), "");
    }
}

// A message longer than the screen scrolls with the crown, as the long look does, and the page
// tells the alert where its content is (so that the alert's time label can fade).
TEST_F(FactoryTest, TheDefaultPagesLongTextScrollsWithTheCrown) {
    // Keeps the vertical offset of each report, so that the last one can be compared with where
    // the scroll view came to rest.
    struct Scrolls : WUISBulletinQuickLongLookViewControllerDelegate {
        std::vector<double> offsets;
        void quickLongLookDidScrollToContentOffset(WUISBulletinQuickLongLookViewController&, kestros::ui::Point p) override {
            offsets.push_back(p.y);
        }
    };
    std::string message;
    // Forty copies of a 57 character sentence make 2280 characters, meant to be far more than a
    // watch screen shows. The ASSERT further down confirms that it really overflows.
    for (int i = 0; i < 40; ++i) message += "The ferry to Korvell leaves from pier nine at half past. ";
    auto vc = std::make_shared<WUISBulletinDefaultClientViewController>("Ada Okafor", message, nullptr);
    auto scrolls = std::make_shared<Scrolls>();
    vc->setQuickLongLookDelegate(scrolls);
    auto window = kestros::ui::Window::create();
    window->makeKeyAndVisible();
    window->setRootViewController(vc);
    auto scroll = vc->scrollView();
    ASSERT_TRUE(scroll);
    EXPECT_EQ(vc->view(), scroll);
    // Sizes are read right after this, so the pending layout has to run first.
    scroll->layoutIfNeeded();
    EXPECT_EQ(scroll->crownInputScrollDirection(), 2);
    EXPECT_EQ(scroll->crownIndicatorMode(), 1);
    // Without an action menu the scrollable area ends at the lower edge of the text. With a menu
    // it ends at the menu's lower edge, as the menu test checks.
    EXPECT_EQ(scroll->contentSize().height, vc->contentView()->frame().maxY());
    ASSERT_GT(scroll->contentSize().height, scroll->bounds().height()) << "the text is longer than the screen";
    EXPECT_TRUE(scroll->isFirstResponder()) << "the crown turns it once it is shown";
    EXPECT_TRUE(window->sendCrownRotation(20));
    // The largest offset is the content height less the visible height: 900 points of text on a
    // 200 point screen would give 700. The crown turn is big enough to reach the end, and the
    // offset must stop exactly there and not overshoot.
    const double bottom = scroll->contentSize().height - scroll->bounds().height();
    EXPECT_EQ(scroll->contentOffset().y, bottom);
    ASSERT_FALSE(scrolls->offsets.empty());
    EXPECT_EQ(scrolls->offsets.back(), bottom);
    // Takes the page off the window while the page and its delegate are still alive.
    window->setRootViewController(nullptr);
}

// What the alert shows of a bulletin no plug-in draws: without a drawn page the alert is a black
// screen.
TEST_F(FactoryTest, TheDefaultPageDrawsItsTitleAndMessageAboveItsImage) {
    auto red = kestros::ui::Image::fromSurface(kestros::ui::Surface::make(40, 20, 0xFFFF0000u));
    auto vc = std::make_shared<WUISBulletinDefaultClientViewController>("Ada Okafor", "Lunch at noon?", red);
    auto view = vc->view();
    // The view is not in a window here, so nothing else lays it out before the frames are measured
    // and the picture is taken.
    view->layoutIfNeeded();
    auto content = vc->contentView();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->superview(), view);
    EXPECT_EQ(content->title(), "Ada Okafor");
    EXPECT_EQ(content->message(), "Lunch at noon?");
    EXPECT_EQ(content->frame().width(), view->bounds().width());
    // The image surface is 20 pixels high, so a height above 40 cannot come from the image alone
    // at one point per pixel; the text must have added to it.
    EXPECT_GT(content->frame().height(), 40) << "as tall as its text and image";
    // A black background keeps the white text and the red image apart from everything else when
    // the pixels are sorted by colour.
    auto shot = kestros::ui::renderView(*view, {.background = kestros::ui::Color::black()});
    ASSERT_TRUE(shot);
    // White text in the upper part, the red image under it.
    int textTop = -1, textBottom = -1, redTop = -1;
    // Scans from the top row down. -1 means not seen yet, so textTop and redTop keep the first
    // matching row, while textBottom is overwritten until the last one.
    for (int y = 0; y < shot->height; ++y)
        for (int x = 0; x < shot->width; ++x) {
            const uint32_t p = shot->at(x, y);
            // Pixels are 0xAARRGGBB: the image's 0xFFFF0000 splits into red 0xFF, green 0 and blue
            // 0.
            const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // The limits leave room for blending. A soft glyph edge such as 0x80 grey counts
            // neither as text nor as image, and pure red fails here because its green and blue are
            // low.
            if (r > 0xC0 && g > 0xC0 && b > 0xC0) {
                if (textTop < 0) textTop = y;
                textBottom = y;
            }
            if (r > 0xC0 && g < 0x40 && b < 0x40 && redTop < 0) redTop = y;
        }
    EXPECT_GE(textTop, 0) << "the title and message are drawn";
    // A missing image fails this as well: redTop stays -1, which is not greater than textBottom,
    // whether text was found or not.
    EXPECT_GT(redTop, textBottom) << "the image is drawn below the text";
}

// The default page in a window: what the wearer's taps and pulls report to the alert.
class DefaultPageTest : public FactoryTest {
protected:
    // Notes one word per callback, so a test can compare the whole list and notice a second or a
    // wrong report as well as a missing one.
    struct Reports : WUISBulletinQuickLongLookViewControllerDelegate {
        std::vector<std::string> calls;
        void didTapIconInQuickLongLook(WUISBulletinQuickLongLookViewController&) override { calls.push_back("icon"); }
        void didTapLongLookContentInQuickLongLook(WUISBulletinQuickLongLookViewController&) override { calls.push_back("content"); }
        void didTapQuickLookInQuickLongLook(WUISBulletinQuickLongLookViewController&) override { calls.push_back("quickLook"); }
        void didSwipeToDismissInQuickLongLook(WUISBulletinQuickLongLookViewController&) override { calls.push_back("swipe"); }
    };
    void SetUp() override {
        FactoryTest::SetUp();
        page_ = std::make_shared<WUISBulletinDefaultClientViewController>("Ada Okafor", "Lunch at noon?", nullptr);
        reports_ = std::make_shared<Reports>();
        page_->setQuickLongLookDelegate(reports_);
        window_ = kestros::ui::Window::create();
        window_->makeKeyAndVisible();
        // Showing the page in the window loads its view, so tests of this fixture work on a loaded
        // page. The header test builds a second page to cover the case where the info comes before
        // the view.
        window_->setRootViewController(page_);
        page_->scrollView()->layoutIfNeeded();
        drain();
    }
    void TearDown() override {
        // The page leaves the window and the window is hidden before the base fixture takes down
        // the environment they run in.
        window_->setRootViewController(nullptr);
        window_->setHidden(true);
        FactoryTest::TearDown();
    }
    kestros::ui::Point centreOf(const kestros::ui::ViewPtr& v) {
        // Converting to nullptr gives window coordinates, which is what the window's tap and
        // sendTouch take. The frame would not do, because it is relative to the superview and
        // ignores how far the page is scrolled.
        auto r = v->convertRectTo(v->bounds(), nullptr);
        return {r.origin.x + r.width() / 2, r.origin.y + r.height() / 2};
    }
    // Pulls the finger down by dy (the content follows at half speed past the top), 10 points each
    // 10 ms, then lets go.
    void pullDown(double dy) {
        const double x = 60, y0 = 60;
        window_->sendTouch(7, kestros::ui::TouchPhase::Began, {x, y0});
        double y = y0;
        // One step more than dy divided by ten, so the finger always travels somewhat further than
        // asked: dy 45 gives 5 steps and 50 points, and dy 40 gives 50 points too. At half speed
        // the content then moves 25.
        for (int i = 0; i < 1 + int(dy / 10); ++i) {
            // Time has to pass between the moves, or the finger would cover the distance in an
            // instant. Ten points in 10 ms is a steady 1000 points per second.
            advance(std::chrono::milliseconds(10));
            y += 10;
            window_->sendTouch(7, kestros::ui::TouchPhase::Moved, {x, y});
        }
        window_->sendTouch(7, kestros::ui::TouchPhase::Ended, {x, y});
        // Lets what the release started run its course before the reports are compared or the next
        // pull begins.
        advance(std::chrono::seconds(1));
    }
    std::shared_ptr<WUISBulletinDefaultClientViewController> page_;
    std::shared_ptr<Reports> reports_;
    kestros::ui::WindowPtr window_;
};

TEST_F(DefaultPageTest, TapsOnTheHeaderTheContentAndTheQuickLookReachTheDelegate) {
    auto header = page_->headerView();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->superview(), page_->scrollView());
    const auto bar = header->convertRectTo(header->bounds(), nullptr);
    // Four points in from the bar's right edge at half its height: still on the header, but away
    // from the icon, so that the tap tests the bar itself.
    const kestros::ui::Point headerAway{bar.maxX() - 4, bar.origin.y + bar.height() / 2};
    // The mode matters for the text alone: the same tap is reported as the quick look in mode 0
    // and as the long look's content in mode 1. The icon and the rest of the bar report an icon
    // tap in both.
    struct Case {
        const char* name;
        uint32_t mode;
        const char* where;
        const char* call;
    } cases[] = {
        {"quick look, the text", 0, "content", "quickLook"},
        {"quick look, the header's icon", 0, "icon", "icon"},
        {"quick look, the header's bar", 0, "header", "icon"},
        {"long look, the text", 1, "content", "content"},
        {"long look, the header's icon", 1, "icon", "icon"},
        {"long look, the header's bar", 1, "header", "icon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Page and reports are shared by all rows, so what the row before left behind must go.
        reports_->calls.clear();
        page_->setPresentationMode(c.mode);
        const std::string where = c.where;
        // Worked out anew for each row, after the mode is set, so the tap follows the views if the
        // mode moves them.
        const auto at = where == "content" ? centreOf(page_->contentView())
                        : where == "icon"  ? centreOf(header->iconView())
                                           : headerAway;
        window_->tap(at);
        // Moves the test's clock on before the comparison, which also keeps the taps of successive
        // rows a second apart.
        advance(std::chrono::seconds(1));
        EXPECT_EQ(reports_->calls, std::vector<std::string>{c.call}) << "one report per tap";
    }
}

TEST_F(DefaultPageTest, PullingThePageDownPastTheThresholdSwipesItAway) {
    // Both pulls are scaled from the threshold. Were it 40, the short pull of 20 would take 3
    // steps, 30 points for the finger and 15 for the content; the long pull of 160 would take 17
    // steps, 170 and 85. The first stays below the threshold, the second is well past it.
    struct Case {
        double pull;
        bool swiped;
    } cases[] = {{WUISSwipeToDismissThreshold / 2, false}, {WUISSwipeToDismissThreshold * 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pull);
        reports_->calls.clear();
        pullDown(c.pull);
        EXPECT_EQ(reports_->calls, c.swiped ? std::vector<std::string>{"swipe"} : std::vector<std::string>{});
    }
}

// The header's bar shows what the header info answers; a new info replaces it.
TEST_F(DefaultPageTest, TheHeaderIsFedFromTheHeaderInfo) {
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin("b1", "com.example.chat"), std::nullopt, nullptr);
    auto icon = kestros::ui::Image::fromSurface(kestros::ui::Surface::make(4, 4));
    page_->setHeaderInfo(std::make_shared<WLXBulletinHeaderInfo>(
        item, WUISCustomInfo{{WUISBulletinLongLookTitleKey, std::string("Garden club")}, {WUISBulletinQuickLookIconKey, icon}}));
    auto header = page_->headerView();
    EXPECT_EQ(header->titleLabel()->text(), "Garden club");
    EXPECT_EQ(header->iconView()->image(), icon);
    // An info without custom values must not leave "Garden club" standing: the title falls back to
    // the item's app name.
    page_->setHeaderInfo(std::make_shared<WLXBulletinHeaderInfo>(item, WUISCustomInfo{}));
    EXPECT_EQ(header->titleLabel()->text(), item->appName());

    // A page loaded after its info came shows it too; the info answers as a header's data source.
    auto later = std::make_shared<WUISBulletinDefaultClientViewController>("Ada Okafor", "Lunch at noon?", nullptr);
    auto info = std::make_shared<WLXBulletinHeaderInfo>(
        item, WUISCustomInfo{{WUISBulletinLongLookTitleKey, std::string("Allotments")},
                             {WUISBulletinQuickLookSubtitleKey, std::string("From Ana")},
                             {WUISBulletinQuickLookSubtitleColorKey, kestros::ui::Color::rgb(0, 1, 0)},
                             {WUISBulletinLongLookPlatterColorKey, kestros::ui::Color::rgb(0, 0, 1)},
                             {WUISBulletinLongLookHeaderRoundedCornersKey, int64_t(1)}});
    // Set before view() is first called, the reverse of page_, so the page has to keep the info
    // and hand it to the header when that is created.
    later->setHeaderInfo(info);
    (void)later->view();
    ASSERT_TRUE(later->headerView());
    EXPECT_EQ(later->headerView()->titleLabel()->text(), "Allotments");
    // The pointer is converted to the base type so that both sides of the comparison have the same
    // type. It checks identity: the header asks this very info, not a copy of its values.
    EXPECT_EQ(later->headerView()->dataSource(), std::static_pointer_cast<WUISAlertHeaderViewDataSource>(info));
    // The questions go through the data source interface, the way a header view asks them, and
    // each answer must be the custom value given above.
    WUISAlertHeaderViewDataSource& source = *info;
    auto& h = *later->headerView();
    EXPECT_EQ(source.subtitleForHeaderView(h), "From Ana");
    EXPECT_EQ(source.subtitleColorForHeaderView(h), kestros::ui::Color::rgb(0, 1, 0));
    EXPECT_EQ(source.longLookPlatterColorForHeaderView(h), kestros::ui::Color::rgb(0, 0, 1));
    EXPECT_EQ(source.roundedCornersForHeaderView(h), 1);
}

// A menu given to the page after it loaded takes the place of the one it had, below the text.
TEST_F(DefaultPageTest, ANewMenuReplacesTheOldOneBelowTheText) {
    // The menus differ in length, one row against two, so the height measured below also tells
    // which one was laid out.
    auto first = WUISBulletinActionMenu::create({VUKActionItem::actionItemWithImage(nullptr, "Like", nullptr)});
    auto second = WUISBulletinActionMenu::create({VUKActionItem::actionItemWithImage(nullptr, "Like", nullptr),
                                                  VUKActionItem::actionItemWithImage(nullptr, "Mute", nullptr)});
    page_->setActionMenu(first);
    page_->setActionMenu(second);
    auto scroll = page_->scrollView();
    // The first menu's table has to leave the page altogether; otherwise both would lie under the
    // text.
    EXPECT_EQ(static_cast<kestros::ui::View&>(*first->tableView()).superview(), nullptr);
    ASSERT_EQ(static_cast<kestros::ui::View&>(*second->tableView()).superview(), scroll);
    scroll->layoutIfNeeded();
    const auto menu = static_cast<kestros::ui::View&>(*second->tableView()).frame();
    // The menu starts at the text's lower edge plus the shared layout offset, is two rows high,
    // and its own lower edge ends the scrollable area, so the last row can be scrolled into view.
    EXPECT_EQ(menu.minY(), page_->contentView()->frame().maxY() +
                               WUISBulletinLongLookLayoutAttributes::sharedAttributes().actionMenuOffset());
    EXPECT_EQ(menu.height(), 2 * WUISBulletinActionMenu::kRowHeight);
    EXPECT_EQ(scroll->contentSize().height, menu.maxY());
}

TEST_F(FactoryTest, TheActionMenuHoldsTheBackgroundActionsAndSendsTheirResponses) {
    auto seed = bulletin("b1", "com.example.chat");
    // Four actions that differ in one respect each. "open" has mode 0 and stays out of the menu;
    // "like" sends at once; "reply" asks for text; "delete" has style 1.
    seed->supplementaryActions = {action("open", 0), action("like", 1), action("reply", 1, 1), action("delete", 1, 0, 1)};
    auto f = factory(seed);
    auto menu = f->actionMenuPresentation();
    // The items are indexed below, so a shorter menu has to end the test here.
    ASSERT_EQ(menu->actionItems.size(), 3u);
    std::vector<std::string> titles;
    for (size_t i = 0; i < 3; ++i) {
        titles.push_back(menu->actionItems[i].title);
        // Tags count positions in the menu and not in the bulletin: "like" is second in
        // supplementaryActions, yet its tag is 0 because "open" was left out.
        EXPECT_EQ(menu->actionItems[i].tag, int64_t(i));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Title like", "Title reply", "Title delete"}));
    EXPECT_EQ(menu->actionItems[0].actionItemType, 0);
    EXPECT_EQ(menu->actionItems[2].actionItemType, 2);

    // Without text input the response goes out during choose() itself, and the delegate then hears
    // that an action was performed.
    menu->actionItems[0].choose();
    EXPECT_EQ(sent_, (std::vector<PSTResponse>{chatResponse("b1", "like")}));
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"performed"}));

    // Text input: nothing goes out until the user entered text; a cancelled input sends nothing.
    struct Case {
        // Success 1 alone sends. With 0 even a text that was given is dropped, and 2 sends nothing
        // either. With 1 and no text the response still goes out, without a context.
        int64_t success;
        std::optional<std::string> context;
        std::vector<PSTResponse> sent;
    } cases[] = {{0, "ignored", {}}, {2, std::nullopt, {}}, {1, "On my way", {chatResponse("b1", "reply", "On my way")}},
                 {1, std::nullopt, {chatResponse("b1", "reply")}}};
    for (auto& c : cases) {
        sent_.clear();
        delegate_->calls.clear();
        menu->actionItems[1].choose();
        EXPECT_EQ(delegate_->calls, std::vector<std::string>{"textInput"});
        // Checked before the completion runs: choosing the reply may ask for text but must not
        // send yet.
        EXPECT_TRUE(sent_.empty());
        delegate_->pending(c.success, c.context);
        EXPECT_EQ(sent_, c.sent);
        // The request for text is one call. "performed" is the second and comes only when a
        // response went out, so a cancelled input leaves the count at 1.
        EXPECT_EQ(delegate_->calls.size(), c.sent.empty() ? 1u : 2u);
    }
}

TEST_F(FactoryTest, ReplySuggestionsAreTheSixStockRepliesInKeyOrder) {
    auto dir = kestros::root::path(kWLXMessagingFrameworkPath);
    fs::create_directories(dir / "fr.lproj");
    ASSERT_TRUE(kestros::plist::writeFile(dir / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("com.example.msg")}}),
                                          kestros::plist::Format::Xml));
    // The table leaves out keys 1, 2 and 4 on purpose: each is answered with the key itself, so
    // six replies come back in their places. The stream is a temporary and closes at the end of
    // this statement, so the file is complete before it is read.
    std::ofstream(dir / "fr.lproj" / (std::string(kWLXMessagingReplyTable) + ".strings"))
        << "\"DEFAULT_REPLY_0\" = \"Oui\";\n\"DEFAULT_REPLY_3\" = \"Merci\";\n\"DEFAULT_REPLY_5\" = \"Plus tard\";\n";
    std::vector<std::string> got;
    // The list is compared on the next line, so the completion has to run before this call
    // returns.
    factory(bulletin("b1", "s"))->textReplySuggestionsForLanguage("fr", [&](std::vector<std::string> r) { got = std::move(r); });
    EXPECT_EQ(got, (std::vector<std::string>{"Oui", "DEFAULT_REPLY_1", "DEFAULT_REPLY_2", "Merci", "DEFAULT_REPLY_4", "Plus tard"}));
}

TEST_F(FactoryTest, TheHandOffActivityCarriesThePublisherMatchIDAndTeam) {
    auto seed = bulletin("b1", "com.example.chat");
    // The team comes from the bulletin's context and becomes the activity's team override. The
    // second bulletin has no such entry, and its override stays empty.
    seed->context["teamID"] = std::string("TEAM555");
    auto f = factory(seed);
    const auto& a = f->trailmark();
    EXPECT_EQ(a.activityType, "com.example.chat");
    EXPECT_EQ(a.suggestedActionType, 2);
    EXPECT_TRUE(a.pairedDeviceOnly);
    EXPECT_EQ(a.teamIdentifierOverride, "TEAM555");
    ASSERT_TRUE(a.userInfo);
    EXPECT_EQ(a.userInfo->at(kPSTBulletinActivityContinuationIdentifierKey), "match-b1");
    // The same address on a second call shows that the factory keeps one activity and does not
    // build a new one per request. The reference is valid as long as f is.
    EXPECT_EQ(&f->trailmark(), &a);

    auto plain = bulletin("b2", "com.example.maps");
    // Without a match identifier there is nothing to continue with: the activity has no user info,
    // and a log message names the section.
    plain->publisherMatchID.reset();
    auto b = WLXBulletinDefaultFactory::trailmarkWithBulletin(*plain);
    EXPECT_FALSE(b.userInfo);
    EXPECT_FALSE(b.teamIdentifierOverride);
    EXPECT_TRUE(log_->contains("A bulletin of section com.example.maps was published without a publisher match identifier"));
}

// --- cell factories ---

struct CellScript {
    // A class missing from the map answers nullopt, which is not the same as claiming an empty
    // set.
    std::map<std::string, std::set<std::string>> sections;  // by class
    std::set<std::string> declined;                        // bulletin identifiers
    std::vector<std::string> calls;
};
// The manager creates the factories by class name, so a test has no way to hand them data. This
// shared script is how it steers them and reads back their calls; SetUp resets it for each test.
CellScript& cells() {
    static CellScript s;
    return s;
}

// Each name makes a class of its own, which the registry needs. The argument must be an array with
// static storage such as kFirst below, since a string literal is not allowed as a template
// argument.
template <const char* Name>
class TestCellFactory : public WUISNotificationCenterCellFactory {
public:
    std::optional<std::set<std::string>> supportedSectionIDs() const override {
        auto it = cells().sections.find(Name);
        if (it == cells().sections.end()) return std::nullopt;
        return it->second;
    }
    bool willProvideCellForBulletin(const PSTBulletinPtr& b) const override { return !cells().declined.count(b->bulletinID); }
    WUISNotificationCenterCellPtr newCellForBulletin(const PSTBulletinPtr& b) override {
        // The bulletin identifiers "nocell" and "noreuse" make a factory fail at exactly one
        // question while it answers the others, to show that the manager falls back question by
        // question.
        if (b->bulletinID == "nocell") return nullptr;
        return kestros::ui::TableViewCell::create(std::string(Name) + "Cell");
    }
    void configureCell(const WUISNotificationCenterCellPtr&, const PSTBulletinPtr& b, const std::string& app,
                       const kestros::ui::ImagePtr&) override {
        cells().calls.push_back(std::string(Name) + " configure " + b->bulletinID + " " + app);
    }
    // Differs from the default cell's 74, so the height alone tells who answered.
    double heightForCellDisplayingBulletin(const PSTBulletinPtr&) override { return 42.5; }
    std::optional<std::string> reuseIdentifierForBulletin(const PSTBulletinPtr& b) override {
        if (b->bulletinID == "noreuse") return std::nullopt;
        return std::string(Name) + "Cell";
    }
};
constexpr char kFirst[] = "WLXTestFirstCellFactory";
constexpr char kSecond[] = "WLXTestSecondCellFactory";
constexpr char kStyled[] = "WLXTestStyledCellFactory";

class StyledCellFactory : public TestCellFactory<kStyled> {
public:
    bool answersConfigureCellWithIconStyle() const override { return true; }
    // This five argument override hides the four argument form of the base class; the using
    // declaration below brings that back into view.
    void configureCell(const WUISNotificationCenterCellPtr&, const PSTBulletinPtr& b, const std::string& app,
                       const kestros::ui::ImagePtr&, int64_t style) override {
        cells().calls.push_back(std::string(kStyled) + " configure " + b->bulletinID + " " + app + " style " + std::to_string(style));
    }
    using TestCellFactory<kStyled>::configureCell;
    // The manager turns the style into a shape: 3 becomes shape 2 and 0 becomes shape 1. Factories
    // that do not override this end up with shape 0.
    std::optional<int64_t> iconStyleForBulletin(const PSTBulletinPtr& b) const override { return b->bulletinID == "square" ? 3 : 0; }
    std::optional<bool> willReconfigureCellWhenModifyingBulletin(const PSTBulletinPtr&, const PSTBulletinPtr&) override { return false; }
    std::optional<bool> performActionForBulletin(const PSTBulletinPtr&) override { return true; }
};

void registerCellClasses() {
    // The registry is shared by the whole process while SetUp runs for each test, so the static's
    // initialiser makes sure the classes are registered once.
    static bool once = [] {
        auto& r = kestros::ClassRegistry::shared();
        r.registerClass<TestCellFactory<kFirst>>(kFirst);
        r.registerClass<TestCellFactory<kSecond>>(kSecond);
        r.registerClass<StyledCellFactory>(kStyled);
        // A registered class that is no cell factory. It gives bundle E a principal class that
        // exists but has the wrong type, unlike G, whose class is not registered.
        r.registerClass<kestros::Object>("WLXTestPlainObject");
        return true;
    }();
    (void)once;
}

// Writes a bundle folder for the manager to find. Without a principal the key is left out of
// Info.plist and not written empty. The function returns void because ASSERT needs that; a failure
// there leaves this helper, not the calling test.
void installCellBundle(const std::string& name, std::optional<std::string> principal, bool executable = true) {
    auto dir = kestros::root::path(kWLXNotificationCenterCellFactoryFolder) / name;
    fs::create_directories(dir);
    std::vector<std::pair<std::string, Value>> info{{"CFBundleIdentifier", Value("com.example." + name)}};
    if (executable) {
        // The copy is named "Cells" because CFBundleExecutable below gives that name; the two must
        // agree.
        fs::copy_file(WHIRLEX_MARKER_PLUGIN, dir / "Cells", fs::copy_options::overwrite_existing);
        info.push_back({"CFBundleExecutable", Value("Cells")});
    }
    if (principal) info.push_back({"NSPrincipalClass", Value(*principal)});
    ASSERT_TRUE(kestros::plist::writeFile(dir / "Info.plist", Value::dictionary(info), kestros::plist::Format::Xml));
}

class CellFactoryManagerTest : public FactoryTest {
protected:
    void SetUp() override {
        FactoryTest::SetUp();
        registerCellClasses();
        // Script and bundles have to be in place before the manager is created at the end, since
        // that is when it loads the folder and asks each factory for its sections.
        cells() = CellScript{};
        cells().sections[kFirst] = {"com.example.chat", "com.example.shared"};
        // Both factories claim com.example.shared, which sets up the conflict the first test looks
        // at.
        cells().sections[kSecond] = {"com.example.shared", "com.example.maps"};
        cells().sections[kStyled] = {"com.example.styled"};
        // The leading letters fix the order the tests count on: A is container 0, B is 1 and C is
        // 2, and of A and B the earlier one gets the shared section. D to G give no container.
        installCellBundle("A-First", std::string(kFirst));
        installCellBundle("B-Second", std::string(kSecond));
        installCellBundle("C-Styled", std::string(kStyled));
        installCellBundle("D-NoClass", std::nullopt);
        installCellBundle("E-Plain", std::string("WLXTestPlainObject"));
        // A folder without Info.plist cannot be loaded as a bundle, which is a different failure
        // from D, E and G, whose bundles load but lack a usable class.
        fs::create_directories(kestros::root::path(kWLXNotificationCenterCellFactoryFolder) / "F-Empty");
        installCellBundle("G-Unknown", std::string("WLXTestNoSuchCellFactory"));
        manager_ = WLXNotificationCenterCellFactoryManager::create(
            {{}, [this](const PSTResponse& r) { sent_.push_back(r); }});
    }
    // Joins the sections recorded for one factory with commas, so a single comparison covers both
    // missing and surplus ones. Chat and shared give "com.example.chat,com.example.shared"; a
    // factory that serves nothing gives an empty string.
    std::string sectionsOf(const WUISNotificationCenterCellFactoryPtr& f) const {
        std::string out;
        for (auto& [id, g] : manager_->factoriesBySectionID())
            if (g == f) out += (out.empty() ? "" : ",") + id;
        return out;
    }
    std::shared_ptr<WLXNotificationCenterCellFactoryManager> manager_;
};

TEST_F(CellFactoryManagerTest, TheFirstFactoryToClaimASectionServesItAndUnusableBundlesAreLogged) {
    ASSERT_EQ(manager_->containers().size(), 3u);
    auto first = manager_->containers()[0]->factory();
    auto second = manager_->containers()[1]->factory();
    EXPECT_EQ(first->className(), kFirst);
    EXPECT_EQ(sectionsOf(first), "com.example.chat,com.example.shared");
    EXPECT_EQ(sectionsOf(second), "com.example.maps");
    // The container keeps what the factory won and not what it claimed: shared and maps were asked
    // for, and shared had gone to the first.
    EXPECT_EQ(manager_->containers()[1]->supportedSectionIDs(), std::set<std::string>{"com.example.maps"});
    EXPECT_TRUE(log_->contains("Duplicate cell factories for section com.example.shared"));
    EXPECT_TRUE(log_->contains("Adding factory for section ID com.example.maps"));
    EXPECT_TRUE(log_->contains("does not provide a principal class"));
    EXPECT_TRUE(log_->contains("E-Plain provides a non-conformant principal class"));
    EXPECT_TRUE(log_->contains("G-Unknown provides a non-conformant principal class"));
    EXPECT_TRUE(log_->contains("Could not load cell factory bundle from"));
    EXPECT_EQ(first->delegate(), manager_);
    EXPECT_TRUE(std::dynamic_pointer_cast<WUISNotificationCenterDefaultCellFactory>(manager_->defaultFactory()));
    EXPECT_EQ(manager_->bundleRootPath(), kestros::root::path(kWLXNotificationCenterCellFactoryFolder));
}

TEST_F(CellFactoryManagerTest, AFactoryWithoutSectionsIsKeptButServesNothing) {
    // The class now answers nullopt. The manager from SetUp has already asked, so a second one is
    // created to see the new answer.
    cells().sections.erase(kSecond);
    manager_ = WLXNotificationCenterCellFactoryManager::create({{}, nullptr});
    EXPECT_EQ(manager_->containers().size(), 3u);
    EXPECT_EQ(sectionsOf(manager_->containers()[1]->factory()), "");
    EXPECT_TRUE(log_->contains("Cell factory class in bundle"));
    EXPECT_TRUE(log_->contains("B-Second does not support any section IDs"));
}

TEST_F(CellFactoryManagerTest, ReportedSectionsReplaceTheRecordedOnesAndTakenSectionsStay) {
    auto first = manager_->containers()[0]->factory();
    auto second = manager_->containers()[1]->factory();
    cells().sections[kSecond] = {"com.example.chat", "com.example.weather"};
    // The second held maps and now reports chat and weather. Maps is dropped because it is no
    // longer reported, chat stays with the first, and weather is free, so weather is all it ends
    // up with.
    manager_->cellFactoryDidUpdateSupportedSectionIDs(*second, cells().sections[kSecond]);
    EXPECT_EQ(sectionsOf(second), "com.example.weather");
    EXPECT_EQ(sectionsOf(first), "com.example.chat,com.example.shared");
    EXPECT_EQ(manager_->containers()[1]->supportedSectionIDs(), std::set<std::string>{"com.example.weather"});

    // The first drops the shared section: nobody takes it until the second reports again.
    cells().sections[kFirst] = {"com.example.chat"};
    // The second claimed the shared section at the start and lost it. That claim is not
    // remembered, so the section has no factory once the first gives it up.
    manager_->cellFactoryDidUpdateSupportedSectionIDs(*first, cells().sections[kFirst]);
    EXPECT_FALSE(manager_->factoriesBySectionID().count("com.example.shared"));

    // The same class as the first factory but another object: an update is matched by the object
    // that sends it, and one from a stranger changes nothing.
    TestCellFactory<kFirst> stranger;
    manager_->cellFactoryDidUpdateSupportedSectionIDs(stranger, {"com.example.x"});
    EXPECT_TRUE(log_->contains("Received supported section ID update from unknown factory"));
    EXPECT_FALSE(manager_->factoriesBySectionID().count("com.example.x"));
}

TEST_F(CellFactoryManagerTest, EachAnswerComesFromTheSectionsFactoryOrTheDefault) {
    cells().declined = {"declined"};
    // Reuse identifier and cell are answered separately. "noreuse" takes the default identifier
    // but still gets its factory's cell, and "nocell" is the other way round; both keep the
    // factory's 42.5 height. A declined bulletin and a section without a factory get the default
    // for everything.
    struct Case {
        std::string id, section;
        std::string reuse;
        std::string cellReuse;
        int64_t shape;
        bool reconfigure;
        bool action;
        double height;
    } cases[] = {
        {"b1", "com.example.chat", "WLXTestFirstCellFactoryCell", "WLXTestFirstCellFactoryCell", 0, true, false, 42.5},
        {"declined", "com.example.chat", "WUISNotificationCenterDefaultCell", "WUISNotificationCenterDefaultCell", 0, true, false, 74},
        {"b2", "com.example.weather", "WUISNotificationCenterDefaultCell", "WUISNotificationCenterDefaultCell", 0, true, false, 74},
        {"noreuse", "com.example.maps", "WUISNotificationCenterDefaultCell", "WLXTestSecondCellFactoryCell", 0, true, false, 42.5},
        {"nocell", "com.example.maps", "WLXTestSecondCellFactoryCell", "WUISNotificationCenterDefaultCell", 0, true, false, 42.5},
        {"round", "com.example.styled", "WLXTestStyledCellFactoryCell", "WLXTestStyledCellFactoryCell", 1, false, true, 42.5},
        {"square", "com.example.styled", "WLXTestStyledCellFactoryCell", "WLXTestStyledCellFactoryCell", 2, false, true, 42.5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto b = bulletin(c.id, c.section);
        EXPECT_EQ(manager_->reuseIdentifierForBulletin(b), c.reuse);
        auto cell = manager_->newCellForBulletin(b);
        // A cell has to come back even where the factory returned null, since the list could not
        // show the row otherwise.
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), c.cellReuse);
        EXPECT_EQ(manager_->iconShapeForBulletin(b), c.shape);
        EXPECT_EQ(manager_->willReconfigureCellWhenModifyingBulletin(b, b), c.reconfigure);
        EXPECT_EQ(manager_->performActionForBulletin(b), c.action);
        EXPECT_DOUBLE_EQ(manager_->heightForCellDisplayingBulletin(b), c.height);
    }
    EXPECT_TRUE(log_->contains("Factory available for section ID com.example.chat but opted not to provide a cell for bulletin"));
    EXPECT_TRUE(log_->contains("Factory not available for section ID com.example.weather"));
    EXPECT_TRUE(log_->contains("Factory failed to return a reuse identifier for bulletin"));
    EXPECT_TRUE(log_->contains("Factory failed to create a cell for bulletin"));
    // The message text of bulletin() must stay out of the log although several messages about
    // these bulletins were written.
    EXPECT_FALSE(log_->contains("Table for two"));

    // The style reaches only a factory with the styled form; the default cell shows the texts.
    manager_->configureCell(nullptr, bulletin("round", "com.example.styled"), "Chat", nullptr, 1);
    manager_->configureCell(nullptr, bulletin("b1", "com.example.chat"), "Chat", nullptr, 1);
    EXPECT_EQ(cells().calls, (std::vector<std::string>{"WLXTestStyledCellFactory configure round Chat style 1",
                                                       "WLXTestFirstCellFactory configure b1 Chat"}));
    auto b = bulletin("b2", "com.example.weather");
    auto cell = manager_->newCellForBulletin(b);
    manager_->configureCell(cell, b, "Weather", nullptr, 0);
    // Collects the labels among the cell's direct subviews in their order: app name, title,
    // message. Other views, such as an icon, are passed over by the cast.
    std::vector<std::string> texts;
    for (auto& v : cell->subviews())
        if (auto l = std::dynamic_pointer_cast<kestros::ui::Label>(v)) texts.push_back(l->text());
    EXPECT_EQ(texts, (std::vector<std::string>{"Weather", "Dinner plans", "Table for two at eight"}));
}

TEST_F(CellFactoryManagerTest, TheListAsksTheSectionsFactoryThroughTheManager) {
    WLXNotificationCenterListCellFactory list(manager_);
    struct Case {
        std::string id, section, reuse;
        uint32_t shape;
        bool reconfigure, action;
    } cases[] = {
        {"b1", "com.example.chat", "WLXTestFirstCellFactoryCell", 0, true, false},
        {"square", "com.example.styled", "WLXTestStyledCellFactoryCell", 2, false, true},
        {"b2", "com.example.weather", "WUISNotificationCenterDefaultCell", 0, true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto b = bulletin(c.id, c.section);
        EXPECT_EQ(list.reuseIdentifierForBulletin(*b), c.reuse);
        // Here a bulletin is passed by reference and not as a shared pointer, and the answers must
        // equal those of the manager.
        EXPECT_EQ(list.newCellForBulletin(*b)->reuseIdentifier(), c.reuse);
        EXPECT_EQ(list.iconShapeForBulletin(*b), c.shape);
        EXPECT_EQ(list.willReconfigureCellWhenModifyingBulletin(*b, *b), c.reconfigure);
        EXPECT_EQ(list.performActionForBulletin(*b), c.action);
    }
    // The default row shows the icon in the style the list gives.
    auto b = bulletin("b2", "com.example.weather");
    auto cell = list.newCellForBulletin(*b);
    auto icon = kestros::ui::Image::fromSurface(kestros::ui::Surface::make(4, 4), 2);
    list.configureCell(*cell, *b, "Weather", icon, 1);
    // The casts confirm that the default cell is the list's own row type, whose icon, style and
    // app name can then be read directly.
    auto row = std::dynamic_pointer_cast<WLXNotificationListCell>(cell);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->iconView->image(), icon);
    EXPECT_EQ(row->iconStyle, 1u);
    EXPECT_EQ(row->appLabel->text(), "Weather");
    // The same style 1 is passed to a factory without the styled form, so the recorded call ends
    // after the app name, with no style.
    list.configureCell(*list.newCellForBulletin(*bulletin("b1", "com.example.chat")), *bulletin("b1", "com.example.chat"),
                       "Chat", icon, 1);
    EXPECT_EQ(cells().calls.back(), "WLXTestFirstCellFactory configure b1 Chat");
}

TEST_F(CellFactoryManagerTest, AFactoryDismissingABulletinSendsItsDismissResponse) {
    auto b = bulletin("b1", "com.example.chat");
    manager_->cellFactoryRequestDismissBulletin(*manager_->containers()[0]->factory(), b);
    // A bulletin without a dismiss action has nothing to answer with, so the request sends
    // nothing. Once the action is set on the same bulletin, the response carries that action's
    // identifier.
    EXPECT_TRUE(sent_.empty());
    b->dismissAction = action("dismiss", 1);
    manager_->cellFactoryRequestDismissBulletin(*manager_->containers()[0]->factory(), b);
    EXPECT_EQ(sent_, (std::vector<PSTResponse>{chatResponse("b1", "dismiss")}));
}

}  // namespace
}  // namespace whirlex
