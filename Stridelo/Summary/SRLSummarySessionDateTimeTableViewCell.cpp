/*
 * Builds a table row of three text lines above a thin divider. create makes the cell and then runs
 * setUp, which makes the labels and the time formatter, so a cell has to come from create before
 * its setters or layout run. The setters change the content and ask for a layout; the date's text
 * is made as late as layoutSubviews, because the style that fits depends on the row's width. The
 * pinned time zone is one value for the process, read for the date text and in setUp for the
 * formatter.
 */
#include "Stridelo/Summary/SRLSummarySessionDateTimeTableViewCell.h"


#include <vector>

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/Summary/SRLSummaryLayout.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/TextFitting.h"

namespace stridelo {

using kestros::ui::AttributedString;
using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::Label;
using kestros::ui::TextAttributes;

namespace {

std::optional<std::string>& pinnedTimeZone() {
    static std::optional<std::string> zone;
    return zone;
}

// The byte ranges of every occurrence of `part`, left to right, each search after the last match.
void markOccurrences(const std::string& text, const std::string& part, std::vector<bool>& marked) {
    // An empty part is found at every position, and the search would then move on by 0 bytes and
    // never end.
    if (part.empty()) return;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        for (size_t i = at; i < at + part.size(); ++i) marked[i] = true;
}

}  // namespace

void SRLSummarySessionDateTimeTableViewCell::setTimeZoneIdentifierForTesting(std::optional<std::string> timeZoneId) {
    pinnedTimeZone() = std::move(timeZoneId);
}

std::string SRLSummarySessionDateTimeTableViewCell::dateStringFittingWidth(double date, double width, const Font& font) {
    return kestros::fitness::longestFittingDateString(date, font, width, pinnedTimeZone());
}

SRLSummarySessionDateTimeTableViewCell::SRLSummarySessionDateTimeTableViewCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {}

std::shared_ptr<SRLSummarySessionDateTimeTableViewCell> SRLSummarySessionDateTimeTableViewCell::create(
    std::string reuseIdentifier) {
    auto cell = kestros::ui::makeView<SRLSummarySessionDateTimeTableViewCell>(std::move(reuseIdentifier));
    // Runs once the cell is owned by a shared_ptr, not from the constructor.
    cell->setUp();
    return cell;
}

void SRLSummarySessionDateTimeTableViewCell::setUp() {
    labelFont_ = kestros::fitness::systemFontWithCenteredColons(summary::pick(12, 13));
    smallCapFont_ = labelFont_.withSmallCapitals();
    auto make = [&](Color color) {
        auto label = Label::create();
        label->setFont(labelFont_);
        label->setTextColor(color);
        addSubview(label);
        return label;
    };
    dateLabel_ = make(Color::whiteColor());
    timeLabel_ = make(kestros::fitness::systemGrayColor());
    weatherLabel_ = make(kestros::fitness::systemGrayColor());
    lineView_ = kestros::ui::View::create();
    lineView_->setBackgroundColor(summary::lineColor());
    addSubview(lineView_);
    // The zone goes to the formatter here and at no later point, so a test pins it before it
    // creates the cell.
    timeFormatter_ = std::make_unique<kestros::fitness::TimeFormatter>(pinnedTimeZone());
}

void SRLSummarySessionDateTimeTableViewCell::setDateStringWithDate(double date) {
    // The optional is empty at first, so the first date is taken even when it is 0.
    if (workoutDate_ && *workoutDate_ == date) return;
    workoutDate_ = date;
    setNeedsLayout();
}

void SRLSummarySessionDateTimeTableViewCell::setTimeStringWithStartDate(double startDate, double endDate) {
    const std::string text = kestros::fitness::fillFormat(
        SRLLocalizedString("SUMMARY_TIME_RANGE_FORMAT"),
        {kestros::fitness::timeText(startDate, *timeFormatter_), kestros::fitness::timeText(endDate, *timeFormatter_)});
    // One flag per byte of the text, set where a marker stands. Whole markers are flagged, so the
    // cuts below fall at marker edges and a multi-byte dash stays in one piece.
    std::vector<bool> small(text.size(), false);
    markOccurrences(text, timeFormatter_->amSymbol(), small);
    markOccurrences(text, timeFormatter_->pmSymbol(), small);
    AttributedString s;
    size_t start = 0;
    // Cuts the text wherever the flag changes: "2:05PM – 2:35PM" gives "2:05", "PM", " – 2:35",
    // "PM". Going up to i == text.size() closes the last run; an empty text appends nothing.
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i < text.size() && small[i] == small[start]) continue;
        TextAttributes a;
        a.font = small[start] ? smallCapFont_ : labelFont_;
        s.append(text.substr(start, i - start), a);
        start = i;
    }
    timeLabel_->setAttributedText(std::move(s));
    setNeedsLayout();
}

void SRLSummarySessionDateTimeTableViewCell::setWeatherString(const std::string& text) {
    weatherLabel_->setText(text);
    setNeedsLayout();
}

double SRLSummarySessionDateTimeTableViewCell::rowHeightWithShouldShowWeather(bool showWeather) {
    // First baseline, one step to the time line and the space under it: 15.5 + 15 + 9 = 39.5 on
    // the compact display. Weather adds one more step, so these numbers have to agree with those
    // in layoutSubviews.
    const double base = summary::pick(15.5 + 15 + 9, 17.5 + 17 + 11);
    return showWeather ? base + summary::pick(15, 17) : base;
}

void SRLSummarySessionDateTimeTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const double W = bounds().width();
    const double H = bounds().height();
    const double width = W - 15;
    // Set before the loop measures the label, so that the height and baseline belong to the new
    // text.
    if (workoutDate_) dateLabel_->setText(dateStringFittingWidth(*workoutDate_, width, dateLabel_->font()));
    const double step = summary::pick(15, 17);
    double baseline = summary::pick(15.5, 17.5);
    for (const auto& label : {dateLabel_, timeLabel_, weatherLabel_}) {
        const double height = label->sizeThatFits({width, 1e6}).height;
        // Gives the label its size before firstBaseline is read; the next line then moves it so
        // that its first baseline lands on the wanted height. On the regular display the three
        // baselines are 17.5, 34.5 and 51.5.
        label->setFrame({7.5, 0, width, height});
        label->setFrame({7.5, baseline - label->firstBaseline(), width, height});
        baseline += step;
    }
    lineView_->setFrame({6.0, H - 1.0, W - 12.0, 0.5});
}

}  // namespace stridelo
