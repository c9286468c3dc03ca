# The today provider: the birthday, upcoming-event and tomorrow bulletins, the minute countdown
# and the calendar app's quick actions.
target_sources(PeltoCalendar_lib PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTTodayProvider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTTodayProvider+Countdown.cpp)
target_link_libraries(PeltoCalendar_lib PUBLIC kestros::calendar kestros::postrel kestros::wlx kestros::ui kestros::runloop)

kestros_test(peltocalendar_today_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/TodayProviderTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/TodayCountdownTests.cpp
  DEPS PeltoCalendar_testsupport)
