#include "QRM/Modules/Data/PropertyReaders.h"

#include <cerrno>
#include <cstdlib>

using namespace kestros::qpc;

namespace {

bool isDictionary(const qpc_object_t& v) { return qpc_get_type(v) == QPC_TYPE_DICTIONARY; }

std::string text(const qpc_object_t& d, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) != QPC_TYPE_STRING) return {};
    return std::string(qpc_string_get_string_ptr(v), qpc_string_get_length(v));
}

bool flag(const qpc_object_t& d, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(d, key);
    return qpc_get_type(v) == QPC_TYPE_BOOL && qpc_bool_get_value(v);
}

int64_t integer(const qpc_object_t& v) {
    if (qpc_get_type(v) == QPC_TYPE_INT64) return qpc_int64_get_value(v);
    if (qpc_get_type(v) == QPC_TYPE_UINT64) return static_cast<int64_t>(qpc_uint64_get_value(v));
    return 0;
}

int64_t integer(const qpc_object_t& d, const char* key) { return integer(qpc_dictionary_get_value(d, key)); }

qpc_object_t array(const qpc_object_t& d, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(d, key);
    return qpc_get_type(v) == QPC_TYPE_ARRAY ? v : qpc_object_t();
}

}  // namespace

void parseSubscriberInfoQpc(SubscriberInfo& out, const qpc_object_t& value) {
    if (!isDictionary(value)) {
        out = SubscriberInfo{};
        return;
    }
    out.identifier = text(value, "id");
    out.state = static_cast<int32_t>(integer(value, "state"));
    out.types.clear();
    out.np.clear();
    if (qpc_object_t types = array(value, "types")) {
        for (size_t i = 0; i < qpc_array_get_count(types); ++i)
            out.types.push_back(static_cast<int32_t>(integer(qpc_array_get_value(types, i))));
    }
    if (qpc_object_t np = array(value, "np")) {
        for (size_t i = 0; i < qpc_array_get_count(np); ++i) {
            SubscriberInfo::NpEntry entry;
            qpc_object_t e = qpc_array_get_value(np, i);
            if (qpc_get_type(e) == QPC_TYPE_DATA) {
                const auto* bytes = static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(e));
                entry.bytes.assign(bytes, bytes + qpc_data_get_length(e));
            }
            out.np.push_back(std::move(entry));
        }
    }
    out.isGrooval = flag(value, "is_grooval");
    out.hasPin = flag(value, "has_pin");
    out.pinRetries = static_cast<uint8_t>(static_cast<int32_t>(integer(value, "retries")));
    out.pukRetries = static_cast<uint8_t>(static_cast<int32_t>(integer(value, "puk_retries")));
    out.iccid = text(value, "iccid");
    out.imsi = text(value, "imsi");
    out.gid1 = text(value, "gid1");
    out.gid2 = text(value, "gid2");
}

void parsePhoneNumberRecord(PhoneNumberRecord& out, const qpc_object_t& value) {
    if (!isDictionary(value)) {
        out = PhoneNumberRecord{};
        return;
    }
    out.number = text(value, "number");
    out.readAttempted = flag(value, "read_attempted");
}

void parsePdcRefreshResult(PdcRefreshResult& out, const qpc_object_t& value) {
    if (!isDictionary(value)) return;
    std::string result = text(value, "result");
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(result.c_str(), &end, 10);
    if (end == result.c_str() || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
        out = 0;
        return;
    }
    out = static_cast<PdcRefreshResult>(n);
}
