# The installation service: its client service, the install and uninstall pipelines, the helper
# service and its program, safe harbors, developer disk images and disk usage.
set(_svc ${CMAKE_CURRENT_LIST_DIR})
target_sources(placerd_lib PRIVATE
  ${_svc}/PLNServiceProtocols.cpp ${_svc}/PLNHelperServiceClient.cpp ${_svc}/PLNHelperService.cpp
  ${_svc}/PLNTransactionLog.cpp ${_svc}/PLNInstallable.cpp ${_svc}/PLNInstalledInfo.cpp ${_svc}/PLNInstaller.cpp
  ${_svc}/PLNServices.cpp ${_svc}/PLNDeveloperDiskImageTracker.cpp ${_svc}/PLNClientConnection.cpp ${_svc}/PLNStartup.cpp ${_svc}/PLNArchitecture.cpp
  ${_svc}/PLNDaemonLog.cpp
  ${_svc}/PLNUnprotectedFileWriter.cpp)
target_link_libraries(placerd_lib PUBLIC kestros::qpc kestros::metrics kestros::net kestros::telephony kestros::install)

add_executable(PlaceronHelperService ${CMAKE_CURRENT_LIST_DIR}/../../helper/main.cpp)
target_link_libraries(PlaceronHelperService PRIVATE placerd_lib)
set_target_properties(PlaceronHelperService PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

kestros_test(placerd_installation_service_tests
  SOURCES ${_svc}/tests/ServiceTests.cpp ${_svc}/tests/ServiceAppsTests.cpp
          ${_svc}/tests/InstallableBaseTests.cpp
          ${_svc}/tests/ServiceDeltaTests.cpp
          ${_svc}/tests/UninstallerTests.cpp
          ${_svc}/tests/InstalledInfoTests.cpp
          ${_svc}/tests/DiskImageTrackerTests.cpp
          ${_svc}/tests/SafeHarborTests.cpp
          ${_svc}/tests/SnapshotTests.cpp
          ${_svc}/tests/InstallDriverTests.cpp
          ${_svc}/tests/CarrierAndCapabilitiesTests.cpp
          ${_svc}/tests/RegistrationGatherTests.cpp
          ${_svc}/tests/ClientConnectionTests.cpp
          ${_svc}/tests/StartupTests.cpp
          ${_svc}/tests/HelperServiceClientTests.cpp
  DEPS placerd_lib LibArchive::LibArchive)

kestros_test(placerd_installation_process_tests
  SOURCES ${_svc}/tests/ServiceProcessTests.cpp
  DEPS placerd_lib LibArchive::LibArchive)
if(TARGET placerd_installation_process_tests)
  target_compile_definitions(placerd_installation_process_tests PRIVATE PLACERD_BINARY="$<TARGET_FILE:placerd>"
                                                                        HELPER_BINARY="$<TARGET_FILE:PlaceronHelperService>")
  add_dependencies(placerd_installation_process_tests placerd PlaceronHelperService)
endif()

kestros_fuzz(placerd_client_message_fuzz SOURCES ${_svc}/fuzz/ClientMessageFuzz.cpp DEPS placerd_lib
  CORPUS ${_svc}/fuzz/corpus/placerd_client_message_fuzz)
kestros_fuzz(placerd_disk_image_event_fuzz SOURCES ${_svc}/fuzz/DiskImageEventFuzz.cpp DEPS placerd_lib
  CORPUS ${_svc}/fuzz/corpus/placerd_disk_image_event_fuzz)
kestros_fuzz(placerd_architecture_match_fuzz SOURCES ${_svc}/fuzz/ArchitectureMatchFuzz.cpp DEPS placerd_lib
  CORPUS ${_svc}/fuzz/corpus/placerd_architecture_match_fuzz)
kestros_fuzz(placerd_package_archive_fuzz SOURCES ${_svc}/fuzz/PackageArchiveFuzz.cpp DEPS placerd_lib
  CORPUS ${_svc}/fuzz/corpus/placerd_package_archive_fuzz)

kestros_bench(placerd_install_bench SOURCES ${_svc}/bench/InstallBench.cpp DEPS placerd_lib LibArchive::LibArchive GTest::gtest)
