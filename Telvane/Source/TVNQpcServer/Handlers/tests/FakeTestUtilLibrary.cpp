// A test utility library that exports only the SMS entry point.
#include <memory>
#include <string>

#include "Telvane/Source/TVNQpcServer/Handlers/TestUtilPlugin.h"

extern "C" __attribute__((visibility("default"))) void FNKSimulateSmsReceived(std::shared_ptr<TestUtilPlugin> plugin,
                                                                              const char* pdu) {
    if (plugin) plugin->simulateSmsReceived(std::string("injected:") + pdu);
}
