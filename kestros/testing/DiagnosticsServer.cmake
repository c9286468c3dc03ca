find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)

add_library(kestros_diagnostics_server STATIC ${CMAKE_CURRENT_LIST_DIR}/src/DiagnosticsServer.cpp
            ${CMAKE_CURRENT_LIST_DIR}/src/LoopbackCertificate.cpp)
add_library(kestros::diagnostics_server ALIAS kestros_diagnostics_server)
target_include_directories(kestros_diagnostics_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(kestros_diagnostics_server PUBLIC Threads::Threads
                      PRIVATE kestros::loopback_listener OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json)

add_executable(kestros-diagnostics-server ${CMAKE_CURRENT_LIST_DIR}/tools/DiagnosticsServerTool.cpp)
target_link_libraries(kestros-diagnostics-server PRIVATE kestros::diagnostics_server)
set_target_properties(kestros-diagnostics-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The server's request heads and command scripts.
kestros_fuzz(kestros_diagnostics_server_request_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/DiagnosticsServerRequestFuzz.cpp
  DEPS kestros::diagnostics_server)
