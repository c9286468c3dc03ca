// Scenes with text against golden images: the pixels depend on the pinned font files, the shaper
// and the renderer's fixed font options, and on nothing of the machine.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/TextField.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

class TextGoldenTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(text::checkFonts().ok()) << text::checkFonts().error().description();
        // Other font files draw other pixels: say so rather than show a pixel count.
        auto unpinned = text::unpinnedFonts(text::fontDirectory());
        ASSERT_TRUE(unpinned.empty()) << unpinned.front();
    }

    void compare(const View& scene, const char* name) {
        auto s = renderView(scene);
        ASSERT_TRUE(s.ok()) << s.error().description();
        // Antialiased edges may differ by a level or two between builds of the rasteriser.
        auto result = compareWithGolden(*s, std::filesystem::path(KESTROS_UI_GOLDEN_DIR) / name, 8,
                                        root().parent_path() / (root().filename().string() + "-" + name), 20);
        EXPECT_TRUE(result.matched) << result.message;
    }

    static std::shared_ptr<Label> label(ViewPtr parent, Rect frame, std::string text, Font f, Color c = Color::white(1)) {
        auto l = Label::create(frame, std::move(text));
        l->setFont(std::move(f));
        l->setTextColor(c);
        parent->addSubview(l);
        return l;
    }
};

// Labels: three sizes and weights, a two-line label cut with an ellipsis, attributed runs, and
// the box each label was given (thin frames) to show that the text stays inside it.
TEST_F(TextGoldenTest, LabelsInSizesAndWeightsTruncatedAndAttributed) {
    auto window = Window::create();
    window->setBackgroundColor(Color{0.08, 0.08, 0.1, 1});
    label(window, {6, 4, 144, 16}, "Light 12 pt", Font::system(12, FontWeight::Light));
    label(window, {6, 20, 144, 20}, "Regular 16 pt", Font::system(16));
    label(window, {6, 40, 144, 28}, "Bold 22 pt", Font::system(22, FontWeight::Bold), Color{1, 0.8, 0.2, 1});
    auto two = label(window, {6, 72, 144, 40}, "Meeting with the design team about the new watch faces and glances",
                     Font::system(15), Color{0.9, 0.9, 0.9, 1});
    two->setNumberOfLines(2);
    two->layer()->setBorderWidth(0.5);
    two->layer()->setBorderColor(Color{0.4, 0.4, 0.5, 1});
    auto rich = Label::create({6, 118, 144, 40});
    rich->setNumberOfLines(0);
    rich->setFont(Font::system(14));
    rich->setAttributedText(AttributedString("Unlock\n", {Font::system(14, FontWeight::Semibold), Color::whiteColor()})
                                .append("Enter your passcode", {std::nullopt, Color{0.6, 0.8, 1, 1}}));
    window->addSubview(rich);
    auto small = label(window, {6, 164, 144, 24}, "Éàü ßø — Ωλ Жд 1½", Font::system(13), Color{0.7, 1, 0.7, 1});
    small->setTextAlignment(TextAlignment::Center);
    compare(*window, "text-labels.png");
}

// Controls and scripts: a button, a text field with a placeholder and one being typed into, the
// clock's monospaced digits and right-to-left lines in Hebrew and Arabic.
TEST_F(TextGoldenTest, ButtonFieldDigitsAndRightToLeftLines) {
    auto window = Window::create();
    window->setBackgroundColor(Color{0.08, 0.08, 0.1, 1});
    window->makeKeyAndVisible();
    auto clock = label(window, {6, 2, 144, 40}, "10:09:58", Font::monospacedDigitSystem(32, FontWeight::Medium));
    clock->setTextAlignment(TextAlignment::Center);
    auto button = ButtonView::create({20, 46, 116, 32}, "Dismiss");
    button->setFont(Font::system(16, FontWeight::Semibold));
    button->setBackgroundColor(Color{0.25, 0.25, 0.28, 1});
    button->setCornerRadius(16);
    window->addSubview(button);
    auto empty = TextField::create({6, 84, 144, 24});
    empty->setPlaceholder("Search");
    empty->setBackgroundColor(Color{0.2, 0.2, 0.22, 1});
    empty->setCornerRadius(6);
    window->addSubview(empty);
    auto typing = TextField::create({6, 112, 144, 24});
    typing->setTextColor(Color::whiteColor());
    typing->setBackgroundColor(Color{0.2, 0.2, 0.22, 1});
    typing->setCornerRadius(6);
    window->addSubview(typing);
    ASSERT_TRUE(typing->becomeFirstResponder());
    typing->insertText("Reply: on my way, see you at ten");
    label(window, {6, 142, 144, 22}, "שלום עולם 123", Font::system(16), Color{0.6, 0.9, 1, 1});
    label(window, {6, 166, 144, 24}, "مرحبا بالعالم", Font::system(17), Color{1, 0.75, 0.6, 1});
    compare(*window, "text-controls.png");
}

// The fallback chain: each script of the system's strings drawn from its face, with a
// left-to-right line that holds a right-to-left word and a light and a bold line of them.
TEST_F(TextGoldenTest, ScriptsOfTheSystemsStringsFromTheirFaces) {
    auto window = Window::create();
    window->setBackgroundColor(Color::whiteColor());
    const Color ink{0.1, 0.1, 0.15, 1};
    const std::pair<const char*, Font> lines[] = {
        {"การแจ้งเตือน สวัสดี", Font::system(15)},  // Thai
        {"通知中心 今天天气很好", Font::system(15)},  // Chinese
        {"お知らせ メッセージ", Font::system(15)},        // Japanese
        {"알림 센터 메시지", Font::system(15, FontWeight::Bold)},  // Korean
        {"Ειδοποιήσεις Уведомления",
         Font::system(11, FontWeight::Light)},  // Greek, Cyrillic
        {"الإشعارات", Font::system(17, FontWeight::Bold)},  // Arabic
        {"Call דנה \U0001F44B\U0001F469\u200D\U0001F469", Font::system(15)},  // a Hebrew name, emoji
        {"08:15 – 09:45", Font::monospacedDigitSystem(15)},
    };
    double y = 4;
    for (const auto& [t, f] : lines) {
        label(window, {6, y, 144, 22}, t, f, ink);
        y += 23.5;
    }
    compare(*window, "text-scripts.png");
}

}  // namespace
}  // namespace kestros::ui
