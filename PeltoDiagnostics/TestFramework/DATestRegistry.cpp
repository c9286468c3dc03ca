#include "PeltoDiagnostics/TestFramework/DATestRegistry.h"

#include <memory>

#include "PeltoDiagnostics/Audio/DAAudioSystemTest.h"
#include "PeltoDiagnostics/Components/DAComponentPresenceTests.h"
#include "PeltoDiagnostics/History/DAAppCrashHistoryTest.h"
#include "PeltoDiagnostics/History/DABackupHistoryTest.h"
#include "PeltoDiagnostics/History/DATemperatureHistoryTest.h"
#include "PeltoDiagnostics/History/DAUnsupportedAppTest.h"
#include "PeltoDiagnostics/History/DAUsageProfileTest.h"
#include "PeltoDiagnostics/History/DASystemStabilityTest.h"
#include "PeltoDiagnostics/History/DAUncleanShutdownHistoryTest.h"
#include "PeltoDiagnostics/Interactive/DAInteractiveTests.h"
#include "PeltoDiagnostics/Interactive/DAPowerLogDataTest.h"
#include "PeltoDiagnostics/Sensors/DABluetoothScanTest.h"
#include "PeltoDiagnostics/Sensors/DAAccelerometerSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DAAmbientLightSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DAGyroSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DADigitalCrownDataTest.h"
#include "PeltoDiagnostics/Sensors/DAHeartRateSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DANearFieldPresenceTest.h"

namespace diagnostics {

namespace {

template <class T>
DATestManager::Factory factory() {
    return [] { return std::static_pointer_cast<DATestOperation>(std::make_shared<T>()); };
}

}  // namespace

std::map<int64_t, DATestManager::Factory> DABuiltTestFactories() {
    std::map<int64_t, DATestManager::Factory> tests;
    tests[2749] = factory<DAComponentPresenceTests>();
    tests[kDAAudioSystemTestID] = factory<DAAudioSystemTest>();
    tests[kDAHeartRateSensorDataTestID] = factory<DAHeartRateSensorDataTest>();
    tests[kDADigitalCrownDataTestID] = factory<DADigitalCrownDataTest>();
    tests[kDANearFieldPresenceTestID] = factory<DANearFieldPresenceTest>();
    tests[kDABluetoothScanTestID] = factory<DABluetoothScanTest>();
    tests[kDAUncleanShutdownHistoryTestID] = factory<DAUncleanShutdownHistoryTest>();
    tests[kDAAppCrashHistoryTestID] = factory<DAAppCrashHistoryTest>();
    tests[kDASystemStabilityTestID] = factory<DASystemStabilityTest>();
    tests[kDAPowerLogDataTestID] = factory<DAPowerLogDataTest>();
    tests[kDATouchResponseTestID] = factory<DATouchResponseTest>();
    tests[kDATouchAccuracyTestID] = factory<DATouchAccuracyTest>();
    tests[kDAUnexpectedTouchTestID] = factory<DAUnexpectedTouchTest>();
    tests[kDADisplayTestID] = factory<DADisplayTest>();
    tests[kDAButtonTestID] = factory<DAButtonTest>();
    tests[kDAForceTouchTestID] = factory<DAForceTouchTest>();
    tests[kDADigitalCrownTestID] = factory<DADigitalCrownTest>();
    tests[kDAAccelerometerSensorDataTestID] = factory<DAAccelerometerSensorDataTest>();
    tests[kDAGyroSensorDataTestID] = factory<DAGyroSensorDataTest>();
    tests[kDAAmbientLightSensorDataTestID] = factory<DAAmbientLightSensorDataTest>();
    tests[kDAUsageProfileTestID] = factory<DAUsageProfileTest>();
    tests[kDAUnsupportedAppTestID] = factory<DAUnsupportedAppTest>();
    tests[kDABackupHistoryTestID] = factory<DABackupHistoryTest>();
    tests[kDATemperatureHistoryTestID] = factory<DATemperatureHistoryTest>();
    tests[kDABackupRestoreHistoryTestID] = factory<DABackupRestoreHistoryTest>();
    return tests;
}

}  // namespace diagnostics
