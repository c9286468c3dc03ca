#pragma once

// What Bluetooth LE puts on the radio medium. Everything starts with its version byte (1 for the
// advertisement, 2 for GATT); a body with another version, an unknown operation, a field running
// past the end, bytes left over or a count or length over its limit does not decode. Integers are
// big-endian.
//
// The LE advertisement of a station (service kAdvertisementService): u8 version, u8 count (at
// most kMaxAdvertisers), then per advertiser: u16 id (the advertising manager's, unique on the
// station), u8 flags (1 privileged, 2 foreground interval), u8 length (at most 28), the
// manufacturer data.
//
// GATT (service kGattService) as requests between stations; notifications from the peripheral to
// the central travel as requests the other way. A message: u8 version, u8 operation, u8 the
// sender's side of the link (1 central, 2 peripheral), u64 link id (the central's), then by
// operation:
//   1 Connect    u16 ATT MTU the central offers
//   2 Discover   -
//   3 Subscribe  u16 characteristic handle, u8 on (0/1)
//   4 Write      u16 handle, u16 length, value (at most 512)
//   5 Notify     u16 handle, u16 length, value (at most 512)
//   6 Disconnect -
//   7 Read       u16 handle
// Link ids are numbered by each central on its own, so two stations linked both ways may hold the
// same id in opposite directions: the side and the id together name one link. Only the central
// sends 1-4 and 7, only the peripheral 5, either side 6.
// The answer: u8 version, u8 ATT result, u16 ATT MTU (the answering side's), u8 service count,
// each service: 16-byte UUID, u8 primary, u16 handle, u8 characteristic count, each: 16-byte UUID,
// u32 properties, u16 handle, then for a value u16 length (1 to 512) and the value. Only the
// answer to Discover carries services, to Connect the MTU, to a successful Read a value that is
// not empty (an empty one travels as none, so each answer has one form).

#include <cstdint>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/UUID.h"
#include "kestros/bt/Bluetooth.h"

namespace kestros::bt::lewire {

inline constexpr uint8_t kAdvertisementVersion = 1;
inline constexpr uint8_t kGattVersion = 2;
inline constexpr char kAdvertisementService[] = "kestros.bt.le.advertisement";
inline constexpr char kGattService[] = "kestros.bt.le.gatt";
inline constexpr size_t kMaxAdvertisers = 16;
inline constexpr size_t kMaxServices = 32;
inline constexpr size_t kMaxCharacteristics = 32;

struct AirAdvertiser {
    uint16_t id = 0;
    bool privileged = false;
    bool foregroundInterval = false;
    Bytes manufacturerData;
    bool operator==(const AirAdvertiser&) const = default;
};
Bytes encodeAdvertisement(const std::vector<AirAdvertiser>& advertisers);
Result<std::vector<AirAdvertiser>> decodeAdvertisement(const Bytes& bytes);

enum class Op : uint8_t { Connect = 1, Discover = 2, Subscribe = 3, Write = 4, Notify = 5, Disconnect = 6, Read = 7 };
// The sender's role on the link a message names.
enum class Side : uint8_t { Central = 1, Peripheral = 2 };

struct Message {
    Op op = Op::Connect;
    Side from = Side::Central;
    uint64_t link = 0;
    uint16_t mtu = 0;       // Connect
    uint16_t handle = 0;    // Subscribe, Write, Notify, Read
    bool enable = false;    // Subscribe
    Bytes value{};          // Write, Notify
    bool operator==(const Message&) const = default;
};
Bytes encode(const Message& message);
Result<Message> decodeMessage(const Bytes& bytes);

struct CharacteristicEntry {
    UUID uuid;
    uint32_t properties = 0;
    uint16_t handle = 0;
    bool operator==(const CharacteristicEntry&) const = default;
};
struct ServiceEntry {
    UUID uuid;
    bool primary = true;
    uint16_t handle = 0;
    std::vector<CharacteristicEntry> characteristics{};
    bool operator==(const ServiceEntry&) const = default;
};
struct Answer {
    ATTResult result = ATTResult::Success;
    uint16_t mtu = 0;
    std::vector<ServiceEntry> services{};
    Bytes value{};  // Read
    bool operator==(const Answer&) const = default;
};
Bytes encode(const Answer& answer);
Result<Answer> decodeAnswer(const Bytes& bytes);

}  // namespace kestros::bt::lewire
