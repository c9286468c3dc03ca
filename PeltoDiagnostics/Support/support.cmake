# The messages, results and errors the engine exchanges with the server; assets, downloaded strings,
# preferences, date formatters and the "Diagnostics" log; the private temporary folders.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DALog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAUtilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAPreferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAFileUtilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DALocalizedString.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DADateFormatter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAAssetManager.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::security)

kestros_test(diagnostics_support_tests
  SOURCES Support/tests/MessagesTests.cpp Support/tests/SupportServicesTests.cpp Support/tests/AssetManagerTests.cpp
  DEPS PeltoDiagnostics_lib kestros::plist kestros::prefs kestros::root kestros::log)

# The asset manager against the diagnostics test server, over the connection layer.
kestros_test(diagnostics_support_server_tests
  SOURCES Support/tests/AssetManagerServerTests.cpp
  DEPS PeltoDiagnostics_lib kestros::diagnostics_server kestros::net kestros::prefs)

# The server's client-status reply: the command and the session settings read from it.
kestros_fuzz(diagnostics_command_response_fuzz SOURCES Support/fuzz/CommandResponseFuzz.cpp
  DEPS PeltoDiagnostics_lib kestros::plist
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_command_response_fuzz)

# Dates read from log headers and log lines.
kestros_fuzz(diagnostics_date_parse_fuzz SOURCES Support/fuzz/DateParseFuzz.cpp
  DEPS PeltoDiagnostics_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_date_parse_fuzz)
