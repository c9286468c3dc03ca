#pragma once
// Readers of values published on the daemon's property bus: one element of the "sims" list, the
// phone number, and the result of a carrier-configuration refresh. Any value is accepted: a key
// that is missing or of another type gives that field's default.
#include <cstdint>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

struct SubscriberInfo {
    struct NpEntry {
        int32_t value = 0;
        std::vector<uint8_t> bytes;
        bool operator==(const NpEntry&) const = default;
    };
    std::string identifier;
    int32_t state = 0;
    std::vector<int32_t> types;
    std::vector<NpEntry> np;
    bool isGrooval = false;
    bool hasPin = false;
    uint8_t pinRetries = 0;
    uint8_t pukRetries = 0;
    std::string iccid;
    std::string imsi;
    std::string gid1;
    std::string gid2;
    bool operator==(const SubscriberInfo&) const = default;
};

struct PhoneNumberRecord {
    std::string number;
    bool readAttempted = false;
};

using PdcRefreshResult = uint8_t;

using kestros::qpc::qpc_object_t;

void parseSubscriberInfoQpc(SubscriberInfo& out, const qpc_object_t& value);
void parsePhoneNumberRecord(PhoneNumberRecord& out, const qpc_object_t& value);
// Leaves out untouched when the value is not a dictionary; a "result" that is no decimal number
// stores 0.
void parsePdcRefreshResult(PdcRefreshResult& out, const qpc_object_t& value);
