# The shell's notifications: bulletin keys, queue and locks, the stores, the list's root queue
# and date labels, and the run-loop source of the routine ports.
target_sources(Whirlex_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LDUserNotificationSystemStateProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAlertQuickLongLookView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXAlertQuickLongLookViewAnimator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinAlertViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinAsyncBuildItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinCategories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinDefaultFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinDeduplicating.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinDeduplicator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinPresentationLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinSystemStateAdapter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXBulletinUIBuilder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXClockNotificationBackup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXDateLabelStringFormatCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXDateTimeCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXMIGServerRunLoopSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationCenterCellFactoryManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationCenterChevronView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationCenterItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationCenterLightsAndSirensStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationCenterModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationCenterRootQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationCenterUpdateManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationCenterViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationIconGrabber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXNotificationListCell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXTidrelSystemStateProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXTransactionAuditHistory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUnmatchedFakeBulletinStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUnreadNotificationStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WUISBulletinClientFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WUISQuickLongLook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXQuickLongLookViewController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUserNotificationAlertProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WLXUserNotificationRequest.cpp)

# Bulletins come from the bulletin board, the stores are SQLite files; date labels format with ICU.
target_link_libraries(Whirlex_lib PUBLIC kestros::postrel kestros::sqlite)
target_link_libraries(Whirlex_lib PRIVATE PkgConfig::ICU)
# Whether a bulletin may alert depends on the calls under way.
target_link_libraries(Whirlex_lib PUBLIC kestros::dwx)
# A dwelt-on bulletin alert offers its content to the paired phone as a user activity.
target_link_libraries(Whirlex_lib PUBLIC kestros::activity)

kestros_test(Whirlex_notification_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinDeduplicatorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinQueueTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinUIBuilderTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinAlertViewControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/QuickLongLookViewTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinAlertFlowTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinFactoryTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/DateLabelStringFormatCacheTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/LightsAndSirensStoreTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/MIGServerRunLoopSourceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NotificationCenterModelTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NotificationCenterUpdateManagerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NotificationCenterViewControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NotificationIconGrabberTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/QuickLongLookViewControllerTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/NotificationServicesTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/RootQueueAndDateTimeCacheTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/TransactionAuditHistoryTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UnmatchedBulletinStoreTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UnreadNotificationStoreTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/StoreLogTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/UserNotificationDialogTests.cpp
  DEPS Whirlex_lib)

# The retail demo's notification-list service of the running shell, seen from another process.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/NotificationCenterServiceProcessTests.cpp)
  target_link_libraries(Whirlex_process_tests PRIVATE kestros::usernotif)
endif()

kestros_fuzz(Whirlex_store_file_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/StoreFileFuzz.cpp
             CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_store_file_fuzz
             DEPS Whirlex_lib)
kestros_fuzz(Whirlex_demo_list_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/DemoListFuzz.cpp
             CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_demo_list_fuzz
             DEPS Whirlex_lib)
kestros_fuzz(Whirlex_content_plugin_info_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ContentPluginInfoFuzz.cpp
             CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_content_plugin_info_fuzz
             DEPS Whirlex_lib)
foreach(t Whirlex_store_file_fuzz Whirlex_store_file_fuzz_replay Whirlex_demo_list_fuzz Whirlex_demo_list_fuzz_replay
          Whirlex_content_plugin_info_fuzz Whirlex_content_plugin_info_fuzz_replay)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endforeach()

# The running shell's unmatched bulletin store, as another program sees it.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/DeduplicatorProcessTests.cpp
                                               ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinAttachmentProcessTests.cpp
                                               ${CMAKE_CURRENT_LIST_DIR}/tests/BulletinExpiryProcessTests.cpp)
  target_link_libraries(Whirlex_process_tests PRIVATE kestros::sqlite kestros::postrel)
endif()

# The content and cell plug-in tests load a real plug-in library from the device root.
if(TARGET Whirlex_notification_tests AND TARGET Whirlex_marker_plugin)
  target_compile_definitions(Whirlex_notification_tests PRIVATE WHIRLEX_MARKER_PLUGIN="$<TARGET_FILE:Whirlex_marker_plugin>")
  add_dependencies(Whirlex_notification_tests Whirlex_marker_plugin)
endif()

# The running shell's content plug-ins, as a plug-in sees it.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/ContentPluginProcessTests.cpp)
endif()

# Dialogs other programs ask the running shell for, and the requests' fuzz harness.
if(TARGET Whirlex_process_tests)
  target_sources(Whirlex_process_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/UserNotificationDialogProcessTests.cpp)
  target_link_libraries(Whirlex_process_tests PRIVATE kestros::mach kestros::usernotif)
endif()
kestros_fuzz(Whirlex_user_notification_request_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/UserNotificationRequestFuzz.cpp
             CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_user_notification_request_fuzz
             DEPS Whirlex_lib)
foreach(t Whirlex_user_notification_request_fuzz Whirlex_user_notification_request_fuzz_replay)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endforeach()

# Section-icon image bytes from the board and the phone.
kestros_fuzz(Whirlex_section_icon_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/SectionIconFuzz.cpp
             CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/Whirlex_section_icon_fuzz
             DEPS Whirlex_lib)
foreach(t Whirlex_section_icon_fuzz Whirlex_section_icon_fuzz_replay)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endforeach()
