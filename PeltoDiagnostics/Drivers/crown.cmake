# The crown optical sensor driver and its recorder; the heart-rate sensor driver.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QuillonVesmoHIDDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZRBVesmoCallbackData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZRBVesmo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XTLRecorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZRBFerroxData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZRBFerrox.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::device kestros::prefs kestros::dispatch kestros::runloop)

kestros_test(diagnostics_crown_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/CrownDriverTests.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/CrownRecorderTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/FerroxDriverTests.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/CrownFixtureTests.cpp
  DEPS PeltoDiagnostics_lib kestros::device kestros::plist kestros::prefs kestros::root kestros::runloop kestros::dispatch
       kestros::launch)
# The running device's sensor fixtures are read from the source tree, as root install reads them.
if(TARGET diagnostics_crown_tests)
  target_compile_definitions(diagnostics_crown_tests PRIVATE KESTROS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# Outside input: the crown sensor's input and feature reports, the heart-rate sensor's summaries.
kestros_fuzz(diagnostics_crown_input_report_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/CrownInputReportFuzz.cpp
  DEPS PeltoDiagnostics_lib kestros::device CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_crown_input_report_fuzz)
kestros_fuzz(diagnostics_ferrox_summary_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/FerroxSummaryFuzz.cpp
  DEPS PeltoDiagnostics_lib CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_ferrox_summary_fuzz)

# Crown input-report decoding: the decoder alone (allocation-free) and frames through the driver.
kestros_bench(diagnostics_crown_decode_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/CrownDecodeBench.cpp
  DEPS PeltoDiagnostics_lib kestros::device kestros::dispatch)
