# Element proxies: the attribute cache, hit tests, reading order, the application registry of the
# system-wide server, fixture applications, the application-side element server and math
# expressions; kestros-axapp serves a fixture as an application process.
target_sources(kestros_accessibility PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/AXUIElement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXElementProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXFixtureApplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXApplicationServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AXMathExpression.cpp)
# Hit tests turn points over the device screen's size.
target_link_libraries(kestros_accessibility PRIVATE kestros::ui)

# The fixture application's program (its job: kestros/jobs/com.quillon.accessibility.AXDemoApp.plist).
add_executable(kestros-axapp ${CMAKE_CURRENT_LIST_DIR}/axapp/main.cpp)
target_link_libraries(kestros-axapp PRIVATE kestros::accessibility kestros::runloop kestros::root)
set_target_properties(kestros-axapp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

kestros_test(kestros_accessibility_element_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AXElementTests.cpp
  DEPS kestros::accessibility kestros::testing kestros::root)
if(TARGET kestros_accessibility_element_tests)
  target_compile_definitions(kestros_accessibility_element_tests PRIVATE
    AX_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures")
endif()
kestros_test(kestros_accessibility_element_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AXElementProcessTests.cpp
  DEPS kestros::accessibility kestros::testing kestros::root kestros::runloop)
if(TARGET kestros_accessibility_element_process_tests)
  target_compile_definitions(kestros_accessibility_element_process_tests PRIVATE
    AX_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures" AXAPP_PATH="$<TARGET_FILE:kestros-axapp>"
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>")
  add_dependencies(kestros_accessibility_element_process_tests kestros-axapp kestrosctl)
endif()
# The notification script of fixture applications.
kestros_test(kestros_accessibility_fixture_script_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AXFixtureScriptTests.cpp
  DEPS kestros::accessibility kestros::testing)
kestros_fuzz(kestros_accessibility_fixture_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/AXFixtureApplicationFuzz.cpp
  DEPS kestros::accessibility)
kestros_fuzz(kestros_accessibility_element_wire_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/AXElementWireFuzz.cpp
  DEPS kestros::accessibility kestros::plist)
# The view tree of a kestros::ui application as elements (AXViewTreeProvider.h).
target_sources(kestros_accessibility PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/AXViewTreeProvider.cpp)
kestros_test(kestros_accessibility_view_tree_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AXViewTreeProviderTests.cpp
  DEPS kestros::accessibility kestros::testing kestros::ui kestros::runloop kestros::dispatch)
