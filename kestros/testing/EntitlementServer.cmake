find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)

add_library(kestros_entitlement_server STATIC ${CMAKE_CURRENT_LIST_DIR}/src/EntitlementServer.cpp
            ${CMAKE_CURRENT_LIST_DIR}/src/LoopbackCertificate.cpp)
add_library(kestros::entitlement_server ALIAS kestros_entitlement_server)
target_include_directories(kestros_entitlement_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(kestros_entitlement_server PUBLIC kestros::base Threads::Threads
                      PRIVATE kestros::loopback_listener OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB nlohmann_json::nlohmann_json)

add_executable(kestros-entitlement-server ${CMAKE_CURRENT_LIST_DIR}/tools/EntitlementServerTool.cpp)
target_link_libraries(kestros-entitlement-server PRIVATE kestros::entitlement_server kestros::root
                      nlohmann_json::nlohmann_json)
set_target_properties(kestros-entitlement-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
