#pragma once

// Test 4005: the accelerometer reports within 2 s (5 ms interval).
// The four sensor tests share one header.

#include "PeltoDiagnostics/Sensors/DAHIDSensorDataTests.h"
