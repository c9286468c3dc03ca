# The element wrapper: creation, identity, the cache rules, traits, labels and aspects; its
# activation, taps, scrolling and synthetic touches; snapshots and the string helpers.
target_sources(SpokelTouch_lib PRIVATE
  Elements/SPTElement.cpp
  Elements/SPTElement+Activation.cpp
  Elements/SPTElementSnapshot.cpp
  Elements/SPTStringExtras.cpp)

kestros_test(spokeltouch_element_tests
  SOURCES Elements/tests/SPTElementTests.cpp
  DEPS SpokelTouch_lib)
if(TARGET spokeltouch_element_tests)
  target_compile_definitions(spokeltouch_element_tests PRIVATE SPT_RESOURCES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Resources")
endif()
kestros_test(spokeltouch_element_snapshot_tests
  SOURCES Elements/tests/SPTElementSnapshotTests.cpp
  DEPS SpokelTouch_lib)
kestros_test(spokeltouch_element_activation_tests
  SOURCES Elements/tests/SPTElementActivationTests.cpp
  DEPS SpokelTouch_lib)
kestros_test(spokeltouch_element_workspace_tests
  SOURCES Elements/tests/SPTElementWorkspaceTests.cpp
  DEPS SpokelTouch_lib)
