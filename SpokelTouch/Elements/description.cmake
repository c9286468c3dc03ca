# What the element says and shows: its spoken description, trait words, braille line and region,
# and the element manager's text-unit cursor.
target_sources(SpokelTouch_lib PRIVATE
  Elements/SPTDescriptionText.cpp
  Elements/SPTElement+Description.cpp
  ElementManager/SPTElementManagerBase.cpp)

kestros_test(spokeltouch_element_description_tests
  SOURCES Elements/tests/SPTElementDescriptionTests.cpp
  DEPS SpokelTouch_lib)
if(TARGET spokeltouch_element_description_tests)
  target_compile_definitions(spokeltouch_element_description_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
kestros_test(spokeltouch_manager_base_tests
  SOURCES ElementManager/tests/SPTElementManagerBaseTests.cpp
  DEPS SpokelTouch_lib)
if(TARGET spokeltouch_manager_base_tests)
  target_compile_definitions(spokeltouch_manager_base_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
# Element descriptions per second (outside the test run).
kestros_bench(spokeltouch_description_bench STATIC SOURCES Elements/bench/SPTElementDescriptionBench.cpp
  DEPS SpokelTouch_lib kestros::root)
if(TARGET spokeltouch_description_bench)
  target_compile_definitions(spokeltouch_description_bench PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
