#pragma once
// The radio stack's value types that the global events carry. Their owners (registration, data
// and radio modules) define them; here they are only declared, so that the events can be named
// before those modules exist. The enumerations have a fixed underlying type and are complete.
#include <cstdint>

enum WirelessTechnology : int32_t;
enum DataMode : int32_t;
enum RadioAccessTechnology : int32_t;
enum MaxTransmitPowerLimitType : int32_t;
enum RoamingResult : int32_t;

struct MCCAndMNC;
struct NetworkInstance;
struct RegisteredNetworkInfo;
struct RegisteredNetworkInfoChange;
struct LinkQuality;
struct WirelessTechnologyList;
