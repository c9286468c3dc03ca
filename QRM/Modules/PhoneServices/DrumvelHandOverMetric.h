#pragma once
// The metric of a relay call pulled in from another device at the end of its hand-over.
#include <cstdint>
#include <memory>

class Call;

inline constexpr uint32_t kDrumvelRelavoMetricId = 0x800FA;

// Nothing for a null call or one that was not pulled from another device.
void submitDrumvelHandOverMetric(bool success, const std::shared_ptr<Call>& call);
