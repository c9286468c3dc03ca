/*
 * Turns dictionaries published on the property bus into radio records, one key at a time. Small
 * helpers fetch a key and give zero or empty text when it is missing or of another type, so the
 * cell readers above them need no error path. A template joins the cell readers to the optional
 * cells of the target and decides between no cell and a cell of defaults. The two decimal readers
 * at the end work the other way round: when the text does not parse, they leave their target
 * untouched. Nothing is kept between calls.
 */
#include "QRM/Modules/Data/DataRecordReaders.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

using namespace kestros::qpc;

namespace {

bool isDictionary(const qpc_object_t& v) { return qpc_get_type(v) == QPC_TYPE_DICTIONARY; }

// An absent key is no value at all (null object); a present one of any kind is a value.
bool present(const qpc_object_t& d, const char* key) { return static_cast<bool>(qpc_dictionary_get_value(d, key)); }

// Signed and unsigned integers are separate qpc types, so both are accepted. An absent key and a
// stored 0 give the same result; a caller that must tell them apart asks present() first. An
// unsigned value above the int64_t range wraps, so 18446744073709551615 comes back as -1.
int64_t integer(const qpc_object_t& d, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) == QPC_TYPE_INT64) return qpc_int64_get_value(v);
    if (qpc_get_type(v) == QPC_TYPE_UINT64) return static_cast<int64_t>(qpc_uint64_get_value(v));
    return 0;
}

// Copies by length and not up to a terminator, so a zero byte inside the text survives. The result
// owns its bytes and outlives the object it was read from.
std::string text(const qpc_object_t& d, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) != QPC_TYPE_STRING) return {};
    return std::string(qpc_string_get_string_ptr(v), qpc_string_get_length(v));
}

// Narrows without a range check: 65537 read as uint16_t gives 1.
template <typename T>
T as(const qpc_object_t& d, const char* key) {
    return static_cast<T>(integer(d, key));
}

std::optional<int64_t> decimal(const qpc_object_t& value, const char* key) {
    if (!isDictionary(value)) return std::nullopt;
    const std::string s = text(value, key);
    int64_t out = 0;
    // from_chars takes a leading minus but no plus sign and no leading space. The end check
    // refuses trailing characters: "12" gives 12, while "12a" stops before the a and gives
    // nothing. A number too large for int64_t is reported through ec.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

void read(GsmCell& c, const qpc_object_t& d) {
    // The reset comes before the type check, so a reused cell keeps nothing of its previous record
    // and a value of the wrong kind leaves plain defaults. The other cell readers follow the same
    // order.
    c = GsmCell{};
    if (!isDictionary(d)) return;
    c.index = as<uint16_t>(d, "index");
    c.mcc = MCC(text(d, "mcc"));
    c.mnc = MNC(text(d, "mnc"));
    c.bandInfo = as<uint8_t>(d, "bandinfo");
    c.areaCode = as<uint16_t>(d, "areacode");
    c.cellId = as<uint16_t>(d, "cellid");
    c.arfcn = as<uint16_t>(d, "arfcn");
    c.latitude = as<int32_t>(d, "lat");
    c.longitude = as<int32_t>(d, "long");
}

void read(UmtsCell& c, const qpc_object_t& d) {
    c = UmtsCell{};
    if (!isDictionary(d)) return;
    c.index = as<uint16_t>(d, "index");
    c.mcc = MCC(text(d, "mcc"));
    c.mnc = MNC(text(d, "mnc"));
    c.bandInfo = as<uint8_t>(d, "bandinfo");
    c.areaCode = as<uint16_t>(d, "areacode");
    // Read at 32 bits, while the GSM reader takes 16: a cell id of 70000 would be cut to 4464
    // there.
    c.cellId = as<uint32_t>(d, "cellid");
    c.uarfcn = as<uint16_t>(d, "uarfcn");
    c.scn = as<uint16_t>(d, "scn");
    c.latitude = as<int32_t>(d, "lat");
    c.longitude = as<int32_t>(d, "long");
}

void read(TDSCDMACell& c, const qpc_object_t& d) {
    c = TDSCDMACell{};
    if (!isDictionary(d)) return;
    c.index = as<uint16_t>(d, "index");
    c.mcc = MCC(text(d, "mcc"));
    c.mnc = MNC(text(d, "mnc"));
    c.bandInfo = as<uint8_t>(d, "bandinfo");
    c.areaCode = as<uint16_t>(d, "areacode");
    c.cellId = as<uint32_t>(d, "cellid");
    c.uarfcn = as<uint16_t>(d, "uarfcn");
    c.cellParameter = as<uint16_t>(d, "cell_param");
    c.latitude = as<int32_t>(d, "lat");
    c.longitude = as<int32_t>(d, "long");
}

void read(LteCell& c, const qpc_object_t& d) {
    c = LteCell{};
    if (!isDictionary(d)) return;
    c.index = as<uint16_t>(d, "index");
    c.mcc = MCC(text(d, "mcc"));
    c.mnc = MNC(text(d, "mnc"));
    c.bandInfo = as<uint8_t>(d, "bandinfo");
    c.areaCode = as<uint16_t>(d, "areacode");
    c.cellId = as<uint32_t>(d, "cellid");
    c.uarfcn = as<uint16_t>(d, "uarfcn");
    c.pid = as<uint16_t>(d, "pid");
    c.latitude = as<int32_t>(d, "lat");
    c.longitude = as<int32_t>(d, "long");
    c.bandwidth = as<uint8_t>(d, "bandwidth");
}

void read(Cdma1xCell& c, const qpc_object_t& d) {
    c = Cdma1xCell{};
    if (!isDictionary(d)) return;
    c.index = as<uint16_t>(d, "index");
    c.mcc = MCC(text(d, "mcc"));
    c.mnc = MNC(text(d, "mnc"));
    c.bandClass = as<uint8_t>(d, "bandclass");
    c.channelNumber = as<uint16_t>(d, "chan");
    c.sid = as<uint16_t>(d, "sid");
    c.nid = as<uint16_t>(d, "nid");
    c.baseId = as<uint16_t>(d, "baseid");
    c.latitude = as<int32_t>(d, "lat");
    c.longitude = as<int32_t>(d, "long");
    c.zoneId = as<uint16_t>(d, "zoneid");
    c.pnOffset = as<uint16_t>(d, "pnoffset");
    c.lteOffset = as<int8_t>(d, "ltmoffset");
    c.daylightSavings = as<uint8_t>(d, "daylight");
}

void read(CdmaEvdoCell& c, const qpc_object_t& d) {
    c = CdmaEvdoCell{};
    if (!isDictionary(d)) return;
    c.index = as<uint16_t>(d, "index");
    c.mcc = MCC(text(d, "mcc"));
    c.bandClass = as<uint8_t>(d, "bandclass");
    c.channelNumber = as<uint16_t>(d, "chan");
    qpc_object_t sector = qpc_dictionary_get_value(d, "sectorid");
    if (qpc_get_type(sector) == QPC_TYPE_DATA) {
        // The copy is bounded by the smaller side. Longer data is cut at the size of sectorId;
        // shorter data leaves the remaining bytes as the reset made them.
        const size_t n = std::min<size_t>(qpc_data_get_length(sector), c.sectorId.size());
        if (n > 0) std::memcpy(c.sectorId.data(), qpc_data_get_bytes_ptr(sector), n);
    }
    c.sectorLatitude = as<int32_t>(d, "lat");
    c.sectorLongitude = as<int32_t>(d, "long");
    c.pnOffset = as<uint16_t>(d, "pnoffset");
}

// A key that is present but holds no dictionary still yields a cell, filled with defaults; only an
// absent key leaves the optional empty. An existing cell is reused, since its reader resets it
// anyway.
template <typename Cell>
void readCell(std::optional<Cell>& cell, const qpc_object_t& d, const char* key) {
    if (!present(d, key)) {
        cell.reset();
        return;
    }
    if (!cell) cell.emplace();
    read(*cell, qpc_dictionary_get_value(d, key));
}

}  // namespace

void readRegisteredNetworkInfo(RegisteredNetworkInfo& target, const qpc_object_t& value) {
    if (!isDictionary(value)) {
        target = RegisteredNetworkInfo{};
        return;
    }
    target.rat = static_cast<RadioAccessTechnology>(static_cast<int32_t>(integer(value, "rat")));
    target.dataMode = static_cast<DataMode>(static_cast<int32_t>(integer(value, "data_mode")));
    target.regStatus = static_cast<RegistrationStatus>(static_cast<int32_t>(integer(value, "reg_status")));
    readCell(target.gsm, value, "gsm");
    readCell(target.umts, value, "umts");
    readCell(target.tdscdma, value, "tds");
    readCell(target.lte, value, "lte");
    readCell(target.cdma1x, value, "1x");
    readCell(target.evdo, value, "evdo");
    // Presence is tested apart from the value because integer() gives 0 for a missing key too, and
    // an empty length must stay distinct from a length of 0.
    if (present(value, "hdr")) target.hdrSubnetMaskLength = static_cast<uint8_t>(integer(value, "hdr"));
    else target.hdrSubnetMaskLength.reset();
    if (present(value, "is_home")) {
        qpc_object_t home = qpc_dictionary_get_value(value, "is_home");
        // Three outcomes: empty when the key is absent, true for a boolean true, and false for a
        // boolean false or a value of any other type.
        target.isHomeSystem = qpc_get_type(home) == QPC_TYPE_BOOL && qpc_bool_get_value(home);
    } else {
        target.isHomeSystem.reset();
    }
}

void readCipherDomain(int32_t& target, const qpc_object_t& value) {
    // The text is parsed at 64 bits and then cut to 32, so "4294967297" would be stored as 1.
    if (auto d = decimal(value, "domain")) target = static_cast<int32_t>(*d);
}

void readNetworkInstance(NetworkInstance& target, const qpc_object_t& value) {
    if (auto d = decimal(value, "instance")) target = static_cast<NetworkInstance::Value>(static_cast<int32_t>(*d));
}
