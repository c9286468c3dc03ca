#pragma once

// The settings domain: the server reads and switches airplane mode and the screen reader, and asks
// the settings app to open a page. Get and set are carried out in the daemon; open goes to the app.

#include <optional>
#include <vector>

#include "kestros/plist/Value.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

inline constexpr const char* kAFGetSettingsRequestClass = "AFGetSettingsRequest";
inline constexpr const char* kAFGetSettingsResponseClass = "AFGetSettingsResponse";
inline constexpr const char* kAFSetSettingsRequestClass = "AFSetSettingsRequest";
inline constexpr const char* kAFSetSettingsResponseClass = "AFSetSettingsResponse";
inline constexpr const char* kAFShowSettingRequestClass = "AFShowSettingRequest";

// The setting group's classes the command framework has no typed class for.
inline constexpr const char* VCOSettingCommandClassIdentifier = "SettingCommand";
inline constexpr const char* VCOSettingGetBoolClassIdentifier = "SettingGetBool";
inline constexpr const char* VCOSettingSetBoolClassIdentifier = "SettingSetBool";
inline constexpr const char* VCOSettingOpenSettingsClassIdentifier = "SettingOpenSettings";
inline constexpr const char* VCOSettingOpenAirplaneModeClassIdentifier = "SettingOpenAirplaneMode";
inline constexpr const char* VCOSettingOpenSpokelClassIdentifier = "SettingOpenSpokel";
inline constexpr const char* VCOSettingBooleanEntityClassIdentifier = "SettingBooleanEntity";
inline constexpr const char* VCOSettingGetBoolResponseClassIdentifier = "SettingGetBoolResponse";
inline constexpr const char* VCOSettingSetBoolResponseClassIdentifier = "SettingSetBoolResponse";

// Failure codes of a set command.
inline constexpr int64_t VCOSettingValueUnchangedErrorCode = 1400;
inline constexpr int64_t VCOSettingVeloraDisconnectErrorCode = 1401;

// A switch the handler could not write: the command fails rather than claim the change.
inline constexpr const char* kVLDSettingsErrorDomain = "VLDSettingsError";
inline constexpr int64_t kVLDSettingsWriteFailedErrorCode = 1;

// The settings, by the number requests and commands share.
enum VLDSettingType : int64_t {
    kVLDSettingTypeUnknown = 0,
    kVLDSettingTypeAirplaneMode = 1,
    kVLDSettingTypeSpokel = 2,
};

// A task setting ("type", "value"); a setting of a type nobody knows has no value.
struct VLDTaskSetting {
    int64_t type = kVLDSettingTypeUnknown;
    std::optional<kestros::plist::Value> value;
};
// A task setting change ("settingType", "valueBeforeUpdate", "valueAfterUpdate").
struct VLDTaskSettingChange {
    int64_t settingType = kVLDSettingTypeUnknown;
    std::optional<kestros::plist::Value> valueBeforeUpdate;
    std::optional<kestros::plist::Value> valueAfterUpdate;
};

kestros::plist::Value vld_settingRecord(const VLDTaskSetting& setting);
std::optional<VLDTaskSetting> vld_settingFromRecord(const kestros::plist::Value& record);
kestros::plist::Value vld_settingChangeRecord(const VLDTaskSettingChange& change);
std::optional<VLDTaskSettingChange> vld_settingChangeFromRecord(const kestros::plist::Value& record);

// The setting a command is about: 0 for the generic ones, none for a command of no setting.
std::optional<int64_t> vld_settingType(const kestros::vco::AceObject& command);
// The request of a setting command, or none (logged) for a command it does not represent.
std::optional<VLDVeloraRequest> vld_settingsRequestRepresentation(const kestros::vco::AceObjectPtr& command);
// The reply of a setting command to a response, or none for a response of another kind.
kestros::vco::AceObjectPtr vld_settingsResponseForResponse(const kestros::vco::AceObjectPtr& command,
                                                           const std::optional<kestros::plist::Value>& response);

class VLDSettingsTransformer : public VLDAceRequestTransformer, public VLDAceResponseTransformer {
public:
    void getVeloraRequestForClientBoundAceCommand(const kestros::vco::AceObjectPtr& command,
                                                  VLDVeloraRequestCompletion completion) override;
    // An error gives the command's generic error reply.
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;
};

// Reads and writes the two switches on the device: airplane mode in the radios' preferences (a new
// preferences object for each), the screen reader's flag.
class VLDSettingsRequestHandler : public VLDVeloraRequestHandler {
public:
    void handleVeloraRequest(const VLDVeloraRequest& request, VLDVeloraDeliveryHandler deliveryHandler,
                             VLDVeloraResponseCompletion completion) override;
};
