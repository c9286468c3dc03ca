/*
 * Serves requests to run scripted tests and to report what the app shows. handle() picks a branch
 * by the message's "request" string: "reports" lists test reports, "labels" describes the page on
 * top with its visible texts, and "run" passes a test name and options to the callback given to
 * start(). For labels, the page is found by following presented and nested pages, its view tree is
 * walked, and the texts are sorted into reading order. Reports and labels have a fallback when
 * their callback is empty, whereas a run without one is not accepted.
 */
#include "PeltoMaps/PerfTests/PeltoScriptedTestService.h"

#include <algorithm>
#include <cmath>

#include "PeltoMaps/PerfTests/PeltoScriptedTests.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/NavigationController.h"

namespace peltomaps {

using namespace kestros::qpc;
using kestros::plist::Value;

namespace {
// A test name longer than this is no test of ours.
constexpr size_t kMaxTestNameLength = 256;
// Bounds of the walk over the view tree: pages nest a few levels, a screen shows a few hundred views.
constexpr int kMaxPageDepth = 16;
constexpr int kMaxViewDepth = 64;
constexpr size_t kMaxViews = 8192;

// The page on top: what is presented over a page, a navigation controller's top page, the
// chrome's navigation controller.
kestros::ui::ViewControllerPtr topPage(kestros::ui::ViewControllerPtr page) {
    // Each step goes one page deeper, for example from the chrome to its navigation controller, to
    // that controller's top page, to an alert presented there. After 16 steps the page reached so
    // far is returned, so pages that refer to each other cannot loop forever.
    for (int i = 0; page && i < kMaxPageDepth; ++i) {
        // Asked first, because a presented page covers whatever the page below it contains.
        kestros::ui::ViewControllerPtr next = page->presentedViewController();
        if (!next)
            if (auto nav = std::dynamic_pointer_cast<kestros::ui::NavigationController>(page)) next = nav->topViewController();
        if (!next)
            if (auto chrome = std::dynamic_pointer_cast<PeltoChromeViewController>(page)) next = chrome->navController();
        if (!next) break;
        page = next;
    }
    return page;
}

// A label's text with its frame in the coordinates used for the screen, so that labels from
// different parents can be compared.
struct PlacedLabel {
    kestros::ui::Rect frame;
    std::string text;
};

void collectLabels(const kestros::ui::ViewPtr& view, const kestros::ui::Rect& screen, int depth, size_t& visited,
                   std::vector<PlacedLabel>& out) {
    // The count is shared by the whole walk, and hidden views use it up too: the 8192nd view is
    // still read, the 8193rd is not. Depth starts at 0, so depth 64 is read and 65 is not.
    if (!view || depth > kMaxViewDepth || ++visited > kMaxViews) return;
    // Hidden and transparent views show nothing, nor does anything inside them.
    if (view->isHidden() || view->alpha() < 0.01) return;
    if (auto label = std::dynamic_pointer_cast<kestros::ui::Label>(view); label && !label->text().empty()) {
        const kestros::ui::Rect onScreen = view->convertRectTo(view->bounds(), nullptr);
        // A label partly on screen counts as visible; one scrolled out entirely or without any
        // area does not.
        if (onScreen.size.width > 0 && onScreen.size.height > 0 && onScreen.intersects(screen))
            out.push_back({onScreen, label->text()});
    }
    // Runs for labels too, so texts nested inside a label are also found.
    for (const auto& sub : view->subviews()) collectLabels(sub, screen, depth + 1, visited, out);
}

}  // namespace

// Returns what it can: everything is empty without a window or root page, and a page whose view is
// not loaded gives its class and title but no labels.
PeltoVisiblePage PeltoVisiblePageOfWindow(const kestros::ui::WindowPtr& window) {
    PeltoVisiblePage visible;
    if (!window) return visible;
    auto page = topPage(window->rootViewController());
    if (!page) return visible;
    visible.page = page->className();
    visible.title = page->title();
    if (!page->isViewLoaded()) return visible;
    // Converted in the same way as the label frames, since the two are tested for overlap.
    const kestros::ui::Rect screen = window->convertRectTo(window->bounds(), nullptr);
    std::vector<PlacedLabel> placed;
    size_t visited = 0;
    collectLabels(page->view(), screen, 0, visited, placed);
    // As the wearer reads them: by line (half a point apart is one line), then from the left.
    std::stable_sort(placed.begin(), placed.end(), [](const PlacedLabel& a, const PlacedLabel& b) {
        // Tops at 10.0 and 10.4 count as one line and are ordered by x; 10.0 and 10.6 are two
        // lines. Labels equal in both keep the order of the walk, thanks to the stable sort.
        if (std::fabs(a.frame.origin.y - b.frame.origin.y) > 0.5) return a.frame.origin.y < b.frame.origin.y;
        return a.frame.origin.x < b.frame.origin.x;
    });
    for (auto& p : placed) visible.labels.push_back(std::move(p.text));
    return visible;
}

std::shared_ptr<PeltoScriptedTestService> PeltoScriptedTestService::start(RunTest runTest, Reports reports,
                                                                          VisiblePage visiblePage) {
    auto s = std::make_shared<PeltoScriptedTestService>();
    s->runTest_ = std::move(runTest);
    s->reports_ = std::move(reports);
    s->visiblePage_ = std::move(visiblePage);
    // The handler holds the object weakly because the object owns service_, and a strong reference
    // would keep both alive for good. The caller must therefore keep the returned pointer; once it
    // is gone, messages are ignored.
    std::weak_ptr<PeltoScriptedTestService> weak = s;
    // The tests run on the main queue, where the service keeps its clients too.
    s->service_ = EntitledService::start(kPeltoScriptedTestServiceName, kPeltoScriptedTestServiceEntitlement,
                                         "scripted-test", [weak](const qpc_object_t& message, const qpc_connection_t& c) {
                                             if (auto self = weak.lock()) self->handle(message, c);
                                         });
    return s;
}

void PeltoScriptedTestService::handle(const qpc_object_t& message, const qpc_connection_t& c) {
    const char* request = qpc_dictionary_get_string(message, "request");
    // A message without a "request" becomes an empty string, which ends in the error branch
    // further down.
    const std::string r = request ? request : "";
    // Can be null, so each branch checks it before sending. The request itself is carried out
    // regardless.
    auto reply = qpc_dictionary_create_reply(message);
    auto answerError = [&](const char* text) {
        if (!reply) return;
        qpc_dictionary_set_string(reply, "error", text);
        qpc_connection_send_message(c, reply);
    };
    if (r == "reports") {
        auto list = qpc_array_create();
        std::vector<std::string> reports;
        // The callback comes first, then the running application's reports, and without an
        // application the marks kept by PeltoScriptedTests.
        if (reports_)
            reports = reports_();
        else if (auto app = kestros::scene::Application::shared())
            reports = app->testReports();
        else
            reports = PeltoScriptedTests::shared()->marks();
        for (const auto& report : reports) qpc_array_append_value(list, qpc_string_create(report.c_str()));
        if (reply) {
            qpc_dictionary_set_value(reply, "reports", list);
            qpc_connection_send_message(c, reply);
        }
        return;
    }
    if (r == "labels") {
        const PeltoVisiblePage visible =
            visiblePage_ ? visiblePage_() : PeltoVisiblePageOfWindow(kestros::ui::Window::keyWindow());
        auto list = qpc_array_create();
        for (const auto& text : visible.labels) qpc_array_append_value(list, qpc_string_create(text.c_str()));
        if (reply) {
            qpc_dictionary_set_string(reply, "page", visible.page.c_str());
            qpc_dictionary_set_string(reply, "title", visible.title.c_str());
            qpc_dictionary_set_value(reply, "labels", list);
            qpc_connection_send_message(c, reply);
        }
        return;
    }
    const char* name = qpc_dictionary_get_string(message, "test");
    // The pointer is tested before the name's length is measured. A name of 256 bytes passes, one
    // of 257 is refused.
    if (r != "run" || !name || !*name || std::string_view(name).size() > kMaxTestNameLength) {
        KESTROS_LOG(kestros::log::kNotice, "Scripted-test service: dropping a request without a known request or a test name");
        answerError("unknown request or no test name");
        return;
    }
    // Without options in the message the test runs with an empty dictionary. Options that are
    // present but do not convert refuse the whole request, so a test is not run with settings
    // other than those asked for.
    Value options = Value::dictionary({});
    if (auto given = qpc_dictionary_get_value_of_type(message, "options", QPC_TYPE_DICTIONARY)) {
        auto converted = toPlist(given);
        if (!converted || !converted->isDictionary()) {
            KESTROS_LOG(kestros::log::kNotice, "Scripted-test service: dropping {}: options that do not convert", name);
            answerError("options do not convert");
            return;
        }
        options = *converted;
    }
    // False both when no callback was given and when the callback declines; the reply does not
    // tell the two apart.
    const bool accepted = runTest_ && runTest_(name, options);
    if (reply) {
        qpc_dictionary_set_bool(reply, "accepted", accepted);
        qpc_connection_send_message(c, reply);
    }
}

}  // namespace peltomaps
