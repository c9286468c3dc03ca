// The plug-in's entry: the notification server loads the bundle and calls this once; it registers
// every provider class of the bundle, so that the bundle's "PSTDataProviderClasses" list may name
// any of them. The wrist's two section providers and the today provider are the ones this device
// makes (Resources/Info.plist).

#include "PeltoCalendar/AGXPSTEventProvider.h"
#include "PeltoCalendar/AGXPSTReminderProvider.h"
#include "PeltoCalendar/AGXPSTTodayProvider.h"
#include "PeltoCalendar/AGXPSTVantleEventProvider.h"
#include "PeltoCalendar/AGXPSTVantleReminderProvider.h"
#include "kestros/base/ClassRegistry.h"

extern "C" __attribute__((visibility("default"))) void kestros_bundle_register(kestros::ClassRegistry& registry) {
    registry.registerClass<peltocalendar::AGXPSTEventProvider>("AGXPSTEventProvider");
    registry.registerClass<peltocalendar::AGXPSTReminderProvider>("AGXPSTReminderProvider");
    registry.registerClass<peltocalendar::AGXPSTTodayProvider>("AGXPSTTodayProvider");
    registry.registerClass<peltocalendar::AGXPSTVantleEventProvider>("AGXPSTVantleEventProvider");
    registry.registerClass<peltocalendar::AGXPSTVantleReminderProvider>("AGXPSTVantleReminderProvider");
}
