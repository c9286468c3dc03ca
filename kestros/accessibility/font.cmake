# The font service: fonts by name and the names they are shown by.
target_sources(kestros_accessibility PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/AXFontService.cpp)

kestros_test(kestros_accessibility_font_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AXFontServiceTests.cpp
  DEPS kestros::accessibility kestros::testing)
