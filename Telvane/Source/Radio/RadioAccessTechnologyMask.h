#pragma once
#include <cstdint>

// The technology bit mask of a radio access technology: 4 for GSM, GSM compact, UTRAN and
// TD-SCDMA; 8 for the CDMA kinds; 32 for LTE; 40 for 1x plus LTE; 0 for every other value.
uint64_t getRadioAccessTechnologyMask(int32_t rat);
