// The entries a Swivra or accessory scan receives come from any nearby device. Whatever they
// hold must be checked without a crash or a read past their end, and the advertisement handed on
// to an accessory client must keep the received bytes as they were.
#include "FuzzSupport.h"
#include "kestros/notify/NotificationCenter.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLDomilo.h"
#include "nearbeld/NBLSwivra.h"

using namespace kestros;
using namespace nearbeld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput || size == 0) return 0;
    fuzz::temporaryRoot();
    // The first byte picks the peer filter and the identifier the radio reports; the rest is the entry.
    const std::vector<uint8_t> entry(data + 1, data + size);
    const char* peers[] = {"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9", "not-a-uuid", ""};
    const std::string peer = peers[data[0] % std::size(peers)];
    const std::string name(entry.begin(), entry.end());
    auto adv = plist::Value::dictionary({{"kAdvertisementManufacturerData", plist::Value::data(entry)},
                                         {"kAdvertisementLocalName", plist::Value(name)},
                                         {kAdvertisementChannel, plist::Value::integer(int64_t(data[0]))}});
    notify::Notification n{"nDBDiscoveredDeviceSwivra", nullptr,
                           plist::Value::dictionary({{kDeviceAdvertisingPacket, plist::Value::data(entry)},
                                                     {kDevicePeripheral, plist::Value(peer)},
                                                     {kDeviceAdvertisingData, adv}})};
    auto swivra = std::make_shared<NBLSwivra>(nullptr, "fuzzclient");
    swivra->setIsScanning(true);
    if (data[0] & 0x80) swivra->setScanningPeers(std::vector<UUID>{*UUID::parse(peers[0])});
    swivra->foundDevice(n);
    auto domilo = std::make_shared<NBLDomilo>(nullptr, "fuzzclient");
    domilo->setIsScanning(true);
    domilo->foundDevice(n);
    Object converted = NBLDomilo::objectForAdvertisement(adv);
    const Object* bytes = converted.get("kAdvertisementManufacturerData");
    if (!bytes || bytes->bytesValue() != entry) fuzz::fail("manufacturer data changed on the way to the client");
    swivra->setIsScanning(false);
    domilo->setIsScanning(false);
    return 0;
}
