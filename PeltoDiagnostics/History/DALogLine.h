#pragma once

// One data line of the general log: comma-separated fields without quoting, field 0 the date
// ("yyyy-MM-dd HH:mm:ss Z"), field 1 the log type ("109", "backup", "ThermalLevel"...), for crash
// types field 5 the exception and field 7 the bundle identifier. Typed readings (thermal, backup,
// usage lines) derive from it and are made from a parsed line.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagnostics {

// The header keys of the general log; a line that begins with one of them is a header line.
inline constexpr const char* kDALogHeaderKeys[] = {"Version", "OS-Version", "Model", "Serial Number", "Created"};

// True when the line begins with one of the header keys.
bool DALogLineStartsWithHeaderKey(std::string_view line);

class DALogLine {
public:
    // A data line dated more than this after the present is dropped...
    static constexpr double kMaxFutureSeconds = 86400;
    // ...and so is one dated this long or longer before it.
    static constexpr double kMaxAgeSeconds = 1209600;

    virtual ~DALogLine() = default;

    // Null when the line is not a usable data line: not beginning with a digit, no ":", a header
    // line, fewer than two fields, or a date outside the window around now (the process clock).
    // A field 0 that is no date passes.
    static std::shared_ptr<DALogLine> initWithLine(std::string_view line);
    // A new line with the same type, date, usability, exception and fields (not the bundle
    // identifier).
    static std::shared_ptr<DALogLine> initWithLogLine(const DALogLine& logLine);
    // initWithLine of each text, those that parsed, in order.
    static std::vector<std::shared_ptr<DALogLine>> logLinesFromArray(const std::vector<std::string>& lines);

    // The leading integer of the field (after white space and a sign), 0 when there is none or
    // the line has no such field.
    int64_t valueFromFieldAtIndex(size_t index) const;

    const std::vector<std::string>& fields() const { return fields_; }
    // Absolute time (seconds since 2001); none when field 0 does not parse.
    std::optional<double> date() const { return date_; }
    const std::string& type() const { return type_; }
    void setType(std::string type) { type_ = std::move(type); }
    bool isUsable() const { return isUsable_; }
    const std::optional<std::string>& exception() const { return exception_; }
    const std::optional<std::string>& bundleID() const { return bundleID_; }

protected:
    DALogLine() = default;
    // What the typed lines are made with (initWithLogLine).
    struct FromLogLine {};
    DALogLine(FromLogLine, const DALogLine& logLine);

private:
    std::vector<std::string> fields_;
    std::optional<double> date_;
    std::string type_;
    bool isUsable_ = false;
    std::optional<std::string> exception_;
    std::optional<std::string> bundleID_;
};

// Splits at every "," (no quoting; empty fields kept).
std::vector<std::string> DASplitFields(std::string_view line);

}  // namespace diagnostics
