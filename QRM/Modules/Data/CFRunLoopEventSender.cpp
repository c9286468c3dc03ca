#include "QRM/Modules/Data/CFRunLoopEventSender.h"

#include <algorithm>

#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

void CFRunLoopEventSender::post(int32_t event, uint32_t argCount, const int64_t* args,
                                const std::optional<CallUuid>& uuid, const std::string& str1,
                                const std::string& str2, const std::string& lstr) {
    int64_t copied[kMaxArgs] = {};
    uint32_t count = std::min<uint32_t>(argCount, kMaxArgs);
    if (args) std::copy(args, args + count, copied);
    // The server queues the event on its own queue; the texts are copied there.
    TVNQpcServer::sendNotificationWithStrings(event, args ? count : 0, copied, uuid ? uuid->data() : nullptr,
                                              str1.substr(0, 255).c_str(), str2.substr(0, 255).c_str(),
                                              lstr.substr(0, 1023).c_str(), false, false, false);
}
