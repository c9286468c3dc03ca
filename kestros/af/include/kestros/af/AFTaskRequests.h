#pragma once

// The assistant-task records the daemon hands to apps through their taskmasters: each is a
// property-list dictionary whose "class" names its kind.

#include <cstdint>

namespace kestros::af {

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

// The generic-intent request and the app's answer with its response codes.
inline constexpr const char* kAFGenericIntentTaskRequestClass = "AFGenericIntentTaskRequest";
inline constexpr const char* kAFGenericIntentTaskResponseClass = "AFGenericIntentTaskResponse";
inline constexpr int64_t kAFGenericIntentResponseCodeUnsupported = 1;
inline constexpr int64_t kAFGenericIntentResponseCodeNoResults = 2;

// The domain of a workout app's errors.
inline constexpr const char* kAFWorkoutErrorDomain = "com.quillon.assistanttask.workout.error";

// The key of the result code in an analytics context of a task.
inline constexpr const char* kAFAnalyticsResultCodeKey = "resultCode";

}  // namespace kestros::af
