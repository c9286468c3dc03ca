// Buttons and text fields: their size from their text, taps, states, typing and the caret.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/TextField.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

class ControlTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        window->makeKeyAndVisible();
    }
    WindowPtr window;
};

TEST_F(ControlTest, ButtonSizesToItsTitleAndRunsItsActionsOnATapInside) {
    auto button = ButtonView::create({10, 10, 0, 0}, "Reply");
    button->setFont(Font::system(16, FontWeight::Semibold));
    window->addSubview(button);
    Font f = Font::system(16, FontWeight::Semibold);
    EdgeInsets in = button->contentEdgeInsets();
    Size fit = button->sizeThatFits({200, 100});
    EXPECT_DOUBLE_EQ(fit.width, text::advance("Reply", f) + in.left + in.right);
    EXPECT_DOUBLE_EQ(fit.height, text::lineHeight(f) + in.top + in.bottom);
    button->sizeToFit();
    button->layoutIfNeeded();
    EXPECT_EQ(button->titleLabel()->frame(), button->bounds().inset(in));

    int taps = 0;
    button->addAction([&](ButtonView&) { ++taps; });
    Point middle{button->frame().midX(), button->frame().midY()};
    window->sendTouch(1, TouchPhase::Began, middle);
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_EQ(button->state(), ControlState::Highlighted);
    EXPECT_EQ(button->titleLabel()->textColor(), Color::whiteColor().withAlpha(0.5));
    window->sendTouch(1, TouchPhase::Ended, middle);
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(button->isHighlighted());

    // Dragged far off before lifting: no action.
    window->sendTouch(2, TouchPhase::Began, middle);
    window->sendTouch(2, TouchPhase::Moved, {middle.x + 150, middle.y});
    EXPECT_FALSE(button->isHighlighted());
    window->sendTouch(2, TouchPhase::Ended, {middle.x + 150, middle.y});
    EXPECT_EQ(taps, 1);

    // Disabled: the disabled look, no action.
    button->setTitle("Sending", ControlState::Disabled);
    button->setEnabled(false);
    EXPECT_EQ(button->titleLabel()->text(), "Sending");
    window->sendTouch(3, TouchPhase::Began, middle);
    window->sendTouch(3, TouchPhase::Ended, middle);
    EXPECT_EQ(taps, 1);
    button->setEnabled(true);
    EXPECT_EQ(button->titleLabel()->text(), "Reply");
}

TEST_F(ControlTest, TextFieldTypesShowsThePlaceholderAndKeepsTheCaretAtTheEnd) {
    auto field = TextField::create({0, 0, 100, 24});
    field->setPlaceholder("Search");
    window->addSubview(field);
    EXPECT_EQ(field->textLabel()->text(), "Search");
    EXPECT_EQ(field->textLabel()->textColor(), field->placeholderColor());
    EXPECT_TRUE(field->caret()->isHidden());

    field->insertText("ignored");  // not editing yet
    EXPECT_EQ(field->text(), "");
    // A tap makes it first responder.
    window->sendTouch(1, TouchPhase::Began, {50, 12});
    window->sendTouch(1, TouchPhase::Ended, {50, 12});
    ASSERT_TRUE(field->isEditing());
    EXPECT_FALSE(field->caret()->isHidden());

    int changes = 0;
    field->setEditingChangedHandler([&](TextField&) { ++changes; });
    field->insertText("Caf");
    field->insertText("e\u0301");  // e with a combining acute: one character
    EXPECT_EQ(field->text(), "Cafe\u0301");
    EXPECT_EQ(changes, 2);
    Font f = field->font();
    double inset = field->textInsets().left;
    EXPECT_NEAR(field->caret()->frame().minX(), inset + text::advance("Cafe\u0301", f), 1e-9);
    field->deleteBackward();
    EXPECT_EQ(field->text(), "Caf");  // the mark went with its letter
    field->insertText("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9");  // two people joined: one character
    field->deleteBackward();
    EXPECT_EQ(field->text(), "Caf");

    // Longer than the field: the end stays in view, the caret at the right edge.
    field->insertText(" near the river, open late tonight");
    Rect inner = field->bounds().inset(field->textInsets());
    EXPECT_NEAR(field->caret()->frame().maxX(), inner.maxX(), 1e-9);
    EXPECT_GT(field->textLabel()->frame().width(), inner.width());
    EXPECT_FALSE(field->textLabel()->textLayout()->truncated);
    // Not editing, the same text ends in an ellipsis inside the field.
    ASSERT_TRUE(field->resignFirstResponder());
    EXPECT_TRUE(field->caret()->isHidden());
    EXPECT_EQ(field->textLabel()->frame(), inner);
    EXPECT_TRUE(field->textLabel()->textLayout()->truncated);

    field->setSecureTextEntry(true);
    field->setText("pa\xC3\xA9");
    EXPECT_EQ(field->textLabel()->text(), "\u2022\u2022\u2022");
}

TEST_F(ControlTest, CancellingAllTouchesEndsAPressWithoutItsAction) {
    auto button = ButtonView::create({10, 10, 0, 0}, "Reply");
    window->addSubview(button);
    button->sizeToFit();
    int taps = 0;
    button->addAction([&](ButtonView&) { ++taps; });
    Point middle{button->frame().midX(), button->frame().midY()};
    window->sendTouch(1, TouchPhase::Began, middle);
    ASSERT_TRUE(button->isHighlighted());
    window->cancelAllTouches();
    EXPECT_FALSE(button->isHighlighted());
    // The touch is over: its lift reaches nobody.
    window->sendTouch(1, TouchPhase::Ended, middle);
    EXPECT_EQ(taps, 0);
    window->cancelAllTouches();  // nothing in progress
}

}  // namespace
}  // namespace kestros::ui
