# Carrier and locale helpers: the carrier-bundle file helpers and tables, the ICCID cache, the
# country-code cache, the keychain caches and the device language.
target_sources(Telvane_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/CarrierBundleHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/CarrierBundleHandlerMatching.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/CarrierBundleCacheUtil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/BundleTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/CarrierSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utilities/IsoMccCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Preferences/KeychainCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Preferences/TelvanePreferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Localization/PrimaryLanguage.cpp)
target_link_libraries(Telvane_lib PUBLIC kestros::keychain kestros::plist kestros::root kestros::fku kestros::prefs)

kestros_test(Telvane_carrier_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../Helper/Shared/Client/tests/FakeHelper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/tests/CarrierBundleCacheUtilTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/tests/BundleTablesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/tests/CarrierSettingsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Utilities/tests/IsoMccCacheTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Preferences/tests/KeychainCacheTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Preferences/tests/TelvanePreferencesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Localization/tests/PrimaryLanguageTests.cpp
  DEPS Telvane_lib)

kestros_fuzz(Telvane_carrier_bundle_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/fuzz/CarrierBundleFuzz.cpp
  DEPS Telvane_lib
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/CarrierBundles/fuzz/corpus/Telvane_carrier_bundle_fuzz)
