# The display side of the in-session pages: the label data bindings that turn metric values into
# texts, the elapsed-time display, the description flip label, the floppy label, the alternative
# metric slot and the small controls of the set-up screens.
target_sources(Stridelo_lib PRIVATE
  InSession/SRLSessionLabelDataBinding.cpp
  InSession/SRLSessionStaticTextBinding.cpp
  InSession/SRLSessionDurationLabelDataBinding.cpp
  InSession/SRLSessionEnergyBurnedLabelDataBinding.cpp
  InSession/SRLSessionHeartLabelRateDataBinding.cpp
  InSession/SRLSessionDistanceLabelDataBinding.cpp
  InSession/SRLSessionPaceLabelDataBinding.cpp
  InSession/SRLSessionInfoDescriptionLabelView.cpp
  InSession/SRLSessionFastDigitView.cpp
  InSession/SRLSessionElapsedTimeInfoLabelView.cpp
  InSession/SRLSessionLiveElapsedTimeBinding.cpp
  InSession/SRLSessionAlternativeMetricView.cpp
  InSession/SRLSessionAdjustmentButton.cpp
  Setup/SRLSessionFloppyLabelView.cpp)
# The metric texts and the views built on the metric label go through the fitness formatting.
target_link_libraries(Stridelo_lib PUBLIC kestros::ui kestros::fitness)

kestros_test(stridelo_display_tests
  SOURCES
    InSession/tests/DisplayDescriptionLabelTests.cpp
    Setup/tests/DisplayFloppyLabelTests.cpp
    Setup/tests/DisplayControlsTests.cpp
    InSession/tests/DisplayBindingTests.cpp
    InSession/tests/DisplayElapsedTimeTests.cpp
    InSession/tests/DisplayAlternativeMetricTests.cpp
    InSession/tests/DisplayGoldenTests.cpp
  DEPS Stridelo_lib)
# No test target in a build without tests (the fuzzing build).
if(TARGET stridelo_display_tests)
  target_compile_definitions(stridelo_display_tests PRIVATE
    STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}"
    STRIDELO_DISPLAY_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/InSession/tests/goldens")
endif()

# 10,000 elapsed-time ticks through the display, time per call (not part of the test run).
kestros_bench(stridelo_display_bench SOURCES InSession/bench/DisplayElapsedTimeBench.cpp DEPS Stridelo_lib)
