# Object persistence over SQLite (model, coordinator, contexts) and the persistent wake timer on
# the kestros clock. SQLite stays inside the sources (through kestros::sqlite).
target_sources(kestros_calendar PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/Persistence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/PersistentTimer.cpp)
target_link_libraries(kestros_calendar
  PUBLIC kestros::dispatch kestros::time
  PRIVATE kestros::sqlite kestros::plist fmt::fmt)

kestros_test(kestros_calendar_persistence_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PersistenceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PersistentTimerTests.cpp
  DEPS kestros::calendar kestros::root kestros::time kestros::dispatch kestros::testing)
