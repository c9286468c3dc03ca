// kestrosctl ax screenshot: the front application's screen as the screen reader reads it. Every
// accessible element on screen is drawn as a box at its frame with its label (or value), and the
// screen reader's focus cursor (the last cursor frame the interface server was sent) on top.
// Applications that serve only accessibility elements have no window of their own, so this is
// the picture of what the wearer hears.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "Commands.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/accessibility/AXUIServerClient.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/View.h"

namespace kestrosctl {

namespace {

using namespace kestros;
using namespace kestros::accessibility;

// Enough for any screenful; the walk stops there rather than reading a huge application.
constexpr uint32_t kMaxElements = 2000;
// The interface server's focus-cursor message.
constexpr int64_t kCursorFrameMessage = 1;

// The newest cursor frame sent to the interface server, when it shows one ("{{x, y}, {w, h}}").
std::optional<ui::Rect> lastCursorFrame() {
    auto messages = AXUIServerClient::copyServerMessages();
    if (!messages || !messages->isArray()) return std::nullopt;
    const auto list = messages->elements();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!it->isDictionary() || it->getInt("id").value_or(0) != kCursorFrameMessage) continue;
        const plist::Value* payload = it->get("payload");
        if (!payload || !payload->isDictionary()) return std::nullopt;
        const auto frame = payload->getString("frame");
        if (!frame) return std::nullopt;
        double x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(frame->c_str(), "{{%lf, %lf}, {%lf, %lf}}", &x, &y, &w, &h) != 4) return std::nullopt;
        // The zero frame hides the cursor.
        if (w <= 0 || h <= 0) return std::nullopt;
        return ui::Rect(x, y, w, h);
    }
    return std::nullopt;
}

}  // namespace

int runAxScreenshot(const Args& args) {
    if (args.size() != 2 || args[0] != "--out" || args[1].empty()) return fail("ax screenshot takes --out FILE");
    auto front = AXUIElement::systemWide()->uiElementsWithAttribute(kAXFocusedApplicationsAttribute);
    if (front.empty()) return fail("no application serving elements is in front");

    const ui::Rect screen = ui::Screen::main().bounds();
    auto root = ui::View::create(screen);
    root->setBackgroundColor(ui::Color::black());
    for (const auto& element : front.front()->nextElementsWithCount(kMaxElements)) {
        const auto frame = element->rectForAttribute(kAXFrameAttribute);
        if (!frame || AXRectIsEmpty(*frame)) continue;
        const ui::Rect rect(frame->x, frame->y, frame->width, frame->height);
        if (!rect.intersects(screen)) continue;
        auto box = ui::View::create(rect);
        box->layer()->setBorderWidth(1);
        box->layer()->setBorderColor(ui::Color::white(0.55));
        std::string text = element->stringForAttribute(kAXLabelAttribute).value_or("");
        if (text.empty()) text = element->stringForAttribute(kAXValueAttribute).value_or("");
        auto label = ui::Label::create(ui::Rect(2, 1, std::max(0.0, rect.width() - 4), std::max(0.0, rect.height() - 2)),
                                       text);
        label->setFont(ui::Font::system(10));
        label->setTextColor(ui::Color::whiteColor());
        label->setNumberOfLines(2);
        box->addSubview(label);
        root->addSubview(box);
    }
    if (auto cursor = lastCursorFrame()) {
        auto ring = ui::View::create(*cursor);
        ring->layer()->setBorderWidth(2);
        ring->layer()->setBorderColor(ui::Color::rgb(1.0, 0.8, 0.0));
        root->addSubview(ring);
    }
    auto written = ui::renderViewToPNG(*root, args[1]);
    if (!written) return fail("cannot write " + args[1] + ": " + written.error().localizedDescription());
    std::cout << "wrote " << args[1] << "\n";
    return 0;
}

}  // namespace kestrosctl
