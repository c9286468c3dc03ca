/*
 * Turns dates, numbers and durations into label text through ICU formatters, which are costly to
 * make and so are kept as one set for one locale. The formatting methods first call
 * resetFormattersIfNecessary, which swaps the whole set when the locale identifier differs, and
 * only then take a formatter from it. A formatter that could not be made is null, and its label is
 * empty. Durations take one of two routes: numbers filled into a localized format string, or a
 * clock time read at that distance from a midnight reference. Some formatters have their pattern
 * changed during a call, so calls must not overlap.
 */
#include "Whirlex/Notifications/WLXDateLabelStringFormatCache.h"

#include <unicode/uchar.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "kestros/bundle/Locale.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

namespace {

std::u16string toUtf16(const std::string& s) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = 0;
    // The first pass only measures: with no room to write, ICU reports an overflow error along
    // with the length needed. That error is expected, so the code is reset before the second pass,
    // as ICU functions do nothing when handed a failure code.
    u_strFromUTF8(nullptr, 0, &n, s.data(), int32_t(s.size()), &e);
    std::u16string out(size_t(n), u'\0');
    e = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), n, nullptr, s.data(), int32_t(s.size()), &e);
    // A buffer filled exactly, without a terminator, is only a warning and counts as success.
    // Ill-formed UTF-8 gives an empty string.
    return U_SUCCESS(e) ? out : std::u16string();
}

std::string toUtf8(const UChar* s, int32_t length) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(nullptr, 0, &n, s, length, &e);
    std::string out(size_t(n), '\0');
    e = U_ZERO_ERROR;
    u_strToUTF8(out.data(), n, nullptr, s, length, &e);
    return U_SUCCESS(e) ? out : std::string();
}

// One date formatter: created from a pattern, a template or styles for a locale, in the
// process's time zone.
class DateFormatter {
public:
    static std::unique_ptr<DateFormatter> withPattern(const std::u16string& pattern, const std::string& locale) {
        UErrorCode e = U_ZERO_ERROR;
        // The null time zone selects the process's default zone, which the formatter keeps from
        // then on.
        UDateFormat* f = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.c_str(), nullptr, -1, pattern.data(),
                                   int32_t(pattern.size()), &e);
        return make(f, e);
    }
    // A template names the wanted fields, not their order: ICU picks the locale's own order and
    // separators, so "Md" puts the month first for US English and the day first for British
    // English.
    static std::unique_ptr<DateFormatter> withTemplate(const char* tmpl, const std::string& locale) {
        UErrorCode e = U_ZERO_ERROR;
        std::u16string pattern;
        if (UDateTimePatternGenerator* g = udatpg_open(locale.c_str(), &e); U_SUCCESS(e)) {
            std::u16string skeleton = toUtf16(tmpl);
            UChar buffer[128];
            int32_t n = udatpg_getBestPatternWithOptions(g, skeleton.data(), int32_t(skeleton.size()),
                                                         UDATPG_MATCH_NO_OPTIONS, buffer, 128, &e);
            if (U_SUCCESS(e)) pattern.assign(buffer, size_t(n));
            udatpg_close(g);
        }
        // If the generator fails or finds nothing, the template's own letters serve as the
        // pattern.
        if (pattern.empty()) pattern = toUtf16(tmpl);
        return withPattern(pattern, locale);
    }
    static std::unique_ptr<DateFormatter> withStyles(UDateFormatStyle date, UDateFormatStyle time,
                                                     const std::string& locale) {
        UErrorCode e = U_ZERO_ERROR;
        // ICU takes the time style before the date style, the reverse of this function's
        // parameters.
        UDateFormat* f = udat_open(time, date, locale.c_str(), nullptr, -1, nullptr, 0, &e);
        return make(f, e);
    }
    ~DateFormatter() { udat_close(f_); }

    void setPattern(const char* pattern) {
        std::u16string p = toUtf16(pattern);
        // The false flag means the pattern uses the standard letters, not localized ones.
        udat_applyPattern(f_, false, p.data(), int32_t(p.size()));
    }
    void clearAMPMSymbols() {
        UErrorCode e = U_ZERO_ERROR;
        // The symbol is read (its length is 0), never written; the call takes a mutable pointer.
        UChar empty[1] = {0};
        // Index 0 is the AM text and index 1 the PM text. The change is permanent for this
        // formatter, and the blank that stood next to the marker remains in the output.
        udat_setSymbols(f_, UDAT_AM_PMS, 0, empty, 0, &e);
        udat_setSymbols(f_, UDAT_AM_PMS, 1, empty, 0, &e);
    }
    std::u16string format16(double seconds) const {
        UErrorCode e = U_ZERO_ERROR;
        UChar buffer[256];
        // ICU dates are milliseconds since 1970, hence the factor of 1000. A text longer than the
        // buffer sets an error and so comes back empty.
        int32_t n = udat_format(f_, seconds * 1000.0, buffer, 256, nullptr, &e);
        return U_SUCCESS(e) ? std::u16string(buffer, size_t(std::min(n, 256))) : std::u16string();
    }
    std::string format(double seconds) const {
        std::u16string s = format16(seconds);
        return toUtf8(s.data(), int32_t(s.size()));
    }
    // Seconds since 1970, or 0 when the text does not read.
    double parse(const char* text) const {
        UErrorCode e = U_ZERO_ERROR;
        std::u16string t = toUtf16(text);
        int32_t position = 0;
        // Fields missing from the pattern take their 1970-01-01 values in the formatter's zone:
        // "00:00" read with "HH:mm" one hour east of UTC gives -3600, not 0.
        UDate d = udat_parse(f_, t.data(), int32_t(t.size()), &position, &e);
        return U_SUCCESS(e) ? d / 1000.0 : 0.0;
    }

private:
    // Takes ownership of the handle. A failed open yields null, so a DateFormatter that exists has
    // a usable handle, and the methods and the destructor need no check.
    static std::unique_ptr<DateFormatter> make(UDateFormat* f, UErrorCode e) {
        if (U_FAILURE(e) || !f) {
            if (f) udat_close(f);
            return nullptr;
        }
        return std::unique_ptr<DateFormatter>(new DateFormatter(f));
    }
    explicit DateFormatter(UDateFormat* f) : f_(f) {}
    UDateFormat* f_;
};

class NumberFormatter {
public:
    // A decimal formatter of the locale; null locale: the process's default.
    static std::unique_ptr<NumberFormatter> decimal(const char* locale) {
        UErrorCode e = U_ZERO_ERROR;
        UNumberFormat* f = unum_open(UNUM_DECIMAL, nullptr, 0, locale, nullptr, &e);
        if (U_FAILURE(e) || !f) {
            if (f) unum_close(f);
            return nullptr;
        }
        return std::unique_ptr<NumberFormatter>(new NumberFormatter(f));
    }
    ~NumberFormatter() { unum_close(f_); }
    void setPositiveFormat(const char* pattern) {
        UErrorCode e = U_ZERO_ERROR;
        std::u16string p = toUtf16(pattern);
        // Replaces the pattern for later calls too, so a caller that shares the formatter must set
        // the pattern it needs before formatting.
        unum_applyPattern(f_, false, p.data(), int32_t(p.size()), nullptr, &e);
    }
    std::string format(double v) const {
        UErrorCode e = U_ZERO_ERROR;
        UChar buffer[128];
        int32_t n = unum_formatDouble(f_, v, buffer, 128, nullptr, &e);
        return U_SUCCESS(e) ? toUtf8(buffer, std::min(n, 128)) : std::string();
    }
    // Separate from the double overload so that whole numbers are formatted without passing
    // through floating point.
    std::string format(int64_t v) const {
        UErrorCode e = U_ZERO_ERROR;
        UChar buffer[64];
        int32_t n = unum_formatInt64(f_, v, buffer, 64, nullptr, &e);
        return U_SUCCESS(e) ? toUtf8(buffer, std::min(n, 64)) : std::string();
    }

private:
    explicit NumberFormatter(UNumberFormat* f) : f_(f) {}
    UNumberFormat* f_;
};

std::string trimmed(std::u16string s) {
    // U+202F is the narrow no-break space that ICU puts between the time and the AM/PM marker in
    // some locales.
    auto blank = [](char16_t c) { return u_isUWhiteSpace(c) || u_isspace(c) || c == 0x202F; };
    size_t begin = 0, end = s.size();
    while (begin < end && blank(s[begin])) ++begin;
    while (end > begin && blank(s[end - 1])) --end;
    // A text made only of blanks leaves begin equal to end and gives an empty string.
    return toUtf8(s.data() + begin, int32_t(end - begin));
}

std::string orEmpty(const std::unique_ptr<DateFormatter>& f, double date) { return f ? f->format(date) : std::string(); }

// Registered when the program is loaded, as the class's load would be.
[[maybe_unused]] const bool kLoaded = (WLXDateLabelStringFormatCache::load(), true);

}  // namespace

// One locale's complete set, replaced as a whole. The pointers can be null, so users check them;
// the two reference dates are the moments at which the duration formatters read zero.
struct WLXDateLabelStringFormatCache::Formatters {
    std::unique_ptr<DateFormatter> dayOfWeekFormatter, dayOfWeekWithTimeFormatter, dayMonthYearFormatter,
        shortDayMonthFormatter, shortDayMonthTimeFormatter, abbrevDayMonthFormatter, abbrevDayMonthTimeFormatter,
        timeFormatter, relativeDateTimeFormatter, relativeDateFormatter, dayOfWeekMonthDayFormatter,
        timeNoAMPMFormatter, longYMDHMSZFormatter, longYMDHMSNoSpaceFormatter;
    std::unique_ptr<NumberFormatter> decimalFormatter, timerNumberFormatter;
    std::unique_ptr<DateFormatter> abbreviatedTimerFormatter, alarmSnoozeFormatter;
    double timerReferenceDate = 0, alarmReferenceDate = 0;
};

// 3599.9 is cut to 3599 and shows no hours; 3600 does.
bool WLXShouldShowHoursForTimerDuration(double seconds) { return std::trunc(seconds) >= 3600; }

// Copies the format and replaces placeholders on the way. Numbered ones do not move the running
// position: "%2$@ %1$@" with "5" and "07" gives "07 5". Anything unrecognized, such as "%d" or a
// lone percent sign at the end, is copied unchanged.
std::string WLXFillStringFormat(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out.push_back(format[i]);
            continue;
        }
        if (format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        if (format[i + 1] == '@') {
            if (next < arguments.size()) out += arguments[next];
            // Advances even when the argument is missing, so the position stays that of the
            // placeholder.
            ++next;
            ++i;
            continue;
        }
        // "%n$@": the n-th argument.
        size_t j = i + 1;
        size_t index = 0;
        // Stopping once the index reaches 1000 keeps it from overflowing on a long run of digits.
        // "%12345$@" stops at 1234, finds "5" where "$" is needed and is copied as text.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && index < 1000)
            index = index * 10 + size_t(format[j++] - '0');
        if (j + 1 < format.size() && j > i + 1 && format[j] == '$' && format[j + 1] == '@' && index > 0) {
            if (index <= arguments.size()) out += arguments[index - 1];
            // Leaves i on the "@"; the loop's own increment then steps past it.
            i = j + 1;
            continue;
        }
        out.push_back(format[i]);
    }
    return out;
}

std::shared_ptr<WLXDateLabelStringFormatCache> WLXDateLabelStringFormatCache::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<WLXDateLabelStringFormatCache> instance;
    // The constructor is private, which rules out make_shared. It builds the formatters at once,
    // so the first caller pays for them.
    std::call_once(once, [] { instance.reset(new WLXDateLabelStringFormatCache()); });
    return instance;
}

void WLXDateLabelStringFormatCache::load() {
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXApplicationDidFinishLaunchingNotification, nullptr,
        [](const kestros::notify::Notification&) { sharedInstance(); });
}

WLXDateLabelStringFormatCache::WLXDateLabelStringFormatCache() {
    // Fills f_ before any method can run; the formatting methods dereference it without a check.
    resetFormatters(kestros::bundle::currentLocaleIdentifier());
}

// Defined here because the unique_ptr can only delete Formatters where that type is complete.
WLXDateLabelStringFormatCache::~WLXDateLabelStringFormatCache() = default;

void WLXDateLabelStringFormatCache::resetFormattersIfNecessary() {
    std::string current = kestros::bundle::currentLocaleIdentifier();
    // Only the identifier is compared, so as long as it stays the same the existing set is reused.
    if (current != locale_) resetFormatters(current);
}

// Builds the new set aside and installs it at the end, so f_ never points to a half-filled one.
// Installing it destroys the old set, and references into that set become invalid.
void WLXDateLabelStringFormatCache::resetFormatters(const std::string& L) {
    auto f = std::make_unique<Formatters>();
    f->dayOfWeekFormatter = DateFormatter::withTemplate("cccc", L);
    // In these templates "j" stands for the hour in the locale's preferred cycle, so the same
    // template gives a 12-hour clock with a marker or a 24-hour clock without one.
    f->dayOfWeekWithTimeFormatter = DateFormatter::withTemplate("EEEjmm", L);
    f->dayMonthYearFormatter = DateFormatter::withTemplate("yMd", L);
    f->shortDayMonthFormatter = DateFormatter::withTemplate("Md", L);
    f->shortDayMonthTimeFormatter = DateFormatter::withTemplate("Mdjmm", L);
    f->abbrevDayMonthFormatter = DateFormatter::withTemplate("MMMd", L);
    f->abbrevDayMonthTimeFormatter = DateFormatter::withTemplate("MMMdjmm", L);
    f->dayOfWeekMonthDayFormatter = DateFormatter::withTemplate("EEEEMMMMd", L);
    // Needs a formatter of its own: clearing the symbols on timeFormatter would take the marker
    // out of the normal time labels as well.
    f->timeNoAMPMFormatter = DateFormatter::withStyles(UDAT_NONE, UDAT_SHORT, L);
    if (f->timeNoAMPMFormatter) f->timeNoAMPMFormatter->clearAMPMSymbols();
    f->timeFormatter = DateFormatter::withStyles(UDAT_NONE, UDAT_SHORT, L);
    // The relative styles use words such as "today" or "yesterday" for days near the present, and
    // the ordinary short date otherwise.
    f->relativeDateTimeFormatter = DateFormatter::withStyles(UDAT_SHORT_RELATIVE, UDAT_SHORT, L);
    f->relativeDateFormatter = DateFormatter::withStyles(UDAT_SHORT_RELATIVE, UDAT_NONE, L);
    f->decimalFormatter = NumberFormatter::decimal(L.c_str());
    // Kept apart from decimalFormatter because formatTimerDuration overwrites its pattern. It also
    // follows the process's default locale, not L.
    f->timerNumberFormatter = NumberFormatter::decimal(nullptr);
    f->abbreviatedTimerFormatter = DateFormatter::withPattern(u"HH:mm", L);
    // The reference must be read now, while the pattern is still "HH:mm"; formatting a duration
    // later replaces the pattern.
    if (f->abbreviatedTimerFormatter) f->timerReferenceDate = f->abbreviatedTimerFormatter->parse("00:00");
    f->alarmSnoozeFormatter = DateFormatter::withPattern(u"m:ss", L);
    if (f->alarmSnoozeFormatter) f->alarmReferenceDate = f->alarmSnoozeFormatter->parse("0:00");
    // Unicode date patterns: these stamps are read by people and tools alike.
    f->longYMDHMSZFormatter = DateFormatter::withPattern(u"yyyy-MM-dd HH:mm:ss Z", L);
    f->longYMDHMSNoSpaceFormatter = DateFormatter::withPattern(u"yyyy-MM-dd-HHmmss", L);
    f_ = std::move(f);
    locale_ = L;
}

std::string WLXDateLabelStringFormatCache::localizedFormat(const char* key) const {
    auto bundle = bundle_ ? bundle_ : kestros::bundle::Bundle::main();
    if (!bundle) return {};
    std::string s = bundle->localizedString(key, {}, "Leapdeck");
    // A result equal to the key counts as no translation. It becomes empty, so the label is blank
    // instead of showing the key.
    return s == key ? std::string() : s;
}

std::string WLXDateLabelStringFormatCache::formatNumberAsDecimal(double number) {
    resetFormattersIfNecessary();
    return f_->decimalFormatter ? f_->decimalFormatter->format(number) : std::string();
}

// Generates the methods that differ only in the formatter they use. The refresh has to come first
// because it may replace the set that f_ points to.
#define WLX_DATE_OPERATION(name, field)                      \
    std::string WLXDateLabelStringFormatCache::name(double date) { \
        resetFormattersIfNecessary();                        \
        return orEmpty(f_->field, date);                     \
    }
WLX_DATE_OPERATION(formatDateAsDayOfWeek, dayOfWeekFormatter)
WLX_DATE_OPERATION(formatDateAsAbbreviatedDayOfWeekWithTime, dayOfWeekWithTimeFormatter)
WLX_DATE_OPERATION(formatDateAsDayMonthYearStyle, dayMonthYearFormatter)
WLX_DATE_OPERATION(formatDateAsShortDayMonthWithTimeStyle, shortDayMonthTimeFormatter)
WLX_DATE_OPERATION(formatDateAsAbbreviatedDayMonthStyle, abbrevDayMonthFormatter)
WLX_DATE_OPERATION(formatDateAsAbbreviatedDayMonthWithTimeStyle, abbrevDayMonthTimeFormatter)
WLX_DATE_OPERATION(formatDateAsTimeStyle, timeFormatter)
WLX_DATE_OPERATION(formatDateAsRelativeDateAndTimeStyle, relativeDateTimeFormatter)
WLX_DATE_OPERATION(formatDateAsRelativeDateStyle, relativeDateFormatter)
WLX_DATE_OPERATION(formatDateAsDayOfWeekMonthDayStyle, dayOfWeekMonthDayFormatter)
WLX_DATE_OPERATION(formatDateAsLongYMDHMSZWithDate, longYMDHMSZFormatter)
WLX_DATE_OPERATION(formatDateAsLongYMDHMSNoSpacesWithDate, longYMDHMSNoSpaceFormatter)
#undef WLX_DATE_OPERATION

std::string WLXDateLabelStringFormatCache::formatDateAsTimeNoAMPM(double date) {
    resetFormattersIfNecessary();
    // Trimming removes the blank left beside the emptied marker, at the end or, where the marker
    // comes first, at the start.
    return f_->timeNoAMPMFormatter ? trimmed(f_->timeNoAMPMFormatter->format16(date)) : std::string();
}

std::string WLXDateLabelStringFormatCache::formatTimerDuration(double seconds) {
    resetFormattersIfNecessary();
    // Bound only after the refresh; a reference taken before it could point into a destroyed set.
    auto& n = f_->timerNumberFormatter;
    if (!n) return {};
    // For 3725.9 this is 3725, which gives hours "1", minutes 62 - 60 = "02" and seconds "05". For
    // 59.9 it gives "00" and "59", since fractions are dropped and not rounded.
    const int64_t s = int64_t(std::trunc(seconds));
    const bool hours = WLXShouldShowHoursForTimerDuration(seconds);
    n->setPositiveFormat("0");
    std::string hoursText = hours ? n->format(s / 3600) : std::string();
    // The one formatter serves both widths: hours are not padded, minutes and seconds have two
    // digits. The pattern must therefore change between the calls.
    n->setPositiveFormat("00");
    std::string minutesText = n->format((s / 60) - (s / 3600) * 60);
    std::string secondsText = n->format(s % 60);
    if (hours)
        return WLXFillStringFormat(localizedFormat("COUNT_DOWN_TIMER_HMMSS_FORMAT"), {hoursText, minutesText, secondsText});
    return WLXFillStringFormat(localizedFormat("COUNT_DOWN_TIMER_MMSS_FORMAT"), {minutesText, secondsText});
}

std::string WLXDateLabelStringFormatCache::formatAbbreviatedTimerDuration(double seconds) {
    resetFormattersIfNecessary();
    auto& f = f_->abbreviatedTimerFormatter;
    if (!f) return {};
    // Set on each call, as the previous one may have left the other pattern in place.
    f->setPattern(WLXShouldShowHoursForTimerDuration(seconds) ? "H:mm:ss" : "mm:ss");
    // That many seconds after midnight, the clock reads the duration itself: 75 gives "01:15" and
    // 3725 gives "1:02:05".
    return f->format(f_->timerReferenceDate + seconds);
}

std::string WLXDateLabelStringFormatCache::formatAlarmSnoozeDuration(double seconds) {
    resetFormattersIfNecessary();
    auto& f = f_->alarmSnoozeFormatter;
    if (!f) return {};
    // Unlike the abbreviated timer, minutes are not padded: 65 gives "1:05" and 3725 gives
    // "1:2:05".
    f->setPattern(WLXShouldShowHoursForTimerDuration(seconds) ? "H:m:ss" : "m:ss");
    return f->format(f_->alarmReferenceDate + seconds);
}

}  // namespace whirlex
