# The daemon's entry, signals, main loop and power observer, and the program itself.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/StartupOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShutdownMarker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TelvaneDaemon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PowerObserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RadioStackStartup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MetricsLoggingQuery.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::runloop kestros::notify kestros::launch kestros::atq kestros::telephony)

add_executable(Telvane ${CMAKE_CURRENT_LIST_DIR}/../main.cpp)
target_link_libraries(Telvane PRIVATE Telvane_whole)
set_target_properties(Telvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

kestros_test(Telvane_daemon_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/StartupOptionsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/PowerObserverTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DaemonTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DaemonProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ClientProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/StopDuringStartUpProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/RadioStackStartupTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MetricsLoggingQueryTests.cpp
  DEPS Telvane_lib kestros::launch)
if(TARGET Telvane_daemon_tests)
  target_compile_definitions(Telvane_daemon_tests PRIVATE TELVANE_BINARY="$<TARGET_FILE:Telvane>"
                             KESTROSCTL_BINARY="$<TARGET_FILE:kestrosctl>"
                             CALL_EVENT_LISTENER_BINARY="$<TARGET_FILE:call-event-listener>")
  add_dependencies(Telvane_daemon_tests Telvane kestrosctl call-event-listener)
endif()
