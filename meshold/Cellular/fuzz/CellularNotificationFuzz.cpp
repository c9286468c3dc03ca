// Notifications and query answers from the telephony daemon: the first byte picks the notification
// name, the rest is its details as a property list (also served as the data status of every context
// and as the availability answer). Whatever arrives, the module neither crashes nor breaks its lists.
#include "FuzzSupport.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/plist/Serialization.h"
#include "kestros/telephony/DataContextStandIn.h"
#include "meshold/Cellular/cellular.h"

#include <cstdlib>
#include <string>

using namespace kestros;
namespace tel = kestros::telephony;

// The scripted daemon is installed first, because the first lookup opens the connections and reads
// contexts and offers from it. One dial is then left open while a single notification arrives, and
// the module is reset before returning so that no record or waiter carries over into the next
// input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    // The static initialiser runs for the first input only; the scheduler mode and the baseband
    // answer then hold for the whole process.
    static bool once = [] {
        dispatch::useManualScheduler();
        device::setAnswerForTests("HasBaseband", plist::Value(true));
        return true;
    }();
    (void)once;
    static const char* const kNames[] = {tel::kFNKRegistrationDataStatusChangedNotification,
                                         tel::kFNKRegistrationDataActivateFailedNotification,
                                         tel::kFNKPowerRadioModuleOffErrorNotification,
                                         tel::kFNKRegistrationStatusChangedNotification,
                                         tel::kFNKIndicatorRadioTransmitNotification,
                                         tel::kFNKRegistrationCellularDataPlanActivateFailedNotification,
                                         tel::kFNKDataServiceAvailabilityNotification,
                                         tel::kFNKRegistrationCustomerServiceProfileUpdateNotification};
    // Bytes that do not decode are not rejected: info becomes a default Value, so the callbacks
    // also meet details that are no dictionary.
    auto decoded = plist::decode(std::span(data + 1, size - 1));
    plist::Value info = decoded ? *decoded : plist::Value();

    auto daemon = tel::testing::DataContextStandIn::install();
    daemon->contexts = {{"pdp_ip0", info}, {"pdp_ip1", plist::Value::dictionary({})}};
    daemon->serviceInterfaces = {{tel::kFNKDataConnectionServiceTypeInternet, "pdp_ip0"}};
    if (info.isDictionary()) {
        if (const auto* list = info.get(tel::kFNKRegistrationDataConnectionServices); list && list->isArray()) {
            for (const auto& e : list->elements())
                if (e.isString()) daemon->offered.push_back(e.stringValue());
        }
    }
    cellular_neighbours_t n;
    n.nameToIndex = [](const char*) -> uint32_t { return 7; };
    cellular_set_neighbours(n);
    auto internet = cellular_service_lookup_by_name(nullptr);
    if (!internet) fuzz::fail("no Internet service with a baseband");
    int completions = 0;
    cellular_service_dial(internet, {}, [&](bool, bool, uint32_t) { ++completions; });
    // The modulus matches the eight names above; a first byte of 10 gives index 2, the radio-off
    // error.
    daemon->post(kNames[data[0] % 8], info);
    dispatch::drain();
    char* text = cellular_copy_description();
    if (!text) fuzz::fail("no state text");
    std::free(text);
    cellular_service_get_state(nullptr);
    cellular_reset_for_tests();  // fails what still waits
    // Completions put on the queue by the reset run here, while the counter they capture by
    // reference still exists.
    dispatch::drain();
    // Zero is allowed as well as one, since a dial may be refused and then never completes.
    if (completions > 1) fuzz::fail("a dial completed twice");
    tel::testing::DataContextStandIn::uninstall();
    return 0;
}
