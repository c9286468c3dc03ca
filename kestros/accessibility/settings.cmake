# The accessibility settings object and the accessibility preference domain with its change
# notifications (the screen-reader switch is the device's own).
target_sources(kestros_accessibility PRIVATE
  src/AXPreferences.cpp
  src/AXSettings.cpp)
target_link_libraries(kestros_accessibility PRIVATE kestros::device)

kestros_test(kestros_accessibility_settings_tests
  SOURCES tests/AXSettingsTests.cpp
  DEPS kestros::accessibility kestros::prefs kestros::device kestros::notify kestros::root)

# Another process (kestrosctl, on the test's device root) writes the domain; the launcher's
# notification broker carries the change here.
kestros_test(kestros_accessibility_settings_process_tests
  SOURCES tests/AXSettingsProcessTests.cpp
  DEPS kestros::accessibility kestros::prefs kestros::device kestros::notify kestros::testing)
if(TARGET kestros_accessibility_settings_process_tests)
  add_dependencies(kestros_accessibility_settings_process_tests kestrosctl)
  target_compile_definitions(kestros_accessibility_settings_process_tests PRIVATE
    KESTROSCTL_BINARY="$<TARGET_FILE:kestrosctl>")
endif()
