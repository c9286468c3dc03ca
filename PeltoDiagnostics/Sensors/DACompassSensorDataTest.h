#pragma once

// The compass reports within 2 s (10 ms interval); used by the presence battery only.
// The four sensor tests share one header.

#include "PeltoDiagnostics/Sensors/DAHIDSensorDataTests.h"
