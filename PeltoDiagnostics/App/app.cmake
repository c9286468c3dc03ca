# The app: its delegate and the program.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PLGAppDelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PLGProgram.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::ui kestros::scene kestros::device kestros::telephony)

# The program: the shell launches it from the app's bundle; its job starts it by hand.
add_executable(PeltoDiagnostics ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(PeltoDiagnostics PRIVATE PeltoDiagnostics_lib)
# ENABLE_EXPORTS: the near-field client library it loads at run time takes the platform from the
# program; built with it, so that root install finds the library beside the build's others.
set_target_properties(PeltoDiagnostics PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin ENABLE_EXPORTS ON)
# The library's connection code comes from the program too, all of it (the app itself uses only
# part of the connection library).
target_link_options(PeltoDiagnostics PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:kestros_qpc>"
  "LINKER:--no-whole-archive")
if(TARGET kestros_nfc_client_library)
  add_dependencies(PeltoDiagnostics kestros_nfc_client_library)
endif()

# The delegate.
kestros_test(diagnostics_app_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AppDelegateTests.cpp
  DEPS PeltoDiagnostics_lib kestros::testing)
if(TARGET diagnostics_app_tests)
  target_compile_definitions(diagnostics_app_tests PRIVATE PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}")
endif()

# The app as a real process under the launcher, against the test server as a real process.
if(TARGET kestros-diagnostics-server)
  kestros_test(diagnostics_app_process_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PeltoDiagnosticsProcessTests.cpp
    DEPS kestros::launch kestros::plist kestros::root kestros::ui kestros::testing)
  if(TARGET diagnostics_app_process_tests)
    target_compile_definitions(diagnostics_app_process_tests PRIVATE PELTODIAGNOSTICS_BINARY="$<TARGET_FILE:PeltoDiagnostics>"
      KESTROSCTL_PATH="$<TARGET_FILE:kestrosctl>" KESTROS_DIAGNOSTICS_SERVER_BINARY="$<TARGET_FILE:kestros-diagnostics-server>"
      PELTODIAGNOSTICS_RESOURCES_DIR="${PELTODIAGNOSTICS_RESOURCES_DIR}"
      PELTODIAGNOSTICS_PICTURES_DIR="${CMAKE_BINARY_DIR}/test-output/diagnostics_app_process_tests")
    add_dependencies(diagnostics_app_process_tests PeltoDiagnostics kestrosctl kestros-diagnostics-server)
    # The shell case runs the shell beside the app.
    if(TARGET Whirlex)
      target_compile_definitions(diagnostics_app_process_tests PRIVATE WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>"
        KESTROS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      target_link_libraries(diagnostics_app_process_tests PRIVATE kestros::prefs)
      add_dependencies(diagnostics_app_process_tests Whirlex)
    endif()
    # The near-field case runs the NFC daemon beside the app.
    if(TARGET tapnard)
      add_dependencies(diagnostics_app_process_tests tapnard)
    endif()
  endif()
endif()
