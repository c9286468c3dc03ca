# The event provider: the calendar section's alerts, the calendar store's notifications as
# bulletins (invitations, responses, shared calendars, suggestions), the badge, answering and
# clearing.
target_sources(PeltoCalendar_lib PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTEventProvider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTEventProvider+Notifications.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTEventProvider+UpcomingAlert.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTEventProvider+Responses.cpp)
target_link_libraries(PeltoCalendar_lib PUBLIC kestros::calendar kestros::postrel kestros::notify kestros::location)

kestros_test(peltocalendar_event_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/EventProviderTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/EventNotificationBulletinTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/EventUpcomingAlertTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/EventResponsesTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/EventThreadsTests.cpp
  DEPS PeltoCalendar_testsupport kestros::device)

# The calendar section's store notifications in the notification server's host under the launcher,
# the calendar edited with kestrosctl.
if(TARGET kestros-postrel-host)
  kestros_test(peltocalendar_event_process_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/EventProcessTests.cpp
    DEPS kestros::testing kestros::plist kestros::launch)
  if(TARGET peltocalendar_event_process_tests)
    target_compile_definitions(peltocalendar_event_process_tests PRIVATE
      KESTROS_POSTREL_HOST_BINARY="$<TARGET_FILE:kestros-postrel-host>"
      PELTOCALENDAR_PLUGIN="$<TARGET_FILE:PeltoCalendar>"
      PELTOCALENDAR_RESOURCES_DIR="${PELTOCALENDAR_RESOURCES_DIR}"
      KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>")
    add_dependencies(peltocalendar_event_process_tests kestros-postrel-host PeltoCalendar kestrosctl)
  endif()
endif()
