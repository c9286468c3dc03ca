# The authentication support library (SRP sign-in, tokens, app tokens) inside the account module,
# and the simulated identity server with its tool.
find_package(OpenSSL REQUIRED)

target_sources(kestros_account PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/Srp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AuthSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AuthSupportWire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AuthSupportHttp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/AppToken.cpp)
target_link_libraries(kestros_account PUBLIC kestros::base kestros::plist
                      PRIVATE kestros::security kestros::net kestros::runloop kestros::root kestros::log
                              OpenSSL::SSL OpenSSL::Crypto)

add_library(kestros_account_identity_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/testing/src/IdentityServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/src/IdentityServerRequest.cpp)
add_library(kestros::account_identity_server ALIAS kestros_account_identity_server)
target_include_directories(kestros_account_identity_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/testing/include
                           PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(kestros_account_identity_server PUBLIC kestros::base kestros::plist Threads::Threads
                      PRIVATE kestros::account kestros::security kestros::net kestros::root kestros::loopback_listener
                              OpenSSL::SSL OpenSSL::Crypto)

# The server as a process of its own (the device simulator, launcher-level tests).
add_executable(fake-identity-server ${CMAKE_CURRENT_LIST_DIR}/testing/tools/IdentityServerTool.cpp)
find_package(nlohmann_json REQUIRED)
target_link_libraries(fake-identity-server PRIVATE kestros::account_identity_server kestros::root kestros::plist
                      nlohmann_json::nlohmann_json)
set_target_properties(fake-identity-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

kestros_test(kestros_account_auth_support_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SrpTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/AuthSupportTests.cpp
  DEPS kestros::account kestros::account_identity_server kestros::plist kestros::root kestros::security
       OpenSSL::Crypto)
if(TARGET kestros_account_auth_support_tests)
  target_include_directories(kestros_account_auth_support_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
endif()

kestros_test(kestros_account_identity_server_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testing/tests/IdentityServerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/testing/tests/IdentityServerProcessTests.cpp
  DEPS kestros::account kestros::account_identity_server kestros::plist kestros::root kestros::net
       kestros::security)
if(TARGET kestros_account_identity_server_tests)
  target_include_directories(kestros_account_identity_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
  target_compile_definitions(kestros_account_identity_server_tests PRIVATE
    KESTROS_IDENTITY_SERVER_TOOL="$<TARGET_FILE:fake-identity-server>")
  add_dependencies(kestros_account_identity_server_tests fake-identity-server)
endif()

# Answers of the identity server as the device reads them, and stored tokens.
kestros_fuzz(kestros_account_auth_answer_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/AuthAnswerFuzz.cpp
  DEPS kestros::account kestros::plist
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/kestros_account_auth_answer_fuzz)
if(TARGET kestros_account_auth_answer_fuzz)
  target_include_directories(kestros_account_auth_answer_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
elseif(TARGET kestros_account_auth_answer_fuzz_replay)
  target_include_directories(kestros_account_auth_answer_fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
endif()
# Requests as the identity server reads them off a connection.
kestros_fuzz(kestros_account_identity_server_request_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/IdentityServerRequestFuzz.cpp
  DEPS kestros::account_identity_server
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/kestros_account_identity_server_request_fuzz)

kestros_bench(kestros_account_sign_in_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/SignInBench.cpp
  DEPS kestros::account kestros::account_identity_server kestros::plist kestros::root kestros::time)
