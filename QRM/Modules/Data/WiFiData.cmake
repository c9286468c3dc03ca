# The Wi-Fi data path: the tunnels of the Wi-Fi data contexts over the kx layer, their tech
# settings and keep-alive.
set(_wifidata ${CMAKE_CURRENT_LIST_DIR})
set(_fonika ${CMAKE_SOURCE_DIR}/kestros/bundle/resources/Fonika.framework)
file(READ ${_fonika}/Support/default_tech.plist _default_tech)
file(READ ${_fonika}/Support/tech_config.plist _tech_config)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/QRM/Modules/Data/TechResources.h
  CONTENT "#pragma once\n// The framework's Support resources, built in for a device without the framework bundle.\n#include <string_view>\nnamespace techresources {\ninline constexpr std::string_view kDefaultTech = R\"plist(@_default_tech@)plist\";\ninline constexpr std::string_view kTechConfig = R\"plist(@_tech_config@)plist\";\n}\n"
  @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_fonika}/Support/default_tech.plist ${_fonika}/Support/tech_config.plist)
target_include_directories(Telvane_lib PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_sources(Telvane_lib PRIVATE
  ${_wifidata}/TechSettings.cpp
  ${_wifidata}/IWLANDataContext.cpp
  ${_wifidata}/WiFiKeepAliveController.cpp
  ${_wifidata}/ConnectionAliveStatus.cpp
  ${_wifidata}/DataRecordReaders.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::kx kestros::net kestros::bundle)

kestros_test(Telvane_wifidata_tests
  SOURCES ${_wifidata}/tests/WiFiDataPathTests.cpp ${_wifidata}/tests/WiFiDataPathFamilyTests.cpp ${_wifidata}/tests/WiFiDataPathHandoverTests.cpp ${_wifidata}/tests/WiFiDataPathSettingsTests.cpp ${_wifidata}/tests/WiFiDataPathMobikeTests.cpp ${_wifidata}/tests/WiFiDataPathAppSwitchesTests.cpp ${_wifidata}/tests/WiFiDataPathDriverEventsTests.cpp
          ${_wifidata}/tests/TechSettingsTests.cpp
          ${_wifidata}/tests/WiFiKeepAliveTests.cpp
          ${_wifidata}/tests/ConnectionAliveStatusTests.cpp
  DEPS Telvane_whole)

kestros_fuzz(Telvane_tech_settings_fuzz
  SOURCES ${_wifidata}/fuzz/TechSettingsFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_wifidata}/fuzz/corpus/Telvane_tech_settings_fuzz)

kestros_bench(Telvane_wifidata_bench SOURCES ${_wifidata}/bench/WiFiDataBench.cpp DEPS Telvane_lib)

kestros_fuzz(Telvane_record_readers_fuzz
  SOURCES ${_wifidata}/fuzz/RecordReadersFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${_wifidata}/fuzz/corpus/Telvane_record_readers_fuzz)
