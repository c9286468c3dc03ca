# The audio test: plays test signals through each output and records the microphone, and reports
# the cross-correlation levels; its play-and-record engine and disturbance notifications.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAAudioUnitHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DASignalData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAAudioCalculation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAPlayAndRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAEventNotification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAAudioSystemTest.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::audio kestros::motion kestros::device)

kestros_test(diagnostics_audio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AudioPlayAndRecordTests.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/AudioSystemTestTests.cpp
  DEPS PeltoDiagnostics_lib kestros::audio kestros::device kestros::notify kestros::root kestros::dispatch kestros::testing)
# Times only the level computation, so it builds from its two sources.
kestros_bench(diagnostics_audio_correlation_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/CrossCorrelationBench.cpp ${CMAKE_CURRENT_LIST_DIR}/DAAudioCalculation.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DASignalData.cpp)
