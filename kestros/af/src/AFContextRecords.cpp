/*
 * Converts context records, bulletins and application descriptions, to and from property list
 * dictionaries, and builds a server name from a bundle identifier. Reading is lenient: a value
 * that is not a dictionary gives no record, while missing fields become empty or take a default.
 * Both directions use the same keys, so what dictionary() writes can be read back by
 * fromDictionary().
 */
#include "kestros/af/AFContextRecords.h"

namespace kestros::af {

namespace {
constexpr const char* kSectionID = "sectionID";
constexpr const char* kRecordID = "recordID";
constexpr const char* kBulletinID = "bulletinID";
constexpr const char* kDisplayName = "displayName";
constexpr const char* kDate = "date";
constexpr const char* kIsAllDay = "isAllDay";
constexpr const char* kEndDate = "endDate";
constexpr const char* kRecencyDate = "recencyDate";
constexpr const char* kTimeZone = "timeZone";
constexpr const char* kSectionSubtype = "sectionSubtype";

// A value of any other kind counts as absent, so a wrongly typed date costs only that field and
// not the whole bulletin.
std::optional<plist::Value> dateOf(const plist::Value& d, const char* key) {
    const auto* v = d.get(key);
    if (!v || !v->isDate()) return std::nullopt;
    return *v;
}
}  // namespace

// Optional fields that are unset leave no key behind. The all-day flag and the section subtype
// have no unset state, so they are written every time, even as false or 0.
plist::Value AFBulletin::dictionary() const {
    std::vector<plist::Entry> e;
    auto str = [&](const char* k, const std::optional<std::string>& v) {
        if (v) e.emplace_back(k, plist::Value(*v));
    };
    auto val = [&](const char* k, const std::optional<plist::Value>& v) {
        if (v) e.emplace_back(k, *v);
    };
    str(kSectionID, sectionID);
    str(kRecordID, recordID);
    str(kBulletinID, bulletinID);
    str(kDisplayName, displayName);
    val(kDate, date);
    e.emplace_back(kIsAllDay, plist::Value(isAllDay));
    val(kEndDate, endDate);
    val(kRecencyDate, recencyDate);
    str(kTimeZone, timeZone);
    e.emplace_back(kSectionSubtype, plist::Value::integer(sectionSubtype));
    return plist::Value::dictionary(std::move(e));
}

std::optional<AFBulletin> AFBulletin::fromDictionary(const plist::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    AFBulletin b;
    b.sectionID = value.getString(kSectionID);
    b.recordID = value.getString(kRecordID);
    b.bulletinID = value.getString(kBulletinID);
    b.displayName = value.getString(kDisplayName);
    b.date = dateOf(value, kDate);
    // A missing flag reads as false, so absent and false cannot be told apart afterwards. The same
    // goes for a missing subtype and 0.
    b.isAllDay = value.getBool(kIsAllDay).value_or(false);
    b.endDate = dateOf(value, kEndDate);
    b.recencyDate = dateOf(value, kRecencyDate);
    b.timeZone = value.getString(kTimeZone);
    b.sectionSubtype = value.getInt(kSectionSubtype).value_or(0);
    return b;
}

// Elements that are not dictionaries are skipped, so the result can be shorter than the array and
// positions need not match. An empty array gives an empty list, but a value that is not an array
// gives nullopt.
std::optional<std::vector<AFBulletin>> AFBulletin::bulletinsFromArray(const plist::Value& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<AFBulletin> out;
    for (const auto& element : value.elements())
        if (auto b = fromDictionary(element)) out.push_back(std::move(*b));
    return out;
}

plist::Value AFApplicationInfo::dictionary() const {
    return plist::Value::dictionary({{"identifier", plist::Value(identifier)}, {"pid", plist::Value::integer(pid)}});
}

std::optional<AFApplicationInfo> AFApplicationInfo::fromDictionary(const plist::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    AFApplicationInfo info;
    // A dictionary without these keys still gives a record, with an empty identifier and pid 0, so
    // callers that need either must check for that.
    info.identifier = value.getString("identifier").value_or("");
    info.pid = value.getInt("pid").value_or(0);
    return info;
}

std::vector<AFApplicationInfo> AFApplicationInfo::infosFromArray(const plist::Value& value) {
    std::vector<AFApplicationInfo> out;
    for (const auto& element : value.elements())
        if (auto info = fromDictionary(element)) out.push_back(std::move(*info));
    return out;
}

std::string AFContextManagerServerNameForBundleIdentifier(const std::string& bundleIdentifier) {
    std::string format = _AFContextManagerServerNameFormat;
    // The format must contain "%@": if it is not found, replace() gets npos as its position and
    // throws std::out_of_range. Only the first placeholder is filled, so a format "a.%@.b" with
    // "x.y" would give "a.x.y.b".
    const auto at = format.find("%@");
    return format.replace(at, 2, bundleIdentifier);
}

}  // namespace kestros::af
