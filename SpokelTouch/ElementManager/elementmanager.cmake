# The element manager: its state, the command table and dispatch on its own thread, the
# notification intake with its cancel masks and the output gate. The handlers of the features
# that grow on it have their own files beside this one.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager.cpp
  ElementManager/SPTElementManager+Notifications.cpp)

kestros_test(spokeltouch_manager_dispatch_tests
  SOURCES ElementManager/tests/SPTElementManagerDispatchTests.cpp
  DEPS SpokelTouch_lib)
kestros_test(spokeltouch_manager_notification_tests
  SOURCES ElementManager/tests/SPTElementManagerNotificationTests.cpp
  DEPS SpokelTouch_lib)
if(TARGET spokeltouch_manager_notification_tests)
  target_compile_definitions(spokeltouch_manager_notification_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()

# The running program beside the system-wide accessibility server: a posted notification reaches
# the element manager through the event factory's observer.
kestros_test(spokeltouch_manager_process_tests
  SOURCES ElementManager/tests/SPTElementManagerProcessTests.cpp
  DEPS kestros::launch kestros::plist kestros::root kestros::accessibility kestros::device kestros::notify)
if(TARGET spokeltouch_manager_process_tests)
  target_compile_definitions(spokeltouch_manager_process_tests PRIVATE SPOKELTOUCH_BINARY="$<TARGET_FILE:SpokelTouch>"
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>" AXSERVER_PATH="$<TARGET_FILE:kestros-axserver>")
  add_dependencies(spokeltouch_manager_process_tests SpokelTouch kestrosctl kestros-axserver)
  target_include_directories(spokeltouch_manager_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()
