# The shell layer's application workspace, built into the shell's library.
set(HDRSHL_WORKSPACE_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(Whirlex_lib PRIVATE
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLSettings.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLPresentationContext.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLWorkspaceLog.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLShellServices.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLApplication.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLApplicationSnapshots.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLApplicationDefaultImage.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLIconImageSize.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLSceneSnapshot.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLImageFunctions.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLGraphics.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLGraphicsPool.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLSurfaceFunctions.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLImageMasking.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLSnapshotImageInfo.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLApplicationTerminationAssertionManager.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLApplicationLibraryObserver.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLApplicationsManager.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLTransaction.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLSceneManager.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLWorkspaceTransactions.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLWorkspace.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLWorkspaceRequests.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLWorkspaceProcesses.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLWorkspaceBoot.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLBackgroundMultitaskingManager.cpp
  ${HDRSHL_WORKSPACE_DIR}/HDRSHLUIApplication.cpp
  ${HDRSHL_WORKSPACE_DIR}/WLXApplicationLaunchSuppressionServer.cpp
  ${HDRSHL_WORKSPACE_DIR}/WLXUIActivationAssertionsServer.cpp
  ${HDRSHL_WORKSPACE_DIR}/WLXSceneMonitor.cpp
  ${HDRSHL_WORKSPACE_DIR}/WLXUIWorkspaceHelper.cpp)
# Thumbnails go by way of a JPEG.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HDRSHL_JPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
target_link_libraries(Whirlex_lib PRIVATE PkgConfig::HDRSHL_JPEG)

kestros_test(HandrosSystemShell_workspace_tests
  SOURCES ${HDRSHL_WORKSPACE_DIR}/tests/WorkspaceTestSupport.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/SettingsTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/ApplicationTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/WorkspaceTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/AssertionServiceTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/ImageTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/DefaultImageTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/ImageMaskingTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/GraphicsPoolTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/SurfaceFunctionsTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/WorkspaceHelperTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/ApplicationLibraryTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/BackgroundFetchTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/SceneManagerTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/TransactionsTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/TransactionBaseTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/OpenRequestTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/ProcessExitTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/WorkspaceNotificationsTests.cpp
          ${HDRSHL_WORKSPACE_DIR}/tests/ShellApplicationTests.cpp
  DEPS Whirlex_lib kestros::af)
if(TARGET HandrosSystemShell_workspace_tests)
  target_compile_definitions(HandrosSystemShell_workspace_tests PRIVATE
    KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>")
  add_dependencies(HandrosSystemShell_workspace_tests kestros-fakeapp)
endif()

# The running shell under the launcher, with other programs as its clients.
kestros_test(HandrosSystemShell_workspace_process_tests
  SOURCES ${HDRSHL_WORKSPACE_DIR}/tests/WorkspaceProcessTests.cpp
  DEPS Whirlex_lib)
if(TARGET HandrosSystemShell_workspace_process_tests)
  target_compile_definitions(HandrosSystemShell_workspace_process_tests PRIVATE
    KESTROS_FAKEAPP_PATH="$<TARGET_FILE:kestros-fakeapp>" WHIRLEX_BINARY="$<TARGET_FILE:Whirlex>"
    WHIRLEX_JOB_TEMPLATE="${CMAKE_SOURCE_DIR}/Whirlex/jobs/com.quillon.whirlex.plist")
  add_dependencies(HandrosSystemShell_workspace_process_tests kestros-fakeapp Whirlex)
endif()

kestros_bench(HandrosSystemShell_workspace_bench
  SOURCES ${HDRSHL_WORKSPACE_DIR}/bench/WorkspaceBench.cpp
  DEPS Whirlex_lib)

kestros_fuzz(HandrosSystemShell_info_dictionary_fuzz
  SOURCES ${HDRSHL_WORKSPACE_DIR}/fuzz/InfoDictionaryFuzz.cpp
  DEPS Whirlex_lib
  CORPUS ${HDRSHL_WORKSPACE_DIR}/fuzz/corpus/HandrosSystemShell_info_dictionary_fuzz)

kestros_fuzz(HandrosSystemShell_snapshot_context_fuzz
  SOURCES ${HDRSHL_WORKSPACE_DIR}/fuzz/SnapshotContextFuzz.cpp
  DEPS Whirlex_lib
  CORPUS ${HDRSHL_WORKSPACE_DIR}/fuzz/corpus/HandrosSystemShell_snapshot_context_fuzz)

kestros_fuzz(HandrosSystemShell_image_decode_fuzz
  SOURCES ${HDRSHL_WORKSPACE_DIR}/fuzz/ImageDecodeFuzz.cpp
  DEPS Whirlex_lib
  CORPUS ${HDRSHL_WORKSPACE_DIR}/fuzz/corpus/HandrosSystemShell_image_decode_fuzz)
