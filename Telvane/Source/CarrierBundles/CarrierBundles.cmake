# The carrier-bundle machinery: vocabulary, files and preferences, matching, bundle files and
# overlays, the manager and its in-process server, the handler, and the update check.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BundleMatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BundleFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleOverlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleDigest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleUpdateHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleRefresh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleMetrics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundleSOSHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MobileHelperStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VVMNotificationStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EmergencyCallContext.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::security kestros::install kestros::net)

find_package(OpenSSL REQUIRED)
kestros_test(Telvane_carrier_bundle_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierBundleFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierBundleTypesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierSettingsLoadedTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/BundleMatchTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/BundleFileTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierBundleManagerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierBundleUpdateTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierBundleHandlerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierBundlePeripheryTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/CarrierBundleDigestTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../../QRM/Modules/PhoneServices/tests/DrumvelPrimaryBundleNameTests.cpp
  DEPS Telvane_lib OpenSSL::SSL OpenSSL::Crypto)

kestros_fuzz(Telvane_carrier_bundle_versions_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/VersionsListFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Telvane_carrier_bundle_versions_fuzz)

kestros_bench(Telvane_carrier_bundles_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/CarrierBundlesBench.cpp DEPS Telvane_lib)

# The unprivileged helper that makes the mobile user's bundle links and copies.
add_executable(TelvaneMobileHelper ${CMAKE_CURRENT_LIST_DIR}/MobileHelper/MobileHelperMain.cpp)
target_link_libraries(TelvaneMobileHelper PRIVATE Telvane_lib kestros::qpc kestros::mach)
set_target_properties(TelvaneMobileHelper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The helper's routines between real processes: the daemon's client and the helper under the launcher.
kestros_test(Telvane_mobile_helper_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MobileHelper/tests/MobileHelperProcessTests.cpp
  DEPS Telvane_lib kestros::launch)
if(TARGET Telvane_mobile_helper_process_tests)
  target_compile_definitions(Telvane_mobile_helper_process_tests PRIVATE
                             TELVANE_MOBILE_HELPER_BINARY="$<TARGET_FILE:TelvaneMobileHelper>")
  add_dependencies(Telvane_mobile_helper_process_tests TelvaneMobileHelper)
endif()
