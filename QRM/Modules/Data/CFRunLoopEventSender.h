#pragma once
// Client events that carry texts leave through the daemon's run-loop event thread.
#include <cstdint>
#include <optional>
#include <string>

#include "QRM/Modules/CallModule/CallController.h"

class CFRunLoopEventSender {
public:
    static constexpr size_t kMaxArgs = 8;
    // Texts are cut to 255, 255 and 1023 bytes; more than kMaxArgs arguments are dropped.
    static void post(int32_t event, uint32_t argCount, const int64_t* args, const std::optional<CallUuid>& uuid,
                     const std::string& str1 = {}, const std::string& str2 = {}, const std::string& lstr = {});
};
