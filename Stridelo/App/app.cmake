# The app's entry: the application delegate (launch, crash recovery, recovery points, assertions,
# the set-up alert, voice-assistant start, app states, store demo, named tests), the background
# assertion and the voice request's translation.
target_sources(Stridelo_lib PRIVATE
  App/SRLSessionBackgroundAssertion.cpp
  App/SRLSessionActivitySupportRequests.cpp)
# The delegate joins once the root controller's code is in the library (it calls it).
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/App/root.cmake)
  target_sources(Stridelo_lib PRIVATE App/SRLStrideloDelegate.cpp)
endif()
target_link_libraries(Stridelo_lib PUBLIC kestros::scene kestros::af kestros::ui kestros::fitness kestros::wlx kestros::activity
  kestros::device kestros::qpc)

set(STRIDELO_APP_TEST_SOURCES App/tests/AppBackgroundAssertionTests.cpp)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/App/root.cmake)
  list(APPEND STRIDELO_APP_TEST_SOURCES App/tests/AppDelegateLaunchTests.cpp App/tests/AppDelegateVoiceTests.cpp)
endif()
kestros_test(stridelo_app_tests
  SOURCES ${STRIDELO_APP_TEST_SOURCES}
  DEPS Stridelo_lib kestros::testing)
if(TARGET stridelo_app_tests)
  # The delegate's tests run sessions over the simulated health service, as the session tests do.
  set_target_properties(stridelo_app_tests PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(stridelo_app_tests PRIVATE STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}"
    STRIDELO_POWERLOG_LIBRARY="$<TARGET_FILE:kestros_powerlog_library>")
  add_dependencies(stridelo_app_tests kestros_powerlog_library)
endif()

# The program: the shell launches it from the app's bundle; its job starts it by hand.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/App/root.cmake)
  add_executable(Stridelo App/main.cpp)
  target_link_libraries(Stridelo PRIVATE Stridelo_lib)
  # ENABLE_EXPORTS: the power log's client library takes the power log from the program.
  set_target_properties(Stridelo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin ENABLE_EXPORTS ON)
endif()

# The app as a real process under the launcher, as another program sees it.
if(TARGET Stridelo)
  kestros_test(stridelo_app_process_tests
    SOURCES App/tests/AppProcessTests.cpp
    DEPS kestros::launch kestros::plist kestros::root kestros::ui kestros::af kestros::health)
  if(TARGET stridelo_app_process_tests)
    target_compile_definitions(stridelo_app_process_tests PRIVATE STRIDELO_BINARY="$<TARGET_FILE:Stridelo>"
      KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>" STRIDELO_SESSION_BINARY="$<TARGET_FILE:stridelo-session>"
      STRIDELO_RESOURCES_DIR="${STRIDELO_RESOURCES_DIR}" STRIDELO_SCRIPTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tools/scripts")
    add_dependencies(stridelo_app_process_tests Stridelo stridelo-session kestrosctl)
  endif()
endif()

# The store-demo support library the delegate loads by its device path in store demo mode (root
# install places it); it exports the demo's notification names.
add_library(stridelo_store_demo_library MODULE App/StoreDemoSupport/StoreDemoSupportLibrary.cpp)
set_target_properties(stridelo_store_demo_library PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME StoreDemoSupport
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/StoreDemoSupport.framework)
if(TARGET stridelo_app_tests)
  target_compile_definitions(stridelo_app_tests PRIVATE STRIDELO_STORE_DEMO_LIBRARY="$<TARGET_FILE:stridelo_store_demo_library>")
  add_dependencies(stridelo_app_tests stridelo_store_demo_library)
endif()
if(TARGET Stridelo)
  # Built with the program, so that root install finds it beside the build's other libraries.
  add_dependencies(Stridelo stridelo_store_demo_library)
endif()

# Outside input: the voice request in the options the app is opened with.
kestros_fuzz(stridelo_voice_request_fuzz SOURCES App/fuzz/VoiceRequestFuzz.cpp DEPS Stridelo_lib
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/App/fuzz/corpus/stridelo_voice_request_fuzz)
