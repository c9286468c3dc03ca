#pragma once

// The summary's date row: the workout's date (the longest date style that fits), its start and
// end time and, when known, the weather at the time, then the divider line. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "kestros/fitness/TimeFormatter.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"

namespace stridelo {

class SRLSummarySessionDateTimeTableViewCell : public kestros::ui::TableViewCell {
public:
    // initWithStyle:reuseIdentifier:
    static std::shared_ptr<SRLSummarySessionDateTimeTableViewCell> create(std::string reuseIdentifier);

    // A date other than the one kept (or the first) is kept and asks for a layout, which makes
    // the text; the same date again changes nothing.
    void setDateStringWithDate(double date);
    // "SUMMARY_TIME_RANGE_FORMAT" with both times, the morning and afternoon markers in small
    // capitals.
    void setTimeStringWithStartDate(double startDate, double endDate);
    void setWeatherString(const std::string& text);

    // 39.5 / 45.5 without weather, 54.5 / 62.5 with it.
    static double rowHeightWithShouldShowWeather(bool showWeather);

    // The date's text in the longest of the full, long, medium and short styles that fits the
    // width in the font (the short one when none does).
    static std::string dateStringFittingWidth(double date, double width, const kestros::ui::Font& font);
    // Tests pin the time zone of the dates and times (none: the system's).
    static void setTimeZoneIdentifierForTesting(std::optional<std::string> timeZoneId);

    const std::shared_ptr<kestros::ui::Label>& dateLabel() const { return dateLabel_; }
    const std::shared_ptr<kestros::ui::Label>& timeLabel() const { return timeLabel_; }
    const std::shared_ptr<kestros::ui::Label>& weatherLabel() const { return weatherLabel_; }
    const kestros::ui::ViewPtr& lineView() const { return lineView_; }
    const kestros::ui::Font& labelFont() const { return labelFont_; }
    const kestros::ui::Font& smallCapFont() const { return smallCapFont_; }
    const std::optional<double>& workoutDate() const { return workoutDate_; }
    const kestros::fitness::TimeFormatter& timeFormatter() const { return *timeFormatter_; }

    void layoutSubviews() override;
    std::string className() const override { return "SRLSummarySessionDateTimeTableViewCell"; }

    explicit SRLSummarySessionDateTimeTableViewCell(std::string reuseIdentifier);

private:
    void setUp();

    kestros::ui::Font labelFont_;
    kestros::ui::Font smallCapFont_;
    std::shared_ptr<kestros::ui::Label> dateLabel_, timeLabel_, weatherLabel_;
    kestros::ui::ViewPtr lineView_;
    std::optional<double> workoutDate_;
    std::unique_ptr<kestros::fitness::TimeFormatter> timeFormatter_;
};

}  // namespace stridelo
