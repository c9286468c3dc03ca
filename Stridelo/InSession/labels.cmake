# The metric label views of the in-session pages (the base label, heart rate, clock), the
# gradient renderer and the session's activity timer.
target_sources(Stridelo_lib PRIVATE
  Session/SRLSessionActivityTimer.cpp
  InSession/SRLSessionInfoLabelView.cpp
  InSession/SRLSessionHeartRateInfoLabelView.cpp
  InSession/SRLSessionClockInfoLabelView.cpp
  InSession/SRLSessionGradientRenderer.cpp
  InSession/SRLLabelViewScenes.cpp)
target_link_libraries(Stridelo_lib PUBLIC kestros::runloop kestros::ui kestros::fitness kestros::wlx)

kestros_test(stridelo_labels_tests
  SOURCES InSession/tests/LabelsInfoLabelViewTests.cpp InSession/tests/LabelsHeartRateTests.cpp
    InSession/tests/LabelsTimerClockGradientTests.cpp InSession/tests/LabelsGoldenTests.cpp
  DEPS Stridelo_lib kestros::testing kestros::qpc)
# The tests read the app's real string table; KESTROS_UPDATE_GOLDEN=1 rewrites the goldens.
if(TARGET stridelo_labels_tests)
  target_compile_definitions(stridelo_labels_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}"
    STRIDELO_LABELS_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/InSession/tests/goldens")
endif()

# Redraws the heart glyph's frames (checked in under Resources as HeartOutline_NNN@2x.png).
add_executable(stridelo_heart_outline_frames EXCLUDE_FROM_ALL InSession/tools/HeartOutlineFrames.cpp)
target_link_libraries(stridelo_heart_outline_frames PRIVATE kestros::ui)
