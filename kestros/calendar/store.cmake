# The calendar database: events, reminders, alarms, calendars, sources and calendar-store
# notifications kept in the calendar store file, the store instances the providers use, the
# notification monitor and the low-level row access.
target_sources(kestros_calendar PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/CalendarObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CalendarFileForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CalendarDatabase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CalStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CalendarNotifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CalendarDBRows.cpp)
target_link_libraries(kestros_calendar
  PUBLIC kestros::notify kestros::dispatch
  PRIVATE kestros::root kestros::log kestros::time)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/CalendarDatabaseTests.cpp)
  kestros_test(kestros_calendar_database_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/CalendarDatabaseTests.cpp
    DEPS kestros::calendar kestros::root kestros::plist kestros::notify kestros::dispatch kestros::testing)
endif()
