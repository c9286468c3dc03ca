# The alarm engine and its side table "Extras.db" (model resource Resources/SideTables.momd).
target_sources(PeltoCalendar_lib PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXSideTableContext/AGXSideTableContext.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXAlarmEngine/AGXAlarmEngine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXAlarmEngine/AGXAlarmEngine+Firing.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AGXAlarmEngine/AGXAlarmEngine+Fill.cpp)
target_link_libraries(PeltoCalendar_lib PUBLIC kestros::calendar kestros::location kestros::prefs kestros::notify
  kestros::runloop kestros::dispatch kestros::bundle kestros::root kestros::activity)

kestros_test(peltocalendar_engine_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SideTableContextTests.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/EngineTests.cpp
  DEPS PeltoCalendar_testsupport kestros::keychain)

kestros_bench(peltocalendar_alarm_engine_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/AlarmEngineBench.cpp
  DEPS PeltoCalendar_testsupport kestros::testing)
