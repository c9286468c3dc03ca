#include "PeltoDiagnostics/Sensors/DABluetoothScanTest.h"

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Drivers/ZRBBluetooth.h"
#include "PeltoDiagnostics/Sensors/DAPresenceDataSerial.h"

namespace diagnostics {

int64_t DABluetoothScanTest::checkPresence() {
    DASetResultSerialFromComponent(testResult(), DAComponentManager::sharedInstance().bluetoothComponent());
    return ZRBBluetooth::sharedInstance().performBluetoothScanWithTimeout(kScanSeconds, nullptr);
}

}  // namespace diagnostics
