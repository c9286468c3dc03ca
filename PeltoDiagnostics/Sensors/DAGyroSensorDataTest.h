#pragma once

// Test 4007: the gyro reports within 2 s (5 ms interval; its temperature read when the sensor gives one).
// The four sensor tests share one header.

#include "PeltoDiagnostics/Sensors/DAHIDSensorDataTests.h"
