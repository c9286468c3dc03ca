# The scriptable voice-assistant server on loopback (tests and the running device).
add_library(kestros_ace_server STATIC ${CMAKE_CURRENT_LIST_DIR}/src/AceServer.cpp
            ${CMAKE_CURRENT_LIST_DIR}/src/LoopbackCertificate.cpp)
add_library(kestros::ace_server ALIAS kestros_ace_server)
target_include_directories(kestros_ace_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(kestros_ace_server PUBLIC kestros::base kestros::plist Threads::Threads
                      PRIVATE kestros::loopback_listener kestros::af kestros::vco OpenSSL::SSL OpenSSL::Crypto)

add_executable(kestros-ace-server ${CMAKE_CURRENT_LIST_DIR}/tools/AceServerTool.cpp)
target_link_libraries(kestros-ace-server PRIVATE kestros::ace_server kestros::af kestros::root nlohmann_json::nlohmann_json)
set_target_properties(kestros-ace-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(KESTROS_BUILD_TESTS)
  kestros_test(kestros_ace_server_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AceServerTests.cpp
    DEPS kestros::ace_server kestros::af kestros::vco kestros::plist kestros::testing OpenSSL::SSL OpenSSL::Crypto)
endif()
