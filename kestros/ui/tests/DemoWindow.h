#pragma once

// The demo window's two screens: a home screen with a clock and a card that, tapped, pushes a
// list of messages whose badge springs in. Shared by the demo tests and the screenshot tool test.

#include <string>

#include "kestros/ui/Label.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/Window.h"

namespace kestros::ui::demo {

inline std::shared_ptr<Label> label(Rect frame, std::string text, Font font, Color color) {
    auto l = Label::create(frame, std::move(text));
    l->setFont(std::move(font));
    l->setTextColor(color);
    return l;
}

constexpr int kRows = 20;
constexpr double kRowHeight = 30;

class HomeController : public ViewController {
public:
    void viewDidLoad() override {
        view()->setBackgroundColor(Color{0.08, 0.08, 0.1, 1});
        card = View::create({12, 40, 132, 80});
        card->setBackgroundColor(Color{0.2, 0.4, 0.9, 1});
        card->setCornerRadius(14);
        view()->addSubview(card);
        clock = label({0, 6, 156, 30}, "10:09", Font::monospacedDigitSystem(26, FontWeight::Medium), Color::whiteColor());
        clock->setTextAlignment(TextAlignment::Center);
        view()->addSubview(clock);
        auto title = label({12, 12, 108, 22}, "Messages", Font::system(17, FontWeight::Semibold), Color::whiteColor());
        card->addSubview(title);
        auto detail = label({12, 36, 112, 34}, "3 unread from Mia, Jonas and Ada", Font::system(12),
                            Color{0.85, 0.9, 1, 1});
        detail->setNumberOfLines(2);
        card->addSubview(detail);
        auto hint = label({12, 130, 132, 40}, "Tap the card to open the list", Font::system(13, FontWeight::Light),
                          Color{0.7, 0.7, 0.75, 1});
        hint->setNumberOfLines(0);
        hint->setTextAlignment(TextAlignment::Center);
        view()->addSubview(hint);
        tap = makeGesture<TapGestureRecognizer>();
        card->addGestureRecognizer(tap);
    }
    ViewPtr card;
    std::shared_ptr<Label> clock;
    std::shared_ptr<TapGestureRecognizer> tap;
};

class ListController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    void viewDidLoad() override {
        view()->setBackgroundColor(Color{0.95, 0.95, 0.95, 1});
        list = TableView::create(view()->bounds());
        list->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        list->setRowHeight(kRowHeight);
        list->registerCell("row", [] {
            auto cell = TableViewCell::create("row");
            // Rows 2 points apart, so that the grey between them shows.
            auto fill = View::create({0, 0, 156, kRowHeight - 2});
            fill->setTag(2);
            cell->addSubview(fill);
            auto swatch = View::create({8, 6, 16, 16});
            swatch->setCornerRadius(8);
            swatch->setTag(1);
            cell->addSubview(swatch);
            auto title = label({30, 0, 118, kRowHeight - 2}, "", Font::system(13), Color{0.1, 0.1, 0.15, 1});
            title->setTag(3);
            cell->addSubview(title);
            return cell;
        });
        view()->addSubview(list);
        badge = View::create({120, 8, 28, 28});
        badge->setBackgroundColor(Color{0.9, 0.1, 0.1, 1});
        badge->setCornerRadius(14);
        badge->setTransform(AffineTransform::scale(0.01, 0.01));
        view()->addSubview(badge);
        auto count = label(badge->bounds(), "3", Font::system(15, FontWeight::Bold), Color::whiteColor());
        count->setTextAlignment(TextAlignment::Center);
        badge->addSubview(count);
    }
    void viewDidAppear(bool) override {
        // The badge springs in once the list is on screen.
        View::animateWithSpringParameters(3, 500, 500, 0, 0.005, 0,
                                          [&] { badge->setTransform(AffineTransform::identity()); },
                                          [&](bool finished) { badgeSettled = finished; });
    }
    int numberOfRows(TableView&, int) override { return kRows; }
    TableViewCellPtr cellForRow(TableView& t, IndexPath p) override {
        ++cellsAsked;
        auto cell = t.dequeueReusableCell("row", p);
        double i = p.row;
        cell->viewWithTag(2)->setBackgroundColor(p.row % 2 ? Color{1, 1, 1, 1} : Color{0.85, 0.88, 0.95, 1});
        cell->viewWithTag(1)->setBackgroundColor(Color{i / kRows, 0.6, 1 - i / kRows, 1});
        std::static_pointer_cast<Label>(cell->viewWithTag(3))->setText(p.row == 1 ? "A long message that does not fit"
                                                                                  : "Message " + std::to_string(p.row + 1));
        return cell;
    }
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
    void scrollViewDidEndDecelerating(ScrollView&) override { ++decelerationsEnded; }

    std::shared_ptr<TableView> list;
    ViewPtr badge;
    bool badgeSettled = false;
    int scrolls = 0;
    int decelerationsEnded = 0;
    int cellsAsked = 0;
};

}  // namespace kestros::ui::demo
