# The session: the coordinator's state machine and the diagnosable devices with their registry.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DACoordinator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DACoordinatorConnectionRequests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAEmbeddedDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DADeviceManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DALKSMessageProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DARemoteLKSDevice.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::qpc kestros::lks)

# The session against the scripted diagnostics server, the device registry and the phone's relay.
kestros_test(diagnostics_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SessionCoordinatorTests.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/SessionCommandTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DeviceManagerTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing kestros::diagnostics_server kestros::qpc)
if(TARGET diagnostics_session_tests)
  target_compile_definitions(diagnostics_session_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()

# Outside input: the address the app is opened with.
kestros_fuzz(diagnostics_launch_url_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/LaunchURLFuzz.cpp DEPS PeltoDiagnostics_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_launch_url_fuzz)
