# The accessibility runtime: event records, the event server and event tap, observers, the
# user-interface server and zoom clients, the IPC server, and the system-wide server behind them
# (kestros-axserver).
target_sources(kestros_accessibility PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/AXEventRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXSystemServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXEventServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXEventTap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXObserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXUIServerClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXZoomService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXIPCServer.cpp)
# device: the screen-reader switch AccessibilityDomain.cpp reads.
target_link_libraries(kestros_accessibility PUBLIC kestros::qpc PRIVATE kestros::device)

# The system-wide server's program.
add_executable(kestros-axserver ${CMAKE_CURRENT_LIST_DIR}/axserver/main.cpp)
target_link_libraries(kestros-axserver PRIVATE kestros::accessibility kestros::runloop)
set_target_properties(kestros-axserver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

kestros_test(kestros_accessibility_ax_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AXEventRecordTests.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/AXRuntimeTests.cpp
  DEPS kestros::accessibility kestros::testing)
if(TARGET kestros_accessibility_ax_tests)
  target_compile_definitions(kestros_accessibility_ax_tests PRIVATE
    AX_EVENT_RECORD_CORPUS="${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/kestros_accessibility_event_record_fuzz")
endif()
kestros_test(kestros_accessibility_ax_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AXRuntimeProcessTests.cpp
  DEPS kestros::accessibility kestros::testing kestros::device)
if(TARGET kestros_accessibility_ax_process_tests)
  target_compile_definitions(kestros_accessibility_ax_process_tests PRIVATE
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>" AXSERVER_PATH="$<TARGET_FILE:kestros-axserver>")
  add_dependencies(kestros_accessibility_ax_process_tests kestrosctl kestros-axserver)
endif()
kestros_fuzz(kestros_accessibility_event_record_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/AXEventRecordFuzz.cpp
  DEPS kestros::accessibility)
