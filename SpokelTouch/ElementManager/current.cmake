# The current element and its descriptions, activation and actions, application changes and
# focus placement.
target_sources(SpokelTouch_lib PRIVATE
  ElementManager/SPTElementManager+CurrentElement.cpp
  ElementManager/SPTElementManager+Activation.cpp
  ElementManager/SPTElementManager+Applications.cpp)

kestros_test(spokeltouch_current_tests
  SOURCES ElementManager/tests/SPTCurrentElementTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
kestros_test(spokeltouch_activation_tests
  SOURCES ElementManager/tests/SPTActivationTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
kestros_test(spokeltouch_applications_tests
  SOURCES ElementManager/tests/SPTApplicationsTests.cpp
  DEPS SpokelTouch_lib kestros::testing)
# The screen reader over fixture applications of their own processes, under the launcher.
kestros_test(spokeltouch_applications_process_tests
  SOURCES ElementManager/tests/ApplicationProcessTests.cpp
  DEPS kestros::launch kestros::plist kestros::root kestros::accessibility kestros::device kestros::notify kestros::testing)
if(TARGET spokeltouch_applications_process_tests)
  target_compile_definitions(spokeltouch_applications_process_tests PRIVATE SPOKELTOUCH_BINARY="$<TARGET_FILE:SpokelTouch>"
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>" AXSERVER_PATH="$<TARGET_FILE:kestros-axserver>"
    AXAPP_PATH="$<TARGET_FILE:kestros-axapp>" AX_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/kestros/accessibility/fixtures")
  add_dependencies(spokeltouch_applications_process_tests SpokelTouch kestrosctl kestros-axserver kestros-axapp)
  # The process tests' shared fixture (SpokelTouch/Core/tests); the program itself is not linked.
  target_include_directories(spokeltouch_applications_process_tests PRIVATE ${CMAKE_SOURCE_DIR})
endif()
