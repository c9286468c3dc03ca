#pragma once

// An application's icon in the field: the image, the edit-mode deletion badge, the download pie
// and the preparation for zooming. The image is the contents of exactly one layer at a time: the
// icon's own, the jiggle view's while jiggling, or the proxy view's while prepared for a zoom.
// Main thread only.

#include <functional>
#include <memory>

#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconDownloadProgressView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIJiggleView.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"

namespace whirlex {

inline constexpr const char* kWLXAppDeleteImageName = "app_delete_x";
inline constexpr const char* kWLXHostViewMaskImageName = "host_view_mask";

// The device-management restriction of app removal: the effective value of the
// app-removal-allowed setting (0 unset, 1 explicitly yes, 2 explicitly no).
class WLXAppRemovalRestriction {
public:
    static constexpr int kExplicitlyNo = 2;
    // The managed setting "allowAppRemoval" of "com.quillon.managedconfiguration".
    static int effectiveValue();
    // Tests: a fixed value; nullptr reads the setting again.
    static void setValueProviderForTests(std::function<int()> provider);
};

class WLXUIApplicationIconView : public WLXUIIconView {
public:
    static constexpr double kBadgeSide = 13;
    static constexpr double kBadgeAnimationDuration = 0.3;
    static constexpr double kBadgeHiddenScale = 0.01;

    static std::shared_ptr<WLXUIApplicationIconView> create(kestros::ui::ImagePtr icon, bool isDeletable);

    void setIcon(kestros::ui::ImagePtr icon);
    const kestros::ui::ImagePtr& icon() const { return icon_; }

    void setupJiggling() override;
    void cleanupJiggling() override;
    void pauseJiggling() override;
    void resumeJiggling() override;
    void updateDeletionIcon();
    void shrinkDeleteAppButtonAnimation(std::function<void()> completion);

    void setupProgressView();
    void updateDownloadProgress(double fraction);
    void cleanupDownloadProgressView();

    void applyLayoutAttributes(const WLXHexLayoutAttributes& a) override;

    void prepareForAnimationZoom();
    void cleanupForAnimationZoom();
    void setAlpha(double a) override;

    bool isDeletable() const { return isDeletable_; }
    void setIsDeletable(bool d) { isDeletable_ = d; }
    kestros::ui::Size screenSize() const { return screenSize_; }

    const std::shared_ptr<kestros::ui::ImageView>& deleteAppButton() const { return deleteAppButton_; }
    const std::shared_ptr<WLXUIJiggleView>& jiggleView() const { return jiggleView_; }
    const std::shared_ptr<WLXUIApplicationIconDownloadProgressView>& progressView() const { return progressView_; }
    const std::shared_ptr<kestros::ui::ImageView>& maskImageView() const { return maskImageView_; }
    const kestros::ui::ViewPtr& iconProxyView() const { return iconProxyView_; }

    // The shell's images: from its bundle, else drawn here (the artwork is ours either way).
    static kestros::ui::ImagePtr imageNamed(const std::string& name);

    std::string className() const override { return "WLXUIApplicationIconView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit WLXUIApplicationIconView(const kestros::ui::Rect& frame) : WLXUIIconView(frame) {}
    // The layer that holds the image now.
    void showImageIn(const kestros::ui::LayerPtr& layer);

    kestros::ui::ImagePtr icon_;
    std::shared_ptr<kestros::ui::ImageView> deleteAppButton_;
    std::shared_ptr<WLXUIJiggleView> jiggleView_;
    std::shared_ptr<WLXUIApplicationIconDownloadProgressView> progressView_;
    std::shared_ptr<kestros::ui::ImageView> maskImageView_;
    kestros::ui::ViewPtr iconProxyView_;
    kestros::ui::Size screenSize_;
    bool isDeletable_ = false;
};

}  // namespace whirlex
