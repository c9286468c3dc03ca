# The property bus, the log-settings requests and the feature disallow switches.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TVNRestServer/TVNRestServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TVNRestServer/PlistResource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Logging/LogSettingsRequests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Switches/FeatureSwitches.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::fku kestros::qpc kestros::prefs kestros::plist)

kestros_test(Telvane_rest_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TVNRestServer/tests/TVNRestServerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Logging/tests/LogSettingsRequestsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Switches/tests/FeatureSwitchesTests.cpp
  DEPS Telvane_whole)

kestros_bench(Telvane_rest_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/TVNRestServer/bench/TVNRestServerBench.cpp
  DEPS Telvane_lib)
