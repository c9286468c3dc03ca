// The text-reply picker and its presentation over a context, and the side-by-side buttons.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Quickboard.h"
#include "kestros/ui/SideBySideButtonsView.h"
#include "kestros/ui/TextField.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

struct Replies : VUKQuickboardViewControllerDelegate {
    std::vector<std::string> heard;
    void quickboardTextEntered(VUKQuickboardMessageViewController&, const std::string& text) override {
        heard.push_back("text " + text);
    }
    void quickboardInputCancelled(VUKQuickboardMessageViewController&) override { heard.push_back("cancel"); }
    void quickboardLanguageDidChange(VUKQuickboardMessageViewController&, const std::string& language) override {
        heard.push_back("language " + language);
    }
};

// A controller that counts its appearance callbacks.
class Host : public ViewController {
public:
    std::vector<std::string> calls;
    void viewWillAppear(bool) override { calls.push_back("willAppear"); }
    void viewDidAppear(bool) override { calls.push_back("didAppear"); }
    void viewWillDisappear(bool) override { calls.push_back("willDisappear"); }
    void viewDidDisappear(bool) override { calls.push_back("didDisappear"); }
};

class QuickboardTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        window->makeKeyAndVisible();
        host = makeViewController<Host>();
        host->view()->setFrame(window->bounds());
        window->addSubview(host->view());
        host->beginAppearanceTransition(true, false);
        host->endAppearanceTransition();
        host->calls.clear();
    }
    WindowPtr window;
    std::shared_ptr<Host> host;
    std::shared_ptr<Replies> replies = std::make_shared<Replies>();
};

TEST_F(QuickboardTest, TheWearerPicksASuggestionTypesAReplyOrCancels) {
    auto picker = std::make_shared<VUKQuickboardMessageViewController>(replies, 0);
    picker->setMessages({"On my way", "Later"});
    (void)picker->view();
    auto titles = [&] {
        std::vector<std::string> t;
        for (auto& b : picker->suggestionButtons()) t.push_back(b->title());
        return t;
    };
    ASSERT_EQ(titles(), (std::vector<std::string>{"On my way", "Later"}));
    picker->suggestionButtons()[1]->sendActions();

    picker->sendButton()->sendActions();
    EXPECT_EQ(replies->heard, (std::vector<std::string>{"text Later"})) << "an empty reply is not sent";
    window->addSubview(picker->view());
    ASSERT_TRUE(picker->textField()->becomeFirstResponder());
    picker->textField()->insertText("Ten minutes");
    picker->sendButton()->sendActions();
    picker->cancelButton()->sendActions();
    picker->changeLanguage("fr");
    EXPECT_EQ(picker->primaryLanguage(), "fr");
    EXPECT_EQ(replies->heard, (std::vector<std::string>{"text Later", "text Ten minutes", "cancel", "language fr"}));

    // New suggestions replace the rows, one under the other below the field and the send button.
    picker->setMessages({"J'arrive"});
    ASSERT_EQ(titles(), (std::vector<std::string>{"J'arrive"}));
    picker->view()->layoutIfNeeded();
    const double pitch = VUKQuickboardMessageViewController::kRowHeight + VUKQuickboardMessageViewController::kRowGap;
    EXPECT_DOUBLE_EQ(picker->sendButton()->frame().minY() - picker->textField()->frame().minY(), pitch);
    EXPECT_DOUBLE_EQ(picker->suggestionButtons()[0]->frame().minY() - picker->sendButton()->frame().minY(), pitch);
    EXPECT_DOUBLE_EQ(picker->cancelButton()->frame().minY() - picker->suggestionButtons()[0]->frame().minY(), pitch);
}

// Over the current context the presenter stays on screen: no appearance callbacks either way;
// the current-context style takes it off and puts it back.
TEST_F(QuickboardTest, OverTheCurrentContextThePresenterStaysOnScreen) {
    struct Case {
        int64_t style;
        std::vector<std::string> presenting, dismissing;
    } cases[] = {
        {kModalPresentationOverCurrentContext, {}, {}},
        {kModalPresentationCurrentContext, {"willDisappear", "didDisappear"}, {"willAppear", "didAppear"}},
    };
    host->setDefinesPresentationContext(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        auto picker = std::make_shared<VUKQuickboardMessageViewController>(replies, 0);
        picker->setModalPresentationStyle(c.style);
        host->presentViewController(picker, true);
        advance(1s);
        EXPECT_EQ(host->presentedViewController(), picker);
        EXPECT_EQ(picker->view()->superview(), host->view()) << "over the context's view";
        EXPECT_EQ(picker->view()->frame(), host->view()->bounds());
        EXPECT_EQ(picker->appearanceState(), AppearanceState::Appeared);
        EXPECT_EQ(host->calls, c.presenting);
        host->calls.clear();
        picker->dismissViewController(true);
        advance(1s);
        EXPECT_FALSE(host->presentedViewController());
        EXPECT_FALSE(picker->view()->superview());
        EXPECT_EQ(picker->appearanceState(), AppearanceState::Disappeared);
        EXPECT_EQ(host->calls, c.dismissing);
        EXPECT_EQ(host->appearanceState(), AppearanceState::Appeared);
        host->calls.clear();
    }
}

TEST_F(QuickboardTest, SideBySideButtonsSplitTheWidthAndRunTheirActionsWhileEnabled) {
    auto buttons = VUKSideBySideButtonsView::create(184);
    EXPECT_EQ(buttons->frame(), (Rect{0, 0, 184, VUKSideBySideButtonsView::kHeight}));
    buttons->layoutIfNeeded();
    const double half = (184 - VUKSideBySideButtonsView::kGap) / 2;
    EXPECT_EQ(buttons->primaryButton()->frame(), (Rect{0, 0, half, VUKSideBySideButtonsView::kHeight}));
    EXPECT_EQ(buttons->secondaryButton()->frame(),
              (Rect{half + VUKSideBySideButtonsView::kGap, 0, half, VUKSideBySideButtonsView::kHeight}));
    buttons->setPrimaryColor(Color::rgb(1, 0, 0));
    EXPECT_EQ(buttons->primaryButton()->backgroundColor(), Color::rgb(1, 0, 0));
    buttons->setPrimaryTitle("Proceed");
    buttons->setSecondaryTitle("Cancel");
    EXPECT_EQ(buttons->primaryButton()->title(), "Proceed");
    EXPECT_EQ(buttons->secondaryButton()->title(), "Cancel");

    std::vector<std::string> pressed;
    buttons->setPrimaryAction([&] { pressed.push_back("primary"); });
    buttons->setSecondaryAction([&] { pressed.push_back("secondary"); });
    buttons->primaryButton()->sendActions();
    buttons->setPrimaryButtonEnabled(false);
    EXPECT_FALSE(buttons->isPrimaryButtonEnabled());
    buttons->primaryButton()->sendActions();
    buttons->secondaryButton()->sendActions();
    EXPECT_EQ(pressed, (std::vector<std::string>{"primary", "secondary"}));

    // A tap on the right half lands on the secondary button.
    window->addSubview(buttons);
    window->sendTouch(1, TouchPhase::Began, {150, 20});
    window->sendTouch(1, TouchPhase::Ended, {150, 20});
    EXPECT_EQ(pressed, (std::vector<std::string>{"primary", "secondary", "secondary"}));
}

}  // namespace
}  // namespace kestros::ui
