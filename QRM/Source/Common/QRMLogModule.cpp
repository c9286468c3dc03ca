/*
 * Maps module numbers to short names, builds loggers from them, and turns lists and property-list
 * values into text for log lines. The stream operators reuse the format functions, so streamed and
 * directly formatted values look the same.
 */
#include "QRM/Source/Common/QRMLogModule.h"

namespace {
// Indexed by the enum's values, so a new module goes at the same place in both and raises the
// count. A missing last entry would compile and leave a null name.
constexpr const char* kModuleNames[kQRMLogModuleCount] = {
    "rm",     "reg",     "pdud", "sms",  "mms",      "clm",  "evt",     "mux",    "stk",   "pkt",  "sim",
    "loc",    "trc",     "ma",   "cor",  "set",      "ipc",  "monitor", "thread", "misc",  "env",  "prox",
    "cb",     "cs",      "file", "pp",   "logchan",  "cdp",  "alt",     "arch",   "swch",  "subscr",
    "usb",    "mtx",     "pb",   "dm",   "dor",      "pwr",  "subscror", "man",   "aqm",   "audio", "qpc",
    "time",   "cbs",     "cir",  "max:", "persist",  "ent",  "data",    "5wi",
};
}  // namespace

const char* QRMLogModuleName(unsigned module) {
    return module < kQRMLogModuleCount ? kModuleNames[module] : "";
}

fku::StaticLogger makeStaticLogger(unsigned module) {
    return fku::StaticLogger(QRMLogModuleName(module), FNKLogServer::instance());
}

// A null name becomes an empty one, because a string cannot be built from null.
fku::StaticLogger makeStaticLogger(const char* name) {
    return fku::StaticLogger(name ? name : "", FNKLogServer::instance());
}

fku::StaticLogger makeStaticLogger(const std::string& name) { return fku::StaticLogger(name, getLogServer()); }

std::string formatStringList(const std::vector<std::string>& list) {
    std::string out = "{";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += list[i];
    }
    out += "}";
    return out;
}

std::string formatOptionalStringList(const std::optional<std::vector<std::string>>& list) {
    return list ? formatStringList(*list) : "< Not Present >";
}

std::string formatPlatformStringList(const std::vector<kestros::plist::Value>& list) {
    std::string out = "{";
    for (const auto& s : list) {
        // An entry that is not a string adds empty text but keeps its separator: "a" and the
        // number 5 give "{a, , }".
        out += toText(s);
        out += ", ";
    }
    out += "}";
    return out;
}

std::string toText(const kestros::plist::Value& string) { return string.isString() ? string.stringValue() : ""; }

std::string describe(const kestros::plist::Value& value) { return value.description(); }

fku::LogMessageBuffer& operator<<(fku::LogMessageBuffer& out, const std::vector<std::string>& list) {
    // The text is built only for an active buffer, so a disabled log statement does not pay for
    // formatting the list.
    if (out.active()) out << formatStringList(list);
    return out;
}

fku::LogMessageBuffer& operator<<(fku::LogMessageBuffer& out,
                                  const std::optional<std::vector<std::string>>& list) {
    if (out.active()) out << formatOptionalStringList(list);
    return out;
}

fku::LogMessageBuffer& operator<<(fku::LogMessageBuffer& out, const kestros::plist::Value& value) {
    if (out.active()) out << describe(value);
    return out;
}

void makePrintable(std::string& text) {
    for (char& c : text) {
        auto b = static_cast<unsigned char>(c);
        // Spaces are replaced too, and a multi-byte UTF-8 character gives one dot per byte: "a
        // b\n" becomes "a.b.".
        if (b < 33 || b > 126) c = '.';
    }
}
