#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertDialogViewController.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Surface.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {
namespace {

using namespace kestros::ui;
using namespace std::chrono_literals;
using DS = WLXAlertDialogViewControllerDataSource;
using DL = WLXAlertDialogViewControllerDelegate;

class ScriptedSource : public DS {
public:
    bool respondsTo(Method m) const override { return answers.count(m) > 0; }
    ViewPtr headerViewForDialogView(WLXAlertDialogViewController&) override { return headerView; }
    std::string headerTextForDialogView(WLXAlertDialogViewController&) override { return header; }
    Color headerTextTintColorForDialogView(WLXAlertDialogViewController&) override { return Color::rgb(1, 0.5, 0); }
    std::string contentTextForDialogView(WLXAlertDialogViewController&) override { return content; }
    int numberOfButtonsForDialogView(WLXAlertDialogViewController&) override { return int(buttons.size()); }
    std::optional<std::string> buttonTextForDialogView(WLXAlertDialogViewController&, int i) override {
        return buttons[size_t(i)];
    }
    ViewPtr buttonViewForDialogView(WLXAlertDialogViewController&, int i) override {
        return size_t(i) < buttonViews.size() ? buttonViews[size_t(i)] : nullptr;
    }
    ViewPtr contentViewForDialogView(WLXAlertDialogViewController&) override { return contentView; }
    Font headerFontForDialogView(WLXAlertDialogViewController&) override { return headerFont; }
    Color contentTintTextColorForDialogView(WLXAlertDialogViewController&) override { return contentTint; }
    Font contentFontForDialogView(WLXAlertDialogViewController&) override { return contentFont; }
    Color buttonTextTintColorForDialogView(WLXAlertDialogViewController&, int) override { return buttonTint; }
    Font buttonFontForDialogView(WLXAlertDialogViewController&, int) override { return buttonFont; }
    std::set<Method> answers;
    ViewPtr headerView, contentView;
    Font headerFont = Font::system(19, FontWeight::Bold), contentFont = Font::system(11), buttonFont = Font::system(17, FontWeight::Medium);
    Color contentTint = Color::rgb(0, 0.5, 1), buttonTint = Color::rgb(0.2, 0.8, 0.2);
    std::string header, content;
    std::vector<std::optional<std::string>> buttons;
    std::vector<ViewPtr> buttonViews;
};

class RecordingDelegate : public DL {
public:
    bool respondsTo(Method m) const override { return answers.count(m) > 0; }
    void buttonPressedForDialogView(WLXAlertDialogViewController&, int i) override { events.push_back("pressed " + std::to_string(i)); }
    void willLayoutHeaderViewForDialogView(WLXAlertDialogViewController& d) override {
        events.push_back("will header");
        willFrames["header"] = d.headerView()->frame();
    }
    void didLayoutHeaderViewForDialogView(WLXAlertDialogViewController& d) override {
        events.push_back("did header");
        didFrames["header"] = d.headerView()->frame();
    }
    void willLayoutButtonViewForDialogView(WLXAlertDialogViewController& d, int i) override {
        events.push_back("will button " + std::to_string(i));
        willFrames["button " + std::to_string(i)] = d.buttonViews()[size_t(i)]->frame();
    }
    void didLayoutButtonViewForDialogView(WLXAlertDialogViewController& d, int i) override {
        events.push_back("did button " + std::to_string(i));
        didFrames["button " + std::to_string(i)] = d.buttonViews()[size_t(i)]->frame();
    }
    void willLayoutContentViewForDialogView(WLXAlertDialogViewController& d) override {
        events.push_back("will content");
        willFrames["content"] = d.contentView()->frame();
    }
    void didLayoutContentViewForDialogView(WLXAlertDialogViewController& d) override {
        events.push_back("did content");
        didFrames["content"] = d.contentView()->frame();
    }
    // The frame of each block when the delegate is told it will be laid out, and when it was.
    std::map<std::string, Rect> willFrames, didFrames;
    void zizuDizereraRetectedForDialogView(WLXAlertDialogViewController&) override { events.push_back("activity"); }
    std::set<Method> answers;
    std::vector<std::string> events;
};

class AlertDialogTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        dialog = WLXAlertDialogViewController::create();
        dialog->setDataSource(source);
    }
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<WLXAlertDialogViewController> dialog;
    const double H = Screen::main().bounds().size.height;
};

TEST_F(AlertDialogTest, AHeaderViewOfNilFallsBackToTheHeaderText) {
    source->answers = {DS::kHeaderView, DS::kHeaderText, DS::kHeaderTextTintColor};
    source->header = "Low tide";
    dialog->setDataSource(source);
    dialog->reloadData();
    auto label = std::dynamic_pointer_cast<Label>(dialog->headerView());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Low tide");
    EXPECT_EQ(label->textColor(), Color::rgb(1, 0.5, 0)) << "the data source's tint";
    EXPECT_TRUE(dialog->createdHeaderView());
    EXPECT_EQ(label->superview(), dialog->scrollView());

    source->headerView = View::create({{3, 4}, {10, 10}});
    dialog->reloadData();
    ASSERT_TRUE(dialog->headerView());
    EXPECT_FALSE(dialog->createdHeaderView());
    EXPECT_EQ(dialog->headerView()->subviews().front(), source->headerView) << "the view is wrapped";
    EXPECT_FALSE(label->superview()) << "the old header went";
    EXPECT_DOUBLE_EQ(source->headerView->frame().origin.x, 3) << "the wrapped view keeps its origin";
    EXPECT_DOUBLE_EQ(source->headerView->frame().size.width, Screen::main().bounds().size.width);
}

// The buttons the dialog makes stand on the shell bundle's button picture, stretched to them
// with its ends kept.
TEST_F(AlertDialogTest, MadeButtonsShowTheBundlesButtonPicture) {
    source->answers = {DS::kNumberOfButtons, DS::kButtonText};
    source->buttons = {"Keep"};
    dialog->setDataSource(source);
    auto picture = [&]() -> ImagePtr {
        dialog->reloadData();
        auto buttons = dialog->buttonViews();
        if (buttons.empty() || !buttons[0] || buttons[0]->subviews().empty()) return nullptr;
        auto iv = std::dynamic_pointer_cast<ImageView>(buttons[0]->subviews().front());
        return iv ? iv->image() : nullptr;
    };
    auto b = std::filesystem::path(kestros::root::path("/System/Library/CoreServices/Whirlex.app"));
    std::filesystem::create_directories(b);
    std::ofstream(b / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                    << "<key>CFBundleIdentifier</key><string>com.quillon.whirlex</string></dict></plist>";
    ASSERT_TRUE(writePNG(Surface::make(48, 76, 0xFFE4E4E8u), b / (std::string(kWLXAlertDialogButtonImageName) + "@2x.png")).ok());
    setenv("KESTROS_BUNDLE_PATH", b.c_str(), 1);
    auto shown = picture();
    unsetenv("KESTROS_BUNDLE_PATH");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->surface().at(10, 10), 0xFFE4E4E8u);
    EXPECT_EQ(shown->capInsets(), kWLXAlertDialogButtonImageCapInsets) << "the rounded ends keep their radius";
    auto iv = dialog->buttonViews()[0]->subviews().front();
    EXPECT_EQ(iv->frame(), dialog->buttonViews()[0]->bounds()) << "the whole button";
    const auto button = dialog->buttonViews()[0];
    const auto centre = Point(button->bounds().size.width / 2, button->bounds().size.height / 2);
    EXPECT_EQ(button->hitTest(centre), button) << "a tap on the picture is the button's";
}

TEST_F(AlertDialogTest, AnEmptyDialogHasNoHeight) {
    dialog->reloadData();
    ASSERT_TRUE(dialog->scrollView());
    EXPECT_DOUBLE_EQ(dialog->scrollView()->contentSize().height, 0);
    EXPECT_FALSE(dialog->buttonContainerView());
}

TEST_F(AlertDialogTest, ButtonsSitAtTheBottomUnlessTheTextPushesThemBelowIt) {
    source->answers = {DS::kContentText, DS::kNumberOfButtons, DS::kButtonText};
    dialog->setDataSource(source);
    source->buttons = {"One", "Two", "Three"};
    struct Case {
        const char* name;
        std::string text;
        bool pushed;
    } cases[] = {
        {"short text", "Ferry at 5:55", false},
        {"long text", std::string(900, 'w').append(" and more words that go on and on"), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->content = c.text;
        dialog->reloadData();
        auto buttons = dialog->buttonViews();
        ASSERT_EQ(buttons.size(), 3u);
        EXPECT_DOUBLE_EQ(buttons[1]->frame().origin.y - buttons[0]->frame().origin.y, 39.5);
        EXPECT_DOUBLE_EQ(buttons[0]->frame().size.height, 37.5);
        auto container = dialog->buttonContainerView();
        auto content = dialog->contentView();
        const double textBottom = content->frame().origin.y + content->frame().size.height;
        if (c.pushed) {
            EXPECT_DOUBLE_EQ(container->frame().origin.y, textBottom + 4);
            EXPECT_GT(dialog->scrollView()->contentSize().height, H) << "the view scrolls";
        } else {
            EXPECT_DOUBLE_EQ(container->frame().origin.y, H - 3 * 39.5);
            EXPECT_DOUBLE_EQ(dialog->scrollView()->contentSize().height, H);
        }
        EXPECT_EQ(dialog->createdButtonViews(), (std::vector<bool>{true, true, true}));
    }
}

TEST_F(AlertDialogTest, WithoutButtonsTheTextIsCentredAboveTheLastButtonsPlace) {
    source->answers = {DS::kContentText};
    dialog->setDataSource(source);
    source->content = "Ferry at 5:55";
    dialog->reloadData();
    auto content = dialog->contentView();
    ASSERT_TRUE(content);
    EXPECT_DOUBLE_EQ(content->frame().origin.y, (H - 37.5 - content->frame().size.height) / 2);
    source->answers = {DS::kHeaderText, DS::kContentText};
    source->header = "Harbour";
    dialog->setDataSource(source);
    dialog->reloadData();
    auto header = dialog->headerView();
    content = dialog->contentView();
    const double both = header->frame().size.height + content->frame().size.height;
    EXPECT_DOUBLE_EQ(header->frame().origin.y, (H - 37.5 - both) / 2);
    EXPECT_DOUBLE_EQ(content->frame().origin.y, header->frame().origin.y + header->frame().size.height);
}

TEST_F(AlertDialogTest, AButtonIndexWithNothingLeavesNoGapAndTapsReportListIndices) {
    source->answers = {DS::kNumberOfButtons, DS::kButtonText, DS::kButtonView};
    dialog->setDataSource(source);
    auto own = ButtonView::create({}, "Mine");
    source->buttons = {"Keep", std::nullopt, std::nullopt};
    source->buttonViews = {nullptr, nullptr, own};
    delegate->answers = {DL::kButtonPressed};
    dialog->setDelegate(delegate);
    dialog->reloadData();
    auto buttons = dialog->buttonViews();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1], own);
    EXPECT_EQ(dialog->createdButtonViews(), (std::vector<bool>{true, false}));
    EXPECT_DOUBLE_EQ(own->frame().origin.y, 39.5);
    own->sendActions();
    std::static_pointer_cast<ButtonView>(buttons[0])->sendActions();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"pressed 1", "pressed 0"}));
}

TEST_F(AlertDialogTest, TheDelegatesMethodsAreFixedWhenItIsSet) {
    source->answers = {DS::kHeaderText, DS::kNumberOfButtons, DS::kButtonText};
    dialog->setDataSource(source);
    source->header = "Harbour";
    source->buttons = {"Keep"};
    delegate->answers = {DL::kWillLayoutHeader};
    dialog->setDelegate(delegate);
    delegate->answers.insert(DL::kDidLayoutHeader);
    delegate->answers.insert(DL::kButtonPressed);
    dialog->reloadData();
    std::static_pointer_cast<ButtonView>(dialog->buttonViews()[0])->sendActions();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will header"}));
    delegate->events.clear();
    dialog->setDelegate(delegate);
    dialog->reloadData();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will header", "did header"}));
}

TEST_F(AlertDialogTest, TheDialogZoomsInAndOutAndReportsTouchesAsActivity) {
    source->answers = {DS::kContentText, DS::kNumberOfButtons, DS::kButtonText};
    dialog->setDataSource(source);
    source->content = "Ferry at 5:55";
    source->buttons = {"Keep"};
    delegate->answers = {DL::kTrailmarkDetected};
    dialog->setDelegate(delegate);
    bool shown = false;
    dialog->displayAlert(true, [&](bool finished) { shown = finished; });
    auto scroll = dialog->scrollView();
    EXPECT_DOUBLE_EQ(scroll->transform().a, 1) << "the model is at its end";
    advance(100ms);
    EXPECT_FALSE(shown);
    advance(300ms);
    EXPECT_TRUE(shown);
    EXPECT_DOUBLE_EQ(dialog->contentBackdropView()->alpha(), 1);

    auto hit = dialog->view()->hitTest({10, 10});
    EXPECT_TRUE(hit);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"activity"}));

    int dismissed = 0;
    dialog->dismissAlert(true, [&] { ++dismissed; });
    EXPECT_TRUE(dialog->scrollView());
    advance(300ms);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(dialog->scrollView()) << "the top-level views go once it has zoomed out";
    EXPECT_FALSE(dialog->contentBackdropView());

    dialog->displayAlert(false, [&](bool finished) { shown = !finished; });
    EXPECT_FALSE(shown) << "at once, finished";
    dialog->dismissAlert(false, [&] { ++dismissed; });
    EXPECT_EQ(dismissed, 2);
    EXPECT_FALSE(dialog->scrollView());
}

TEST_F(AlertDialogTest, ScrollingToTheBottomStopsAtTheTopWhenTheContentFits) {
    source->answers = {DS::kContentText};
    dialog->setDataSource(source);
    source->content = "Ferry at 5:55";
    dialog->reloadData();
    dialog->scrollToBottom(false);
    EXPECT_DOUBLE_EQ(dialog->scrollView()->contentOffset().y, 0);
    source->content = std::string(900, 'w').append(" and more words that go on and on");
    dialog->reloadData();
    dialog->scrollToBottom(false);
    auto s = dialog->scrollView();
    EXPECT_DOUBLE_EQ(s->contentOffset().y, s->contentSize().height - s->bounds().size.height);
    dialog->scrollToTop(false);
    EXPECT_DOUBLE_EQ(s->contentOffset().y, 0);
}

TEST_F(AlertDialogTest, TheCrownScrollsALongDialogOnceItHasAppearedWithoutAnIndicator) {
    source->answers = {DS::kContentText, DS::kNumberOfButtons, DS::kButtonText};
    dialog->setDataSource(source);
    source->content = std::string(900, 'w').append(" and more words that go on and on");
    source->buttons = {"Keep"};
    dialog->displayAlert(false, {});
    auto window = Window::create();
    window->setRootViewController(dialog);
    window->makeKeyAndVisible();
    auto s = dialog->scrollView();
    ASSERT_EQ(window->firstResponder(), s) << "the crown goes to the scroll view";
    EXPECT_EQ(s->crownInputSequencer().scrollDirection(), CrownScrollDirection::Vertical);
    EXPECT_EQ(s->crownInputSequencer().indicatorMode(), CrownIndicatorMode::Off);
    EXPECT_TRUE(window->sendCrownRotation(0.1));
    EXPECT_DOUBLE_EQ(s->contentOffset().y, 0.1 * ScrollView::kCrownPointsPerRevolution);
    EXPECT_FALSE(s->crownInputSequencer().isIndicatorVisible());
    EXPECT_FALSE(s->verticalScrollIndicator());
    window->sendCrownRotation(-1);
    EXPECT_DOUBLE_EQ(s->contentOffset().y, 0) << "no further than the top";
    window->setRootViewController(nullptr);
}

// The labels and buttons the dialog makes itself, on both device sizes, and the dimmed scroll view.
TEST_F(AlertDialogTest, MadeLabelsAndButtonsTakeTheDefaultsOfTheDeviceSize) {
    const auto saved = Screen::main().variant();
    struct Case {
        const char* name;
        DeviceVariant variant;
        double header, content;
    } cases[] = {{"compact", DeviceVariant::Compact, 15, 13}, {"regular", DeviceVariant::Regular, 16, 14}};
    source->answers = {DS::kHeaderText, DS::kContentText, DS::kNumberOfButtons, DS::kButtonText};
    source->header = "Harbour";
    source->content = "Ferry at 5:55";
    source->buttons = {"Keep"};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen::main().setVariant(c.variant);
        dialog = WLXAlertDialogViewController::create();
        dialog->setDataSource(source);
        dialog->reloadData();
        EXPECT_EQ(dialog->isCompactDevice(), c.variant == DeviceVariant::Compact);
        struct Block {
            ViewPtr view;
            double size;
        } blocks[] = {{dialog->headerView(), c.header}, {dialog->contentView(), c.content}};
        for (auto& b : blocks) {
            auto label = std::dynamic_pointer_cast<Label>(b.view);
            ASSERT_TRUE(label);
            EXPECT_EQ(label->font(), Font::system(b.size, FontWeight::Medium));
            EXPECT_EQ(label->textColor(), Color::whiteColor());
            EXPECT_EQ(label->backgroundColor(), Color::clear());
            EXPECT_EQ(label->numberOfLines(), 0);
            EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
        }
        auto button = std::dynamic_pointer_cast<ButtonView>(dialog->buttonViews().at(0));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->title(), "Keep");
        EXPECT_EQ(button->titleColor(), Color::black());
        EXPECT_EQ(button->titleLabel()->font(), Font::system(15));
        EXPECT_EQ(dialog->scrollView()->backgroundColor(), Color::rgb(0, 0, 0, 0.6));
    }
    Screen::main().setVariant(saved);
}

// What the data source gives besides texts: a content view (wrapped, given the full width and its
// block's height, keeping its origin), and colours and fonts for the labels and buttons it made.
TEST_F(AlertDialogTest, TheDataSourcesViewsColoursAndFontsAreUsed) {
    const double W = Screen::main().bounds().size.width;
    auto own = View::create({{5, 7}, {10, 24}});
    struct Case {
        const char* name;
        std::set<DS::Method> answers;
        std::function<void()> check;
    } cases[] = {
        {"a content view is wrapped",
         {DS::kContentView, DS::kContentText},
         [&] {
             auto block = dialog->contentView();
             ASSERT_TRUE(block);
             EXPECT_FALSE(dialog->createdContentView());
             ASSERT_EQ(block->subviews().size(), 1u);
             EXPECT_EQ(block->subviews().front(), own);
             EXPECT_EQ(own->frame().origin, Point(5, 7)) << "it keeps its origin";
             EXPECT_DOUBLE_EQ(own->frame().size.width, W);
             EXPECT_DOUBLE_EQ(own->frame().size.height, block->frame().size.height);
             EXPECT_DOUBLE_EQ(block->frame().size.width, W);
         }},
        {"content colour and font",
         {DS::kContentText, DS::kContentTintTextColor, DS::kContentFont},
         [&] {
             auto label = std::dynamic_pointer_cast<Label>(dialog->contentView());
             ASSERT_TRUE(label);
             EXPECT_TRUE(dialog->createdContentView());
             EXPECT_EQ(label->textColor(), source->contentTint);
             EXPECT_EQ(label->font(), source->contentFont);
         }},
        {"header font",
         {DS::kHeaderText, DS::kHeaderFont},
         [&] {
             auto label = std::dynamic_pointer_cast<Label>(dialog->headerView());
             ASSERT_TRUE(label);
             EXPECT_EQ(label->font(), source->headerFont);
             EXPECT_EQ(label->textColor(), Color::whiteColor()) << "no colour asked for";
         }},
        {"button colour and font",
         {DS::kNumberOfButtons, DS::kButtonText, DS::kButtonTextTintColor, DS::kButtonFont},
         [&] {
             auto button = std::dynamic_pointer_cast<ButtonView>(dialog->buttonViews().at(0));
             ASSERT_TRUE(button);
             EXPECT_EQ(button->titleColor(), source->buttonTint);
             EXPECT_EQ(button->titleLabel()->font(), source->buttonFont);
         }},
    };
    source->header = "Harbour";
    source->content = "Ferry at 5:55";
    source->contentView = own;
    source->buttons = {"Keep"};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        own->setFrame({{5, 7}, {10, 24}});
        source->answers = c.answers;
        dialog->setDataSource(source);
        dialog->reloadData();
        c.check();
    }
}

// The delegate hears of every block in order, header, content, then each button, and each block
// has its frame between the two calls.
TEST_F(AlertDialogTest, TheDelegateHearsEachBlockLaidOutInOrder) {
    source->answers = {DS::kHeaderText, DS::kContentText, DS::kNumberOfButtons, DS::kButtonText};
    source->header = "Harbour";
    source->content = "Ferry at 5:55";
    source->buttons = {"Keep", "Leave"};
    delegate->answers = {DL::kWillLayoutHeader, DL::kDidLayoutHeader, DL::kWillLayoutContent,
                         DL::kDidLayoutContent, DL::kWillLayoutButton, DL::kDidLayoutButton};
    dialog->setDataSource(source);
    dialog->setDelegate(delegate);
    dialog->reloadData();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"will header", "did header", "will content", "did content",
                                                          "will button 0", "did button 0", "will button 1", "did button 1"}));
    const std::map<std::string, ViewPtr> blocks = {{"header", dialog->headerView()},
                                                   {"content", dialog->contentView()},
                                                   {"button 0", dialog->buttonViews()[0]},
                                                   {"button 1", dialog->buttonViews()[1]}};
    for (const auto& [name, view] : blocks) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(delegate->willFrames.count(name) && delegate->didFrames.count(name));
        EXPECT_NE(delegate->willFrames[name], view->frame()) << "not yet laid out when the delegate hears it will be";
        EXPECT_EQ(delegate->didFrames[name], view->frame());
    }
}

// A view inside the dialog that already has the crown when the dialog appears keeps it.
TEST_F(AlertDialogTest, AViewInsideTheScrollViewThatHasTheCrownKeepsIt) {
    struct Focusable : View {
        using View::View;
        bool canBecomeFirstResponder() const override { return true; }
    };
    struct Dialog : WLXAlertDialogViewController {
        std::function<void()> onWillAppear;
        void viewWillAppear(bool animated) override {
            WLXAlertDialogViewController::viewWillAppear(animated);
            if (onWillAppear) onWillAppear();
        }
    };
    auto focus = makeView<Focusable>(Rect{{0, 0}, {40, 40}});
    source->answers = {DS::kContentView};
    source->contentView = focus;
    auto d = makeViewController<Dialog>();
    d->setDataSource(source);
    d->onWillAppear = [&] { focus->becomeFirstResponder(); };
    d->displayAlert(false, {});
    auto window = Window::create();
    window->setRootViewController(d);
    window->makeKeyAndVisible();
    ASSERT_TRUE(focus->isDescendantOf(*d->scrollView()));
    EXPECT_EQ(window->firstResponder(), focus);
    EXPECT_FALSE(d->scrollView()->isFirstResponder());
    window->setRootViewController(nullptr);
}

}  // namespace
}  // namespace whirlex
