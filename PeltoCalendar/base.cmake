# The provider base: the alert info, the log set-up, the base class with its alert bulletins,
# acknowledgement, actions and travel advice.
target_sources(PeltoCalendar_lib PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXCalendarItemAlertInfo.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TSVNLog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTDataProvider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTDataProvider+Alerts.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTDataProvider+Acknowledge.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTDataProvider+Actions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXPSTDataProvider+TravelAdvice.cpp)
target_link_libraries(PeltoCalendar_lib PUBLIC
  kestros::calendar kestros::postrel kestros::maps kestros::location kestros::device kestros::bundle kestros::runloop)
target_link_libraries(PeltoCalendar_lib PRIVATE ${CMAKE_DL_LIBS})

# What the providers' tests share (tests/ProviderTestSupport.h): the library and the place of the
# bundle's resources, for tests only.
add_library(PeltoCalendar_testsupport INTERFACE)
target_link_libraries(PeltoCalendar_testsupport INTERFACE PeltoCalendar_lib)
target_compile_definitions(PeltoCalendar_testsupport INTERFACE
  PELTOCALENDAR_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")

kestros_test(peltocalendar_base_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/BaseProviderTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/BaseAlertTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/BaseTravelAdviceTests.cpp
  DEPS PeltoCalendar_testsupport kestros::keychain)

# A validation pass over 200 outstanding alerts.
kestros_bench(peltocalendar_validation_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/ValidationBench.cpp
  DEPS PeltoCalendar_testsupport)
