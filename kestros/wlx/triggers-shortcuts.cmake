# UI-trigger registration of processes other than the shell (the link to the shell's service and
# the service's messages), the phone shell's application shortcut service, and the relay of the
# shell's notification list being presented or dismissed into other processes.
target_sources(kestros_wlx PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/WLXSUITriggerMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/WLXSUITriggerShellLink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/LDSApplicationShortcutService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/LDNotificationCenterPresentation.cpp)
kestros_test(kestros_wlx_triggers_shortcuts_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/UITriggerShellLinkTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ApplicationShortcutServiceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NotificationCenterPresentationTests.cpp
  DEPS kestros::wlx kestros::qpc kestros::testing)
if(TARGET kestros_wlx_triggers_shortcuts_tests)
  target_compile_definitions(kestros_wlx_triggers_shortcuts_tests PRIVATE
    KESTROS_UITRIGGER_CORPUS="${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/kestros_wlx_uitrigger_messages_fuzz")
endif()
kestros_fuzz(kestros_wlx_uitrigger_messages_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/UITriggerMessagesFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/kestros_wlx_uitrigger_messages_fuzz
  DEPS kestros::wlx kestros::qpc)
