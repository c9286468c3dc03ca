#pragma once

// Test 4003: the ambient-light sensor reports within 2 s (100 ms interval), the display's brightness factor held at 1.0 meanwhile.
// The four sensor tests share one header.

#include "PeltoDiagnostics/Sensors/DAHIDSensorDataTests.h"
