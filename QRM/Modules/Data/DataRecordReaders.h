#pragma once
// Readers of the registration records the property bus publishes: the registered network of a
// stack with its serving cells ("reg_net_info1"), the cipher domain ("cipher_domain") and the
// network instance of the registration data driver ("reg_data_driver_instance"). Any value is
// accepted: a value of the wrong kind gives the defaults, never a failure.
#include <cstdint>

#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/Radio/RegisteredNetworkInfo.h"
#include "kestros/qpc/Api.h"

// A value that is not a dictionary resets the target; an absent cell key empties that cell.
void readRegisteredNetworkInfo(RegisteredNetworkInfo& target, const kestros::qpc::qpc_object_t& value);
// The decimal text under "domain"; a value that is not a dictionary, or not a decimal number,
// leaves the target as it was.
void readCipherDomain(int32_t& target, const kestros::qpc::qpc_object_t& value);
// The decimal text under "instance", the same way.
void readNetworkInstance(NetworkInstance& target, const kestros::qpc::qpc_object_t& value);
