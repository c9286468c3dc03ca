#include "Telvane/Source/Entitlements/EntitlementPropertyReaders.h"

#include <algorithm>
#include <cctype>

#include "QRM/Modules/Data/PropertyReaders.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"

namespace q = kestros::qpc;

namespace entitlements {

namespace {

bool allDigits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool plausibleImsi(const std::string& imsi) {
    return imsi.empty() || (imsi.size() >= 6 && imsi.size() <= 15 && allDigits(imsi));
}

bool plausibleIccid(const std::string& iccid) {
    if (iccid.empty()) return true;
    if (iccid.size() < 11 || iccid.size() > 22) return false;
    std::string digits = iccid;
    if (digits.back() == 'F' || digits.back() == 'f') digits.pop_back();
    return allDigits(digits);
}

}  // namespace

SimListRead readSimList(const q::qpc_object_t& value) {
    SimListRead read;
    const auto type = q::qpc_get_type(value);
    if (type == q::QPC_TYPE_NULL) {
        read.problem = "no SIM list published";
        return read;
    }
    if (type != q::QPC_TYPE_ARRAY) {
        read.problem = "not a list";
        return read;
    }
    const size_t count = q::qpc_array_get_count(value);
    if (count > kMaxSimCards) {
        read.problem = "more than " + std::to_string(kMaxSimCards) + " cards";
        return read;
    }
    std::vector<SimCard> cards;
    for (size_t i = 0; i < count; ++i) {
        const q::qpc_object_t element = q::qpc_array_get_value(value, i);
        if (q::qpc_get_type(element) != q::QPC_TYPE_DICTIONARY) {
            read.problem = "card " + std::to_string(i + 1) + " is not a dictionary";
            return read;
        }
        SubscriberInfo info;
        parseSubscriberInfoQpc(info, element);
        if (!plausibleImsi(info.imsi) || !plausibleIccid(info.iccid)) {
            read.problem = "card " + std::to_string(i + 1) + " has a malformed identity";
            return read;
        }
        // The state is read whole: a 64-bit value must not wrap into a valid state.
        const q::qpc_object_t state = q::qpc_dictionary_get_value(element, "state");
        const int64_t raw = q::qpc_get_type(state) == q::QPC_TYPE_INT64 ? q::qpc_int64_get_value(state) : 0;
        cards.push_back({static_cast<int>(i + 1), static_cast<int>(subscriber::simStateFromValue(raw)),
                         std::move(info.imsi), std::move(info.iccid)});
    }
    read.cards = std::move(cards);
    return read;
}

std::vector<SimRecord> toSimRecords(const std::vector<SimCard>& cards) {
    std::vector<SimRecord> records;
    records.reserve(cards.size());
    for (const auto& c : cards) records.push_back({c.slot, c.state, c.imsi});
    return records;
}

ImeiRead readDeviceImei(const q::qpc_object_t& value) {
    ImeiRead read;
    const auto type = q::qpc_get_type(value);
    if (type == q::QPC_TYPE_NULL) return read;
    read.kind = ImeiRead::kMalformed;
    if (type != q::QPC_TYPE_STRING) return read;
    std::string text(q::qpc_string_get_string_ptr(value), q::qpc_string_get_length(value));
    if (text.size() < 14 || text.size() > 16 || !allDigits(text)) return read;
    read.kind = ImeiRead::kPresent;
    read.imei = std::move(text);
    return read;
}

}  // namespace entitlements
