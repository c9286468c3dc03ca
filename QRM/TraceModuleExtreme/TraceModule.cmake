# The trace module with its two traces, the radio module's trace entry points, embedded-SIM
# access and the snapshot request.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TraceModuleExtreme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QRMLogTrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TelephonyLogTrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TraceSnapshotRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Modules/Registration/QRMRadioModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Modules/Registration/GroovalProfileService.cpp)

kestros_test(Telvane_tracemodule_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/TraceModuleTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TraceModulePropertyTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TraceModuleScratchTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TraceModuleTraceKindTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/QRMLogTraceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TelephonyLogTraceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../Modules/Registration/tests/NoBBRadioModuleTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../Modules/Registration/tests/GroovalProfileServiceTests.cpp
  DEPS Telvane_lib)
