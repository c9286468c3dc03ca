# The drawing and message views the screens share.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PLGDeviceVariant.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UIColorHexColor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PLGLabel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DACheckAnimationView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAArcView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DADeviceIdentifierView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PLGHistoryViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MRNProgressIndicatorView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PLGMainView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PLGContentUnavailableView.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::ui)

kestros_test(diagnostics_views_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ViewsTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing)
if(TARGET diagnostics_views_tests)
  target_compile_definitions(diagnostics_views_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()

# Colour texts from the server.
kestros_fuzz(diagnostics_hex_color_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/HexColorFuzz.cpp DEPS PeltoDiagnostics_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_hex_color_fuzz)
