#include "tapnard/HardwareManager/NFRemoteAdminScriptRunner.h"

#include "kestros/nfc/NFData.h"
#include "tapnard/HardwareManager/NFHardwareManagerError.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/SecureElementWrapper/NFResponseAPDU.h"

namespace tapnard {

namespace {
constexpr const char* kClassName = "_NFSecureElementSession";
constexpr const char* kMethod = "execRemoteAdminScript:callback:";
constexpr uint32_t kStatusSuccess = 0x9000;

#define SCRIPT_LOG(level, ...)                                                                                  \
    NFLogMethod(NFLogUnit::SecureElementSession, (level), receiver_, false, kClassName, kMethod, __LINE__, \
                __VA_ARGS__)
}  // namespace

using kestros::plist::Value;

NFRemoteAdminScriptRunner::NFRemoteAdminScriptRunner(const void* receiver, Transceive transceive,
                                                     std::function<bool()> didEnd, std::function<void()> afterRun)
    : receiver_(receiver),
      transceive_(std::move(transceive)),
      didEnd_(std::move(didEnd)),
      afterRun_(std::move(afterRun)) {}

NFRemoteAdminScriptRunner::Outcome NFRemoteAdminScriptRunner::run(const Value& script) const {
    Outcome outcome;
    const Value* batchId = script.isDictionary() ? script.get("kBatchId") : nullptr;
    const Value* commands = script.isDictionary() ? script.get("kCommands") : nullptr;
    if (!batchId) {
        SCRIPT_LOG(3, "Missing batch ID");
        outcome.error = kNFResultMissingParameter;
        return outcome;
    }
    // Anything but an array is as good as no commands: there is nothing to run in order.
    if (!commands || !commands->isArray()) {
        SCRIPT_LOG(3, "Missing commands");
        outcome.error = kNFResultMissingParameter;
        return outcome;
    }
    const Value* taskId = script.get("kTaskId");

    kestros::plist::Array responses;
    for (const Value& command : commands->elements()) {
        if (didEnd_ && didEnd_()) {
            SCRIPT_LOG(5, "Aborted");
            outcome.error = kNFResultAborted;
            break;
        }
        std::optional<std::string> name = command.isDictionary() ? command.getString("kMessageName") : std::nullopt;
        std::optional<std::string> hex = command.isDictionary() ? command.getString("kData") : std::nullopt;
        std::optional<Bytes> apdu = hex ? kestros::nfc::NF_dataWithHexString(*hex) : std::nullopt;
        if (!apdu || apdu->empty()) {
            SCRIPT_LOG(3, "Invalid C-APDU {}", name.value_or(""));
            outcome.error = kNFResultDecodingError;
            break;
        }
        std::optional<Bytes> answer = transceive_(*apdu);
        if (!answer) {
            SCRIPT_LOG(3, "Failed to execute C-APDU {}", name ? *name : kestros::nfc::NF_asHexString(*apdu));
            outcome.error = kNFResultStackError;
            break;
        }
        kestros::plist::Dictionary entry;
        entry.set("kData", Value(kestros::nfc::NF_asHexString(*answer)));
        if (const Value* messageId = command.get("kMessageId")) entry.set("kMessageId", *messageId);
        if (name) entry.set("kMessageName", Value(*name + "_RESP"));
        responses.append(std::move(entry).freeze());

        // An answer shorter than a status word has none: it stops the script like any failure.
        auto response = NFResponseAPDU::initWithData(*answer);
        outcome.status = response ? response->status() : 0;
        if (response && outcome.status == kStatusSuccess) continue;
        const Value* ignore = command.get("kIgnoreResult");
        if (ignore && ignore->truthValue()) {
            SCRIPT_LOG(5, "Ignoring R-APDU Error: 0x{:04x}", outcome.status);
            continue;
        }
        SCRIPT_LOG(3, "R-APDU Error: 0x{:04x}", outcome.status);
        outcome.error = kNFResultCommandError;
        break;
    }

    if (afterRun_) afterRun_();
    if (!outcome.error && responses.size() == 0) {
        SCRIPT_LOG(3, "No response from SE");
        outcome.status = 0;
        outcome.error = kNFResultUnexpectedResult;
        return outcome;
    }
    const size_t answered = responses.size();
    kestros::plist::Dictionary result;
    result.set("kVersion", Value(int64_t(1)));
    result.set("kBatchId", *batchId);
    if (taskId) result.set("kTaskId", *taskId);
    result.set("kCommandsResponse", std::move(responses).freeze());
    if (answered != commands->size()) result.set("incompletedExecution", Value(true));
    outcome.result = std::move(result).freeze();
    return outcome;
}

}  // namespace tapnard
