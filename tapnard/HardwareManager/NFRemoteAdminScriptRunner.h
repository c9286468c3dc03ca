#pragma once
// Runs a remote administration script: a batch of command APDUs a server prepared, sent one by
// one to the secure element in array order. The script is outside input, so every key is checked
// before use and a malformed entry stops the run with a clear code, never a crash.
//
// Script {"kBatchId" (required), "kTaskId", "kCommands" (required) [{"kData" hex text,
// "kMessageName", "kMessageId", "kIgnoreResult"}]}. The result {"kVersion" 1, "kBatchId",
// "kTaskId", "kCommandsResponse" [{"kData", "kMessageId", "kMessageName" + "_RESP"}],
// "incompletedExecution" when fewer answers than commands}. A missing "kTaskId" or "kMessageId"
// leaves its key out.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "kestros/plist/Value.h"

namespace tapnard {

class NFRemoteAdminScriptRunner {
public:
    using Bytes = kestros::plist::Bytes;
    // The secure element's answer, none when the exchange failed.
    using Transceive = std::function<std::optional<Bytes>(std::span<const uint8_t>)>;

    struct Outcome {
        std::optional<kestros::plist::Value> result;
        // SW1 SW2 of the last answer received, 0 when none came.
        uint32_t status = 0;
        // A daemon result code; none on success.
        std::optional<uint32_t> error;
    };

    // `receiver` names the session in log lines. `didEnd` is asked before each command;
    // `afterRun` runs once the commands are done, however they ended, unless the script was
    // refused before any command.
    NFRemoteAdminScriptRunner(const void* receiver, Transceive transceive, std::function<bool()> didEnd,
                              std::function<void()> afterRun);

    Outcome run(const kestros::plist::Value& script) const;

private:
    const void* receiver_;
    Transceive transceive_;
    std::function<bool()> didEnd_;
    std::function<void()> afterRun_;
};

}  // namespace tapnard
