#pragma once
// Receivers of the radio stack's internal notifications: a type and three parameters (two
// integers and an untyped pointer).
#include <cstdint>

class QRMNotificationHandler {
public:
    enum NotificationType : int32_t {
        kEventCallActive = 0,
        kEventCallInactive = 1,
        kEventRegistered = 2,
        kEventNotRegistered = 3,
        kEventNewNetwork = 4,
        kEventNewCell = 5,
        kEventRadioOff = 6,
        kEventRadioReset = 7,
        kEventRadioOn = 8,
        kEventRfDisabling = 9,
        kEventRfDisabled = 10,
        kEventSimDisabled = 11,
        kEventSimUnreadable = 12,
        kEventSimInitializing = 13,
        kEventSimReady = 14,
        kEventSimInitComplete = 15,
        kEventIccidAvailable = 16,
        kEventEnteringLowPower = 17,
        kEventExitingLowPower = 18,
        kEventSimRefresh = 19,
        kEventSimFsRefresh = 20,
        kEventDumpState = 21,
        kEventManualSelectionDisabled = 22,
        kEventHomePlmnUpdated = 23,
        kEventPinBlocked = 24,
        kEventPukBlocked = 25,
        kEventNewOutgoingCallId = 26,
        kEventSimPinEntryRequest = 27,
        kEventSimPukEntryRequest = 28,
        kEventSimPinAccessResponse = 29,
        kEventSimPukAccessResponse = 30,
        kEventDataAttached = 33,
        kEventDataNotAttached = 34,
        kEventQuerySimStatus = 35,
        kEventDataMode = 36,
        kEventRadioMaxTxPower = 37,
        kEventPdpContextActivated = 38,
        kEventPdpContextDeactivated = 39,
        kEventRAT = 40,
        kEventPhoneNumberAvailable = 41,
        kEventClearSimPIN = 42,
        kEventSimType = 43,
        kEventXSMSReady = 44,
        kEventECBMChanged = 45,
        kEventEmergencyNumbersAvailbale = 46,
        kEventNewCallinECBM = 47,
        kEventECBMError = 48,
        kEventSIMRefreshReceived = 49,
        kEventCellularDataStatusAvailable = 50,
    };

    QRMNotificationHandler() = default;
    QRMNotificationHandler(const QRMNotificationHandler&) = default;
    QRMNotificationHandler& operator=(const QRMNotificationHandler&) = default;
    virtual ~QRMNotificationHandler() = default;
    virtual void handleNotification(NotificationType type, int param1, int param2, void* pointer) = 0;
};

// The printable name of a notification type; "???" for numbers without one.
const char* getNotificationTypeName(int type);
