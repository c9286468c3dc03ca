#pragma once

// Kinds of a carrier-bundle change, as carried by the "default_bundle_setup" event.
enum class BundleChangeType : int {
    kBundleChangeTypeUnknown = -1,
    kBundleChangeTypeNoChange = 0,
    kBundleChangeTypeUpdate = 1,
    kBundleChangeTypeCarrierChange = 2,
    kBundleChangeTypeInitialSetUp = 3,
    kBundleChangeTypeOverrideSwitch = 4,
    kBundleChangeTypeSetupError = 5,
};

const char* getBundleChangeTypeName(BundleChangeType type);
