# The diagnostics app's shell clients: the modal-app alert suppression, view on wake, and the
# button listener's registrations carried to the shell.
target_sources(kestros_wlx PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/WLXSModalAppAlertSuppressionAssertion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/WLXSViewOnWakeClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/WLXSButtonListenerShellLink.cpp)
kestros_test(kestros_wlx_diag_app_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ModalAppClientServicesTests.cpp
  DEPS kestros::wlx kestros::qpc kestros::testing)
kestros_fuzz(kestros_wlx_button_listener_shell_message_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ButtonListenerShellMessageFuzz.cpp
  DEPS kestros::wlx kestros::qpc)
