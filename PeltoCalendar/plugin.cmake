# The plug-in: the bundle executable the notification server (kestros-postrel-host) loads from its
# plug-in folder, made of the library's own objects and the registration of the provider classes.
# It links no kestros library: the host program exports the platform (linked whole into it), so
# the plug-in and its host share one copy of every platform object.
set_target_properties(PeltoCalendar_lib PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(PeltoCalendar MODULE ${CMAKE_CURRENT_SOURCE_DIR}/AGXPlugin.cpp $<TARGET_OBJECTS:PeltoCalendar_lib>)
target_include_directories(PeltoCalendar PRIVATE $<TARGET_PROPERTY:PeltoCalendar_lib,INCLUDE_DIRECTORIES>)
target_compile_definitions(PeltoCalendar PRIVATE $<TARGET_PROPERTY:PeltoCalendar_lib,COMPILE_DEFINITIONS>)
target_compile_options(PeltoCalendar PRIVATE $<TARGET_PROPERTY:PeltoCalendar_lib,COMPILE_OPTIONS>)
target_compile_features(PeltoCalendar PRIVATE cxx_std_20)
# Root install places it as "PeltoCalendar" inside the bundle folder of the plug-in folder.
set_target_properties(PeltoCalendar PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME PeltoCalendar
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/PeltoCalendar.bundle)

# The plug-in in the host program under the launcher, driven with kestrosctl.
kestros_test(peltocalendar_process_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/PeltoCalendarProcessTests.cpp
  DEPS kestros::testing kestros::plist kestros::launch PkgConfig::KESTROS_SQLITE)
if(TARGET peltocalendar_process_tests)
  target_compile_definitions(peltocalendar_process_tests PRIVATE
    KESTROS_POSTREL_HOST_BINARY="$<TARGET_FILE:kestros-postrel-host>"
    PELTOCALENDAR_PLUGIN="$<TARGET_FILE:PeltoCalendar>"
    PELTOCALENDAR_RESOURCES_DIR="${PELTOCALENDAR_RESOURCES_DIR}"
    KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>")
  add_dependencies(peltocalendar_process_tests kestros-postrel-host PeltoCalendar kestrosctl)
  # With the shell beside the host: the alert on the shell's screen.
  if(TARGET Whirlex)
    target_compile_definitions(peltocalendar_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>"
      PELTOCALENDAR_PICTURES_DIR="${CMAKE_BINARY_DIR}/test-output/peltocalendar_process_tests")
    add_dependencies(peltocalendar_process_tests Whirlex)
  endif()
endif()
