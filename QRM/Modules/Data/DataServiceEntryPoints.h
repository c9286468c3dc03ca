#pragma once
// Free functions through which other components reach the data service without holding it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Forwards; nothing happens while there is no data service.
void reInitThrottleTimer(const std::string& reason, int32_t contextId, bool resetCounter);
void wakeDataTimers();
// Tears down what no client asserts and waits for it, at most 4 s; used before low power.
bool deactivateNonAssertedAndWait();

// A phone-number registration signature prefixed with the entitlement server's host name:
// 0x01, host length (16-bit big-endian), host, signature length (16-bit big-endian), signature.
// None when the address has no host, or when host or signature do not fit their 16-bit length.
std::optional<std::vector<uint8_t>> convertPNRSignature(const std::string& serverAddress,
                                                        const std::vector<uint8_t>& signature);
// The same with the entitlement server's address of the carrier bundle ("ServerAddress").
std::optional<std::vector<uint8_t>> convertPNRSignature(const std::vector<uint8_t>& signature);
// Asks the radio module for fast dormancy; false without a radio module.
bool forceDormancy();
// The host of an absolute URL ("https://host:port/path" gives "host"); empty when there is none.
std::string hostOfURL(const std::string& url);

// The data indicator both carrier and operator bundles override with "4G": 3, 4 and 5 show as 7.
// True when an override applies (only on products of device category 10 or 14).
bool getDataIndicatorOverride(int32_t indicator, int32_t& result);
