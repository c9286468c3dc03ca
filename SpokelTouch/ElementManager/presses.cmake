# Phonetic letters and the key pop-up; simulated presses and automation touches; math navigation;
# buttons, volume and the state accessors; the workspace's key posting.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager+Phonetics.cpp
  ElementManager/SPTElementManager+Presses.cpp
  ElementManager/SPTElementManager+MathNavigation.cpp
  ElementManager/SPTElementManager+Buttons.cpp
  Core/SPTWorkspace+Keys.cpp)
foreach(test presses buttons math_navigation)
  if(test STREQUAL "presses")
    set(source ElementManager/tests/SPTPressesTests.cpp)
  elseif(test STREQUAL "buttons")
    set(source ElementManager/tests/SPTButtonsTests.cpp)
  else()
    set(source ElementManager/tests/SPTMathNavigationTests.cpp)
  endif()
  kestros_test(spokeltouch_${test}_tests
    SOURCES ${source}
    DEPS SpokelTouch_lib kestros::testing)
  if(TARGET spokeltouch_${test}_tests)
    target_compile_definitions(spokeltouch_${test}_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
  endif()
endforeach()
