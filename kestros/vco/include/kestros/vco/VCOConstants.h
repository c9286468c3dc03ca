#pragma once

// The constants of the ACE schema: protocol version, group identifiers, the values string
// properties take (codecs, origins, modes, types, restrictions) and the error codes of
// failure replies. The values are ours and fixed: the server side of the schema uses the same.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestros::vco {

// Sent in the "User-Agent" of every connection.
inline constexpr const char* VCOAceVersionCurrent = "3.4";

// ---- groups ------------------------------------------------------------------------------------
inline constexpr const char* VCOSystemGroupIdentifier = "com.quillon.ace.system";
inline constexpr const char* VCOSpeechGroupIdentifier = "com.quillon.ace.speech";
inline constexpr const char* VCOSyncGroupIdentifier = "com.quillon.ace.sync";
inline constexpr const char* VCODiagnosticsGroupIdentifier = "com.quillon.ace.diagnostics";
inline constexpr const char* VCOWebSearchGroupIdentifier = "com.quillon.ace.websearch";
inline constexpr const char* VCOAcousticIdGroupIdentifier = "com.quillon.ace.acousticid";
inline constexpr const char* VCOAppsGroupIdentifier = "com.quillon.ace.apps";
inline constexpr const char* VCOSmsGroupIdentifier = "com.quillon.ace.sms";
inline constexpr const char* VCOCalendarGroupIdentifier = "com.quillon.ace.calendar";
inline constexpr const char* VCOTimerGroupIdentifier = "com.quillon.ace.timer";
inline constexpr const char* VCOAlarmGroupIdentifier = "com.quillon.ace.alarm";
inline constexpr const char* VCOSettingGroupIdentifier = "com.quillon.ace.setting";
inline constexpr const char* VCOLocalSearchGroupIdentifier = "com.quillon.ace.localsearch";
inline constexpr const char* VCOHealthGroupIdentifier = "com.quillon.ace.health";
inline constexpr const char* VCOEmailGroupIdentifier = "com.quillon.ace.email";
inline constexpr const char* VCOPhoneGroupIdentifier = "com.quillon.ace.phone";
inline constexpr const char* VCOUIGroupIdentifier = "com.quillon.ace.ui";
inline constexpr const char* VCONotificationGroupIdentifier = "com.quillon.ace.notification";
inline constexpr const char* VCOContactGroupIdentifier = "com.quillon.ace.contact";
inline constexpr const char* VCOMediaGroupIdentifier = "com.quillon.ace.media";
inline constexpr const char* VCOGuidanceGroupIdentifier = "com.quillon.ace.guidance";
inline constexpr const char* VCOGLGroupIdentifier = "com.quillon.ace.glance";
inline constexpr const char* VCOVCSGroupIdentifier = "com.quillon.ace.contentshelf";
inline constexpr const char* VCOMicroblogGroupIdentifier = "com.quillon.ace.microblog";
inline constexpr const char* VCOHAGroupIdentifier = "com.quillon.ace.homeautomation";
inline constexpr const char* VCOIntentGroupGroupIdentifier = "com.quillon.ace.intentgroup";

// ---- error codes of failure replies (`errorCode`) ------------------------------------------------
inline constexpr int64_t VCOGenericErrorErrorCode = 1;
inline constexpr int64_t VCOConnectionTerminatedErrorCode = 2;
inline constexpr int64_t VCOSDictationNotReadyErrorCode = 100;
inline constexpr int64_t VCORelavoAvailableErrorCode = 200;
inline constexpr int64_t VCORelavoUnavailableErrorCode = 201;
inline constexpr int64_t VCOPhonePhoneSearchHasResultsErrorCode = 300;
inline constexpr int64_t VCOPhonePhoneSearchHasNoResultsErrorCode = 301;

// ---- speech codecs ----------------------------------------------------------------------------------
// A start-speech command carries the codec as a number; recording settings name it by its string.
enum VCOSCodec : int64_t {
    VCOSCodecPCM_Mono_16Bit_8000Hz = 0,
    VCOSCodecPCM_Mono_16Bit_11025Hz = 1,
    VCOSCodecPCM_Mono_16Bit_16000Hz = 2,
    VCOSCodecPCM_Mono_16Bit_22050Hz = 3,
    VCOSCodecPCM_Mono_16Bit_32000Hz = 4,
    VCOSCodecSpeex_NB_Quality7 = 5,
    VCOSCodecSpeex_WB_Quality8 = 6,
    VCOSCodecOPUS_Mono_8000Hz = 7,
    VCOSCodecOPUS_Mono_16000Hz = 8,
};
inline constexpr const char* VCOSCodecPCM_Mono_16Bit_8000HzValue = "PCM_Mono_16Bit_8000Hz";
inline constexpr const char* VCOSCodecPCM_Mono_16Bit_11025HzValue = "PCM_Mono_16Bit_11025Hz";
inline constexpr const char* VCOSCodecPCM_Mono_16Bit_16000HzValue = "PCM_Mono_16Bit_16000Hz";
inline constexpr const char* VCOSCodecPCM_Mono_16Bit_22050HzValue = "PCM_Mono_16Bit_22050Hz";
inline constexpr const char* VCOSCodecPCM_Mono_16Bit_32000HzValue = "PCM_Mono_16Bit_32000Hz";
inline constexpr const char* VCOSCodecSpeex_NB_Quality7Value = "Speex_NB_Quality7";
inline constexpr const char* VCOSCodecSpeex_WB_Quality8Value = "Speex_WB_Quality8";
inline constexpr const char* VCOSCodecOPUS_Mono_8000HzValue = "OPUS_Mono_8000Hz";
inline constexpr const char* VCOSCodecOPUS_Mono_16000HzValue = "OPUS_Mono_16000Hz";

// The domains a domain signal names: the one the user is likely to use next.
inline constexpr const char* VCOAceDomainSignalDomainMESSAGESValue = "MESSAGES";
inline constexpr const char* VCOAceDomainSignalDomainMEDIA_PLAYERValue = "MEDIA_PLAYER";
inline constexpr const char* VCOAceDomainSignalDomainALARMValue = "ALARM";
inline constexpr const char* VCOAceDomainSignalDomainCALENDARValue = "CALENDAR";
inline constexpr const char* VCOAceDomainSignalDomainHEALTHValue = "HEALTH";
inline constexpr const char* VCOAceDomainSignalDomainMAPSValue = "MAPS";
inline constexpr const char* VCOAceDomainSignalDomainSETTINGSValue = "SETTINGS";
inline constexpr const char* VCOAceDomainSignalDomainTIMERValue = "TIMER";
inline constexpr const char* VCOAceDomainSignalDomainNEURELValue = "NEUREL";

// The codec a name stands for; none for a name that is not one (case matters).
std::optional<VCOSCodec> VCOSCodecForString(std::string_view name);
// The name of a codec; empty for a value that is none.
std::string_view VCOSCodecName(int64_t codec);

// ---- connection -------------------------------------------------------------------------------------
inline constexpr const char* VCOConnectionModeAssistantValue = "Assistant";
inline constexpr const char* VCOConnectionModeDictationValue = "Dictation";

inline constexpr const char* VCOConnectionTypeUnknownValue = "Unknown";
inline constexpr const char* VCOConnectionTypeWifiValue = "Wifi";
inline constexpr const char* VCOConnectionTypeCellValue = "Cell";
inline constexpr const char* VCOConnectionTypeGSMValue = "GSM";
inline constexpr const char* VCOConnectionTypeGSMCompactValue = "GSMCompact";
inline constexpr const char* VCOConnectionTypeUTRANValue = "UTRAN";
inline constexpr const char* VCOConnectionTypeCDMA1xValue = "CDMA1x";
inline constexpr const char* VCOConnectionTypeCDMAEVDOValue = "CDMAEVDO";
inline constexpr const char* VCOConnectionTypeCDMAHybridValue = "CDMAHybrid";
inline constexpr const char* VCOConnectionTypeeHRPDValue = "eHRPD";
inline constexpr const char* VCOConnectionTypeLTEValue = "LTE";
inline constexpr const char* VCOConnectionTypeMultiPathTCPValue = "MultiPathTCP";
inline constexpr const char* VCOConnectionTypePipenelValue = "Pipenel";

// Route types of a connection policy (also sent as connection types for those routes).
inline constexpr const char* VCOConnectionPolicyTypePOPValue = "POP";
inline constexpr const char* VCOConnectionPolicyTypeCUSTOM_DNSValue = "CUSTOM_DNS";

// ---- origins and context --------------------------------------------------------------------------
inline constexpr const char* VCOInputOriginHomeButtonValue = "HomeButton";
inline constexpr const char* VCOInputOriginRemoteButtonValue = "RemoteButton";
inline constexpr const char* VCOInputOriginAssistantSpeechButtonValue = "AssistantSpeechButton";
inline constexpr const char* VCOInputOriginServerGeneratedValue = "ServerGenerated";
inline constexpr const char* VCOInputOriginMotionGestureValue = "MotionGesture";
inline constexpr const char* VCOInputOriginVoiceTriggerValue = "VoiceTrigger";

inline constexpr const char* VCOContextTypeREQUEST_ORIGINValue = "REQUEST_ORIGIN";
inline constexpr const char* VCOContextTypeALERT_CONTEXTValue = "ALERT_CONTEXT";
inline constexpr const char* VCOContextTypeAPPLICATION_CONTEXTValue = "APPLICATION_CONTEXT";
inline constexpr const char* VCOContextTypeBACKGROUND_CONTEXTValue = "BACKGROUND_CONTEXT";

inline constexpr const char* VCONavStatusStatusValueActiveValue = "Active";
inline constexpr const char* VCONavStatusStatusValueNotActiveValue = "NotActive";

inline constexpr const char* VCOMotionActivityUnknownValue = "Unknown";
inline constexpr const char* VCOMotionActivityFrozenValue = "Frozen";
inline constexpr const char* VCOMotionActivityStaticValue = "Static";
inline constexpr const char* VCOMotionActivityMovingValue = "Moving";
inline constexpr const char* VCOMotionActivityWalkingValue = "Walking";
inline constexpr const char* VCOMotionActivityDrivingValue = "Driving";
inline constexpr const char* VCOMotionActivityCyclingValue = "Cycling";
inline constexpr const char* VCOMotionActivitySemiStationaryValue = "SemiStationary";
inline constexpr const char* VCOMotionActivityRunningValue = "Running";
inline constexpr const char* VCOMotionActivityMovingCoarseValue = "MovingCoarse";
inline constexpr const char* VCOMotionActivityInVehicleFrozenValue = "InVehicleFrozen";
inline constexpr const char* VCOMotionActivityInVehicleStaticValue = "InVehicleStatic";
inline constexpr const char* VCOMotionActivityWalkingSlowValue = "WalkingSlow";
inline constexpr const char* VCOMotionActivityVehicularInHandValue = "VehicularInHand";
inline constexpr const char* VCOMotionActivityDrivingOtherValue = "DrivingOther";

// ---- request origin ---------------------------------------------------------------------------------
inline constexpr const char* VCOGetRequestOriginAccuracyBestValue = "Best";
inline constexpr const char* VCOGetRequestOriginAccuracyNearestTenMetersValue = "NearestTenMeters";
inline constexpr const char* VCOGetRequestOriginAccuracyHundredMetersValue = "HundredMeters";
inline constexpr const char* VCOGetRequestOriginAccuracyKilometerValue = "Kilometer";
inline constexpr const char* VCOGetRequestOriginAccuracyThreeKilometersValue = "ThreeKilometers";
inline constexpr const char* VCOSetRequestOriginStatusDisabledValue = "Disabled";
inline constexpr const char* VCOSetRequestOriginStatusDeniedValue = "Denied";
inline constexpr const char* VCOSetRequestOriginStatusTimeoutValue = "Timeout";
inline constexpr const char* VCOSetRequestOriginStatusUnknownValue = "Unknown";

// ---- microblog ----------------------------------------------------------------------------------------
inline constexpr const char* VCOMicroblogPersonalizationPermissionAllowedValue = "Allowed";
inline constexpr const char* VCOMicroblogPersonalizationPermissionDeniedValue = "Denied";
inline constexpr const char* VCOMicroblogPersonalizationPermissionNoLoginValue = "NoLogin";
inline constexpr const char* VCOMicroblogPersonalizationPermissionNotDeterminedValue = "NotDetermined";

// ---- restrictions -------------------------------------------------------------------------------------
inline constexpr const char* VCODeviceRestrictionIRONELValue = "IRONEL";

// ---- speech -------------------------------------------------------------------------------------------
inline constexpr const char* VCOSStartSpeechAudioSourceLineInValue = "LineIn";
inline constexpr const char* VCOSStartSpeechAudioSourceBuiltInMicValue = "BuiltInMic";
inline constexpr const char* VCOSStartSpeechAudioSourceWiredHeadsetMicValue = "WiredHeadsetMic";
inline constexpr const char* VCOSStartSpeechAudioSourceBluetoothHandsFreeDeviceValue = "BluetoothHandsFreeDevice";
inline constexpr const char* VCOSStartSpeechAudioSourceUsbAudioValue = "UsbAudio";
inline constexpr const char* VCOSStartSpeechAudioSourceCarAudioValue = "CarAudio";
inline constexpr const char* VCOSStartSpeechDspTypeNoiseCancellationValue = "NoiseCancellation";

inline constexpr const char* VCOSFinishSpeechEndPointAUTOMATICValue = "AUTOMATIC";
inline constexpr const char* VCOSFinishSpeechEndPointMANUALValue = "MANUAL";

inline constexpr const char* VCOSRecordingInfoAlertTypeNoneValue = "None";
inline constexpr const char* VCOSRecordingInfoAlertTypeBeepValue = "Beep";
inline constexpr const char* VCOSRecordingInfoAlertTypeVibrationValue = "Vibration";
inline constexpr const char* VCOSRecordingInfoAlertTypeHapticValue = "Haptic";

inline constexpr const char* VCOSAbortSpeechRequestReasonACOUSTIC_ID_DETECTEDValue = "ACOUSTIC_ID_DETECTED";
inline constexpr const char* VCOSAbortSpeechRequestReasonFALSE_TRIGGER_DETECTEDValue = "FALSE_TRIGGER_DETECTED";

inline constexpr const char* VCOSSpeechCorrectionStatisticsSourceDictationValue = "Dictation";

inline constexpr const char* VCOSearchTypeVOICE_SEARCHValue = "VOICE_SEARCH";
inline constexpr const char* VCOSearchTypeWEB_SEARCHValue = "WEB_SEARCH";

inline constexpr const char* VCOStartStructuredDictationRequestStructuredDictationTypePERSONValue = "PERSON";
inline constexpr const char* VCOStartStructuredDictationRequestStructuredDictationTypePLACEValue = "PLACE";
inline constexpr const char* VCOStructuredDictationPlaceResultPlaceResultTypeFORWARD_GEOCODEValue = "FORWARD_GEOCODE";
inline constexpr const char* VCOStructuredDictationPlaceResultPlaceResultTypePLACE_SEARCHValue = "PLACE_SEARCH";

inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeDefaultValue = "Default";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeASCIICapableValue = "ASCIICapable";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeAlphabetValue = "Alphabet";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeNumbersAndPunctuationValue = "NumbersAndPunctuation";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeNumberPadValue = "NumberPad";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeDecimalPadValue = "DecimalPad";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeURLValue = "URL";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeEmailAddressValue = "EmailAddress";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypePhonePadValue = "PhonePad";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeNamePhonePadValue = "NamePhonePad";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeTwitterValue = "Twitter";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeWebSearchValue = "WebSearch";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardTypeAssistantValue = "Assistant";

inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeyDefaultValue = "Default";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeyGoValue = "Go";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeyGoogleValue = "Google";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeyJoinValue = "Join";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeyNextValue = "Next";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeyRouteValue = "Route";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeySearchValue = "Search";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeySendValue = "Send";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeyYahooValue = "Yahoo";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeyDoneValue = "Done";
inline constexpr const char* VCOSStartSpeechDictationFieldKeyboardReturnKeyEmergencyCallValue = "EmergencyCall";

// Now-playing sources.
inline constexpr const char* VCOMPEntitySourceRadioValue = "Radio";
inline constexpr const char* VCOMPEntitySourceLocalValue = "Local";

// Values of the assistant-data record.
inline constexpr const char* VCOSetDezuzuzuzAataAnchorPListKey = "anchor";
inline constexpr const char* VCOWebSearchClassIdentifier = "WebSearch";
inline constexpr const char* VCOWebSitesSearchClassIdentifier = "WebSitesSearch";
inline constexpr const char* VCOPhoneCallVisoralRestrictionKeyValue = "VisoralCall";
inline constexpr const char* VCORequestOriginLocationRestrictionKeyValue = "RequestOriginLocation";
inline constexpr const char* VCODeviceCapabilityTelephonyValue = "Telephony";
inline constexpr const char* VCOTemperatureUnitCelsiusValue = "Celsius";
inline constexpr const char* VCOTemperatureUnitFahrenheitValue = "Fahrenheit";
inline constexpr const char* VCOVantleInterfaceOrientationPortraitValue = "Portrait";
inline constexpr const char* VCOVantleInterfaceOrientationPortraitUpsideDownValue = "PortraitUpsideDown";
inline constexpr const char* VCOUserInterfaceIdiomPeltoValue = "Pelto";
inline constexpr const char* VCOUserInterfaceIdiomPhoneValue = "Phone";
inline constexpr const char* VCOUserInterfaceIdiomTabletValue = "Tablet";
inline constexpr const char* VCOUserInterfaceIdiomAccessoryValue = "Accessory";

// ---- intents run in installed apps -------------------------------------------------------------
// Privacy categories and redaction targets of an intent node's policy entries.
inline constexpr const char* VCOIntentGroupPrivacyCategoryContactsValue = "CONTACTS";
inline constexpr const char* VCOIntentGroupPrivacyCategoryLocationServicesValue = "LOCATION_SERVICES";
inline constexpr const char* VCOIntentGroupRedactionTargetMatchingSpansValue = "MATCHING_SPANS";
inline constexpr const char* VCOIntentGroupRedactionTargetNodeIntentValue = "NODE_INTENT";
inline constexpr const char* VCOIntentGroupRedactionTargetValueValue = "VALUE";
// The keys of an intent node's dictionary that redaction removes.
inline constexpr const char* VCONodeIntentValuePListKey = "value";
inline constexpr const char* VCONodeIntentMatchingSpansPListKey = "matchingSpans";
// The failure codes of an app's answer.
inline constexpr int64_t VCOIntentGroupIntentEnabledAppDoesNotSupportIntentErrorCode = 1900;
inline constexpr int64_t VCOIntentGroupIntentEnabledAppHasNoResultsErrorCode = 1901;

// ---- workouts, activity rings, maps and mail carried out by the device's apps --------------------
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
// What a workout app's failures become.
inline constexpr int64_t VCOHLCannotStartWorkoutErrorCode = 2000;
inline constexpr int64_t VCOHLWorkoutLocationUnspecifiedErrorCode = 2001;
inline constexpr int64_t VCOHLInvalidWorkoutErrorCode = 2002;
inline constexpr int64_t VCOHLFitnessTrackingDisabledErrorCode = 2003;
inline constexpr int64_t VCOHLActivitySetupNeededErrorCode = 2004;
inline constexpr int64_t VCOHLLocationTypeUnknownErrorCode = 2005;
inline constexpr int64_t VCOHLWorkoutStartedAssumedIndoorErrorCode = 2100;
inline constexpr int64_t VCOHLWorkoutStartedAssumedOutdoorErrorCode = 2101;

}  // namespace kestros::vco
