# The notification server's data-provider side, kestros-postrel-host: a library for its tests and
# the program, which the launcher starts from its job (kestros/jobs/com.quillon.postrel.host.plist).
set(POSTRELHOST_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(kestros_postrelhost STATIC ${POSTRELHOST_DIR}/HostClock.cpp ${POSTRELHOST_DIR}/ControlRequest.cpp
            ${POSTRELHOST_DIR}/PostrelHost.cpp)
target_include_directories(kestros_postrelhost PUBLIC ${POSTRELHOST_DIR})
target_link_libraries(kestros_postrelhost PUBLIC kestros::postrel kestros::qpc kestros::plist kestros::dispatch kestros::time
                      PRIVATE kestros::bundle kestros::root kestros::log kestros::base)

# The plug-ins it loads take the platform from the program (exported symbols), so the program holds
# the whole of every platform module a data-provider plug-in may use, not only what it calls itself.
set(POSTRELHOST_PLATFORM base time root log plist dispatch runloop notify qpc prefs device bundle ui location
    activity wlx telephony dwx postrel sqlite calendar contacts maps)
add_executable(kestros-postrel-host ${POSTRELHOST_DIR}/main.cpp)
target_link_libraries(kestros-postrel-host PRIVATE kestros_postrelhost)
foreach(m IN LISTS POSTRELHOST_PLATFORM)
  target_link_libraries(kestros-postrel-host PRIVATE kestros::${m})
  # One option per module: CMake folds repeated options into one.
  target_link_options(kestros-postrel-host PRIVATE "LINKER:--whole-archive,$<TARGET_FILE:kestros_${m}>,--no-whole-archive")
endforeach()
set_target_properties(kestros-postrel-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin ENABLE_EXPORTS ON)

kestros_test(kestros_postrelhost_tests
  SOURCES ${POSTRELHOST_DIR}/tests/ControlRequestTests.cpp ${POSTRELHOST_DIR}/tests/PostrelHostTests.cpp
          ${POSTRELHOST_DIR}/tests/PostrelCommandTests.cpp ${POSTRELHOST_DIR}/../kestrosctl/PostrelCommands.cpp
  DEPS kestros_postrelhost kestros::postrel kestros::testing kestros::plist kestros::root kestros::time kestros::dispatch)
if(TARGET kestros_postrelhost_tests)
  target_include_directories(kestros_postrelhost_tests PRIVATE ${POSTRELHOST_DIR}/../kestrosctl)
endif()
kestros_fuzz(kestros_postrelhost_control_fuzz SOURCES ${POSTRELHOST_DIR}/fuzz/ControlRequestFuzz.cpp
  DEPS kestros_postrelhost kestros::plist
  CORPUS ${POSTRELHOST_DIR}/fuzz/corpus/kestros_postrelhost_control_fuzz)
