# Components of the shell's other areas that the start-up creates, as far as the start-up calls them.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXAlertServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXAlertSheetViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXUIAlertControllerAlert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXGenericAlertViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXGenericAlertProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXChangingLanguageAlertItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXVantleActivatedAlertProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXUIPasscodePromptAlertProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXBaseAlertViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXAlertDialogViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXSampleAlertProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXEcoModeViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Alerts/WLXHapticEventLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXPowerServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXBacklightServicesServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXUIBacklightRemote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXBacklightLogManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXUnblankingSynchronizationService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXShellBacklight.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXOrientationName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXDNDGestureManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXUIHIDHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXButtonHandlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXButtonListenerServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXButtonTapAssertionService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Backlight/WLXWholeSecondsBetweenMachTimes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Glances/WLXGlanceServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Notifications/WLXNotificationCenterServiceServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UI/TileNavigation/WLXNavigationServices.cpp)

kestros_fuzz(Whirlex_button_listener_request_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Backlight/fuzz/ButtonListenerRequestFuzz.cpp
  DEPS Whirlex_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Backlight/fuzz/corpus/Whirlex_button_listener_request_fuzz)

kestros_fuzz(Whirlex_button_tap_assertion_request_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Backlight/fuzz/ButtonTapAssertionRequestFuzz.cpp
  DEPS Whirlex_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/Backlight/fuzz/corpus/Whirlex_button_tap_assertion_request_fuzz)
