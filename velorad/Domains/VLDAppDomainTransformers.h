#pragma once

// The domains the wrist device's apps carry out: workouts, the activity rings, maps, mail and
// messages. Each transformer turns the server's command into the app's task request (a record
// whose "class" names its kind, handed to the app's taskmaster) and the outcome into the reply.

#include <optional>
#include <string>

#include "kestros/plist/Value.h"
#include "velorad/Domains/VLDVeloraTaskService.h"

// Task request kinds.
inline constexpr const char* kAFStartWorkoutRequestClass = "AFStartWorkoutRequest";
inline constexpr const char* kAFSetWorkoutStateRequestClass = "AFSetWorkoutStateRequest";
inline constexpr const char* kAFShowActivityRequestClass = "AFShowActivityRequest";
inline constexpr const char* kAFStartNavigationRequestClass = "AFStartNavigationRequest";
inline constexpr const char* kAFShowMapPointRequestClass = "AFShowMapPointRequest";
inline constexpr const char* kAFStopNavigationRequestClass = "AFStopNavigationRequest";
inline constexpr const char* kAFPromptManeuverRequestClass = "AFPromptManeuverRequest";
inline constexpr const char* kAFShowSearchResultsRequestClass = "AFShowSearchResultsRequest";
inline constexpr const char* kAFSendEmailRequestClass = "AFSendEmailRequest";
inline constexpr const char* kAFShowDraftMessageRequestClass = "AFShowDraftMessageRequest";
inline constexpr const char* kAFSendDraftMessageRequestClass = "AFSendDraftMessageRequest";

// The command framework's values of the fields the tables read.
inline constexpr const char* VCOHLWorkoutCategoryOtherValue = "Other";
inline constexpr const char* VCOHLWorkoutCategoryCyclingValue = "Cycling";
inline constexpr const char* VCOHLWorkoutCategoryEllipticalValue = "Elliptical";
inline constexpr const char* VCOHLWorkoutCategoryRowerValue = "Rower";
inline constexpr const char* VCOHLWorkoutCategoryRunningValue = "Running";
inline constexpr const char* VCOHLWorkoutCategoryStair_StepperValue = "Stair_Stepper";
inline constexpr const char* VCOHLWorkoutCategoryWalkingValue = "Walking";
inline constexpr const char* VCOHLWorkoutCategoryUnspecifiedValue = "Unspecified";
inline constexpr const char* VCOHLWorkoutLocationTypeIndoorValue = "Indoor";
inline constexpr const char* VCOHLWorkoutLocationTypeOutdoorValue = "Outdoor";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeInchValue = "Inch";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeMeterValue = "Meter";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeFootValue = "Foot";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeYardsValue = "Yards";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeMileValue = "Mile";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeSecondValue = "Second";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeMinuteValue = "Minute";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeHourValue = "Hour";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeJouleValue = "Joule";
inline constexpr const char* VCOHLWorkoutGoalUnitTypeKiloCalorieValue = "KiloCalorie";
inline constexpr const char* VCOHLWorkoutStateWorkoutStateValueActiveValue = "Active";
inline constexpr const char* VCOHLWorkoutStateWorkoutStateValuePausedValue = "Paused";
inline constexpr const char* VCOHLWorkoutStateWorkoutStateValueStoppedValue = "Stopped";
inline constexpr const char* VCOHLActivityDataTypeMoveValue = "Move";
inline constexpr const char* VCOHLActivityDataTypeExerciseValue = "Exercise";
inline constexpr const char* VCOHLActivityDataTypeStandValue = "Stand";
inline constexpr const char* VCOHLActivityViewDetailValue = "Detail";
inline constexpr const char* VCOLocalSearchDirectionsTypeByCarValue = "ByCar";
inline constexpr const char* VCOLocalSearchDirectionsTypeByPublicTransitValue = "ByPublicTransit";
inline constexpr const char* VCOLocalSearchDirectionsTypeWalkingValue = "Walking";
inline constexpr const char* VCOLocalSearchDirectionsTypeBikingValue = "Biking";
inline constexpr const char* VCOLocalSearchMapItemMapItemTypeCURRENT_LOCATIONValue = "CURRENT_LOCATION";
inline constexpr const char* VCOEmailTypeNewValue = "New";
inline constexpr const char* VCOEmailTypeReplyValue = "Reply";
inline constexpr const char* VCOEmailTypeReplyAllValue = "ReplyAll";
inline constexpr const char* VCOEmailTypeForwardValue = "Forward";
inline constexpr const char* VCOLocalSearchShowMapPointsCompletedClass = "LocalSearchShowMapPointsCompleted";
inline constexpr const char* VCOLocalSearchNavigationEndCompletedClass = "LocalSearchNavigationEndCompleted";
inline constexpr const char* VCOLocalSearchNavigationPromptManeuverCompletedClass = "LocalSearchNavigationPromptManeuverCompleted";
inline constexpr const char* VCODomainObjectCommitCompletedClass = "DomainObjectCommitCompleted";

// The workout app's errors and the failure codes they become.
inline constexpr const char* kAFWorkoutErrorDomain = "com.quillon.assistanttask.workout.error";
inline constexpr int64_t VCOHLCannotStartWorkoutErrorCode = 2000;
inline constexpr int64_t VCOHLWorkoutLocationUnspecifiedErrorCode = 2001;
inline constexpr int64_t VCOHLInvalidWorkoutErrorCode = 2002;
inline constexpr int64_t VCOHLFitnessTrackingDisabledErrorCode = 2003;
inline constexpr int64_t VCOHLActivitySetupNeededErrorCode = 2004;
inline constexpr int64_t VCOHLLocationTypeUnknownErrorCode = 2005;
inline constexpr int64_t VCOHLWorkoutStartedAssumedIndoorErrorCode = 2100;
inline constexpr int64_t VCOHLWorkoutStartedAssumedOutdoorErrorCode = 2101;

// Health units as the requests carry them, and the goal types.
enum VLDGoalType : int64_t { kVLDGoalTypeNone = 0, kVLDGoalTypeEnergy = 1, kVLDGoalTypeDistance = 2, kVLDGoalTypeTime = 3 };

// The request of a command of these domains; none for any other command.
std::optional<VLDVeloraRequest> vld_transformedWorkoutRequest(const kestros::vco::AceObject& command);
std::optional<VLDVeloraRequest> vld_transformedShowActivityRequest(const kestros::vco::AceObject& command);
std::optional<VLDVeloraRequest> vld_transformedMapsRequest(const kestros::vco::AceObject& command);
std::optional<VLDVeloraRequest> vld_transformedSendEmailRequest(const kestros::vco::AceObject& command);
std::optional<VLDVeloraRequest> vld_messagesRequest(const kestros::vco::AceObject& command);
// The reply of a carried-out command; none for a command of no domain here.
kestros::vco::AceObjectPtr vld_transformedSuccessResponse(const kestros::vco::AceObjectPtr& command);

class VLDAppDomainTransformer : public VLDAceRequestTransformer, public VLDAceResponseTransformer {
public:
    void getVeloraRequestForClientBoundAceCommand(const kestros::vco::AceObjectPtr& command,
                                                  VLDVeloraRequestCompletion completion) override;
    // An error: the command's generic error reply; otherwise its success reply.
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;

protected:
    virtual std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& command) const = 0;
};

class VLDWorkoutTransformer : public VLDAppDomainTransformer {
public:
    // Errors of the workout app's domain first become the failure of the workout error table.
    kestros::vco::AceObjectPtr aceCommandForVeloraResponse(const std::optional<kestros::plist::Value>& response,
                                                           const std::optional<kestros::Error>& error,
                                                           const kestros::vco::AceObjectPtr& requestCommand) override;

protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override {
        return vld_transformedWorkoutRequest(c);
    }
};
class VLDHealthTransformer : public VLDAppDomainTransformer {
protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override {
        return vld_transformedShowActivityRequest(c);
    }
};
class VLDMapsTransformer : public VLDAppDomainTransformer {
protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override {
        return vld_transformedMapsRequest(c);
    }
};
class VLDMailTransformer : public VLDAppDomainTransformer {
protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override {
        return vld_transformedSendEmailRequest(c);
    }
};
class VLDMessagesTransformer : public VLDAppDomainTransformer {
protected:
    std::optional<VLDVeloraRequest> representation(const kestros::vco::AceObject& c) const override { return vld_messagesRequest(c); }
};
