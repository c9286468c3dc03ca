# The touch controller, Bluetooth discovery and near-field test drivers.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZRBPomvel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZRBError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZRBBluetoothDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZRBBluetooth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZRBFjordel.cpp)
# The NFC client is loaded at run time (kestros_nfc_client_library); only its headers are used here.
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::device kestros::bt kestros::qpc ${CMAKE_DL_LIBS})
target_include_directories(PeltoDiagnostics_lib PUBLIC ${PROJECT_SOURCE_DIR}/kestros/nfc/include)

kestros_test(diagnostics_radios_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/RadiosPomvelTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/RadiosBluetoothTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/RadiosFjordelTests.cpp
  DEPS PeltoDiagnostics_lib kestros::nfc_client kestros::qpc kestros::device kestros::bt)
if(TARGET diagnostics_radios_tests)
  target_compile_definitions(diagnostics_radios_tests PRIVATE
    NFC_CLIENT_LIBRARY="$<TARGET_FILE:kestros_nfc_client_library>")
  add_dependencies(diagnostics_radios_tests kestros_nfc_client_library)
endif()

# Outside input: the touch controller's report answers. The harness builds the driver and the log
# it writes to from their sources, so that it needs nothing else of the app.
kestros_fuzz(diagnostics_touch_report_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/TouchReportFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/ZRBPomvel.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../Support/DALog.cpp ${CMAKE_CURRENT_LIST_DIR}/../Support/DAPreferences.cpp
  DEPS kestros::device kestros::prefs kestros::log kestros::dispatch kestros::plist kestros::base
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_touch_report_fuzz)
foreach(t diagnostics_touch_report_fuzz diagnostics_touch_report_fuzz_replay)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
endforeach()

# The program itself can load the NFC client library (immediate binding against what the program
# exports and loads).
if(TARGET PeltoDiagnostics AND TARGET kestros_nfc_client_library)
  add_test(NAME diagnostics_radios_library_links
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/RadiosLibraryLinks.sh $<TARGET_FILE:PeltoDiagnostics>
            $<TARGET_FILE:kestros_nfc_client_library>)
endif()

# The near-field driver against the real NFC daemon runs in the app's process tests
# (App/tests), through the app as tapnard sees it.
