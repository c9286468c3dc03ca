# The test screens' accessibility assertion that turns the system gestures off.
target_sources(kestros_scene PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/AccessibilityAssertion.cpp)
