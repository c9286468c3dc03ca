# Server requests and trust, the server connections and the session that carries them.
target_sources(PeltoDiagnostics_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DAConnectionUtilites.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DASessionManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAConnectionManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DAAssetTransport.cpp)
target_link_libraries(PeltoDiagnostics_lib PUBLIC kestros::net kestros::security kestros::device kestros::bundle
                      kestros::account)

kestros_test(diagnostics_connection_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ConnectionTests.cpp
  DEPS PeltoDiagnostics_lib kestros::diagnostics_server kestros::loopback_listener kestros::testing kestros::net kestros::device
       kestros::security OpenSSL::Crypto)

# The server's replies as the session manager reads them.
kestros_fuzz(diagnostics_connection_reply_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ReplyParseFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/diagnostics_connection_reply_fuzz
  DEPS PeltoDiagnostics_lib)
