// The clock-face performance tests: each brings the face to a known state without measuring, then
// reports the start and finish (and sub-tests) around the step that is measured.

#include <chrono>
#include <memory>
#include <utility>

#include "Whirlex/Testing/WLXClockFaceTestKit.h"
#include "Whirlex/Testing/WLXNamedTests.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace whirlex {

using namespace kestros;

double WLXValueOrZeroFromTestOptions(const plist::Value& options, const char* key) {
    // A missing option reads as 0, which the tests take as no pause, no idle time or the shortest
    // scrub.
    return options.getDouble(key).value_or(0);
}

namespace {

using Done = std::function<void()>;
using Kit = std::shared_ptr<WLXClockFaceTestKit>;
constexpr const char* kBlankFaceName = "Blank";
// The face switcher's animation settles before a measured zoom.
constexpr double kFaceSettleDelay = 0.2;
// One scrub step: the single-precision 0.01 s, as the runner's frame interval.
constexpr float kScrubInterval = 0.01f;

void after(double seconds, Done block) {
    // Negative values and NaN both fail the comparison and become 0. Even a zero delay goes
    // through the main queue, so the block never runs inside this call.
    auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    dispatch::Queue::main()->after(delay, std::move(block));
}

// The boolean conversion of an option: booleans, numbers (non-zero) and the strings "YES"/"true".
bool optionIsTrue(const plist::Value& options, const char* key) {
    const plist::Value* v = options.get(key);
    if (!v) return false;
    // The types are tried in the order boolean, number, string, and the first that fits decides,
    // so a number 0 is false without the string being looked at. The string match is exact and
    // also takes "1".
    if (auto b = options.getBool(key)) return *b;
    if (auto d = options.getDouble(key)) return *d != 0;
    if (auto s = options.getString(key)) return *s == "YES" || *s == "true" || *s == "1";
    return false;
}

// Everything one test needs, copied in so that it outlives the caller's references. The callbacks
// share it through a pointer to const, and it lives until the last of them is released.
struct Run {
    std::string name;
    plist::Value options;
    WLXNamedTestEnvironment env;
    Kit kit;

    void report(const char* kind) const {
        // The environment's reporting hooks are optional and so are checked at each use; the
        // launch and zoom hooks are checked once, before a Run is made.
        if (env.report) env.report(std::string(kind) + " " + name);
    }
    void sub(const char* kind, const std::string& subTest) const {
        if (env.reportSubTest) env.reportSubTest(kind, subTest, name);
    }
    void bringUpClock(Done then) const { env.launchClock(std::move(then)); }
    void goToFace(int64_t index, Done then) const {
        // The callback holds its own copy of the kit, so it does not depend on this Run still
        // existing. It is mutable because the continuation is moved out of it, which makes it good
        // for one call.
        auto k = kit;
        k->showFaceSwitcher([k, index, then = std::move(then)]() mutable { k->switchToFaceAtIndex(index, std::move(then)); });
    }
    void afterNextCommit(Done block) const {
        // Without a commit hook the block runs at once, so a caller that splits its measurement
        // here gets a first part that ends immediately.
        if (env.afterNextCommit) env.afterNextCommit(std::move(block));
        else block();
    }
};
using RunPtr = std::shared_ptr<const Run>;

// A face the kit lacks fails the test; the call still takes the name.
bool failed(const RunPtr& r) {
    // The callers look the face up before they bring up the clock, so a missing face is reported
    // without any of the screen changes.
    r->report("failed");
    return true;
}

// Runs iterations + 1 steps, since the count is tested after the scrub: 2 gives three steps, and 0
// still gives one. Each step carries its own date forward, so the face advances by equal amounts
// even when a timer fires late.
void scrubStep(RunPtr r, double date, double interval, unsigned iterations) {
    after(interval, [r, date, interval, iterations] {
        const double next = date + 100 * interval;  // just under a second of face time per step
        r->kit->scrubToDate(next);
        if (iterations != 0) return scrubStep(r, next, interval, iterations - 1);
        // Reported before scrubbing ends, so that leaving time travel is not part of the
        // measurement. The null completion is allowed for endScrubbing().
        r->report("finished");
        r->kit->endScrubbing(true, nullptr);
    });
}

// The zoom out to the icon field and back in, with the pauses of the options.
Done zoomOutInBlock(RunPtr r, int64_t index, Done completion) {
    // The options are read when the block runs, not when it is built. Reaching the face and the
    // pause on it come before "started", so neither is measured.
    return [r, index, completion] {
        const double pauseOnFace = WLXValueOrZeroFromTestOptions(r->options, "pauseOnFaceStart");
        const double pauseOnLeapdeck = WLXValueOrZeroFromTestOptions(r->options, "pauseOnLeapdeck");
        r->goToFace(index, [r, pauseOnFace, pauseOnLeapdeck, completion] {
            after(pauseOnFace, [r, pauseOnLeapdeck, completion] {
                r->report("started");
                r->sub("started", "zoomOutToLeapdeck");
                r->env.zoomOutToIconField([r, pauseOnLeapdeck, completion] {
                    r->sub("finished", "zoomOutToLeapdeck");
                    // This pause falls between the two sub-tests but inside the whole test, so it
                    // lengthens the total and neither zoom.
                    after(pauseOnLeapdeck, [r, completion] {
                        r->sub("started", "zoomInToClockFace");
                        r->env.launchClock([r, completion] {
                            r->sub("finished", "zoomInToClockFace");
                            r->report("finished");
                            // Runs after "finished", which keeps any clean-up, such as giving the
                            // library back, out of the measured time.
                            if (completion) completion();
                        });
                    });
                });
            });
        });
    };
}

// The measured step is split at the first rendering commit: preparing the zoom, then animating it.
void startPrepareThenAnimate(const RunPtr& r) {
    r->report("started");
    r->sub("started", "prepare");
    // The commit hook is set here before the caller starts its zoom, so the commit it waits for
    // can be one the zoom causes. Callers must therefore call this first and zoom afterwards.
    r->afterNextCommit([r] {
        r->sub("finished", "prepare");
        r->sub("started", "animate");
    });
}

// Closes what startPrepareThenAnimate() opened. The "animate" pair only matches up when the commit
// callback has run before the zoom completes.
void finishAnimate(const RunPtr& r, const Done& completion) {
    r->sub("finished", "animate");
    r->report("finished");
    if (completion) completion();
}

// Builds the block without running it; the style is compared and turned into an index only when
// the block runs, so the library in use at that moment counts.
Done zoomOutBlock(RunPtr r, int64_t style, Done completion) {
    return [r, style, completion] {
        KESTROS_LOG(log::kDebug, "_clockZoomOutBlockWithFaceStyle\n");
        // Kept as a separate block because it is reached in two ways: directly when the face is
        // already showing, or after a face switch and a settling delay.
        Done measured = [r, completion] {
            KESTROS_LOG(log::kDebug, "started test\n");
            startPrepareThenAnimate(r);
            r->env.zoomOutToIconField([r, completion] { finishAnimate(r, completion); });
        };
        if (r->kit->currentFaceStyle() == style) {
            KESTROS_LOG(log::kDebug, "matching facestyle\n");
            measured();
            return;
        }
        // The switch and the 0.2 s delay both come before "started", so the switcher's closing
        // animation does not run into the zoom.
        r->goToFace(r->kit->faceIndexForFaceStyle(style), [measured] { after(kFaceSettleDelay, measured); });
    };
}

Done zoomInBlock(RunPtr r, int64_t style, Done completion) {
    return [r, style, completion] {
        Done measured = [r, completion] {
            // A zoom in has to begin at the icon field, so the clock is first zoomed out,
            // unmeasured. The measurement starts in that zoom's completion.
            r->env.zoomOutToIconField([r, completion] {
                // Moving the clock off centre is preparation too, and must come before "started".
                // It needs both the option and the environment's hook.
                if (optionIsTrue(r->options, "offset") && r->env.offsetClock) r->env.offsetClock();
                // Only the exact string "YES" asks for centring, a narrower test than
                // optionIsTrue() makes. A missing option compares unequal and leaves the
                // dictionary empty.
                auto userInfo = r->options.getString("centerThenZoom") == std::optional<std::string>("YES")
                                    ? plist::Value::dictionary({{"centerClockThenZoom", plist::Value(true)}})
                                    : plist::Value::dictionary({});
                startPrepareThenAnimate(r);
                r->env.navigateToClockFace(userInfo, [r, completion] { finishAnimate(r, completion); });
            });
        };
        if (r->kit->currentFaceStyle() == style) {
            measured();
            return;
        }
        r->goToFace(r->kit->faceIndexForFaceStyle(style), [measured] { after(kFaceSettleDelay, measured); });
    };
}

// Blank tests run on the kit's blank face library and give the library back when they end.
Done restoreLibraryIfBlank(const RunPtr& r, bool blank) {
    // A null result means there is nothing to give back; the zoom blocks check for it before
    // calling.
    if (!blank) return nullptr;
    return [kit = r->kit] { kit->restoreLibrary(); };
}

}  // namespace

// Returns true when the test kind is handled here, even if the test fails, and false only for
// kinds this switch does not know. For most kinds the return comes before the end of the test,
// which arrives through the reports.
bool WLXRunClockFaceTest(WLXNamedTest test, const std::string& name, const plist::Value& options,
                         const WLXNamedTestEnvironment& env) {
    // These four are called later without a check, so a test lacking any of them ends here, with
    // its "started" and "failed" reported as a pair.
    if (!env.clockKit || !env.launchClock || !env.zoomOutToIconField || !env.navigateToClockFace) {
        if (env.report) {
            env.report("started " + name);
            env.report("failed " + name);
        }
        return true;
    }
    auto r = std::make_shared<const Run>(Run{name, options, env, env.clockKit});
    const Kit& kit = r->kit;
    const std::string face = WLXNamedTestSubject(name, test);
    const bool blank = face == kBlankFaceName;
    using T = WLXNamedTest;
    switch (test) {
    case T::IdleOnFace: {
        const double idle = WLXValueOrZeroFromTestOptions(options, "idleDuration");
        const int64_t index = kit->faceIndexForFaceName(face);
        if (index < 0) return failed(r);
        r->bringUpClock([r, index, idle] {
            // Getting to the face is left out of the measurement, which covers just the idle time.
            r->goToFace(index, [r, idle] {
                r->report("started");
                after(idle, [r] { r->report("finished"); });
            });
        });
        return true;
    }
    // The three share their set-up and differ in where "started" falls: before scrubbing begins
    // for entering, before it ends for leaving, and before the first step for scrubbing.
    case T::ExitTimeTravel:
    case T::EnterTimeTravel:
    case T::ScrubTimeTravel: {
        const int64_t index = kit->faceIndexForFaceName(face);
        if (index < 0) return failed(r);
        const float duration = float(WLXValueOrZeroFromTestOptions(options, "scrubDuration"));
        r->bringUpClock([r, index, test, duration] {
            r->goToFace(index, [r, test, duration] {
                if (test == T::EnterTimeTravel) r->report("started");
                r->kit->startScrubbing(true, [r, test, duration] {
                    if (test == T::EnterTimeTravel) {
                        r->report("finished");
                        // Entering has been measured by now; this only takes the kit out of time
                        // travel again.
                        r->kit->endScrubbing(true, [] {});
                    } else if (test == T::ExitTimeTravel) {
                        r->report("started");
                        r->kit->endScrubbing(true, [r] { r->report("finished"); });
                    } else {
                        r->report("started");
                        const double now = double(time::clock().wallNanoseconds()) / 1e9;
                        // The division drops any fraction, and scrubStep() adds one step: a
                        // duration of 1 s gives 100 iterations, so 101 steps and about 101 s of
                        // face time. A duration of 0 still makes one step.
                        scrubStep(r, now, double(kScrubInterval), unsigned(duration / kScrubInterval));
                    }
                });
            });
        });
        return true;
    }
    case T::CreateFace: {
        // Runs to its end before the call returns.
        const int64_t style = kit->faceStyleForFaceName(face);
        if (style < 0) return failed(r);
        // This kind needs neither the clock on screen nor a library index, so the reports enclose
        // the creation alone.
        r->report("started");
        kit->createFaceOfStyle(style);
        r->report("finished");
        return true;
    }
    case T::OrbToFaceLibrary: {
        const int64_t index = kit->faceIndexForFaceName(face);
        if (index < 0) return failed(r);
        r->bringUpClock([r, index] {
            r->goToFace(index, [r] {
                r->report("started");
                // The test ends with the switcher open; nothing here closes it.
                r->kit->showFaceSwitcher([r] { r->report("finished"); });
            });
        });
        return true;
    }
    // Works on whichever face is showing, so no face is looked up and this kind cannot fail for a
    // missing one. Dismissing starts as soon as the bring-up completes.
    case T::ToggleClockSwitcher:
        r->bringUpClock([r] {
            r->report("started");
            r->sub("started", "SwitcherBringup");
            r->kit->showFaceSwitcher([r] {
                r->sub("finished", "SwitcherBringup");
                r->sub("started", "SwitcherDismiss");
                r->kit->hideFaceSwitcher([r] {
                    r->sub("finished", "SwitcherDismiss");
                    r->report("finished");
                });
            });
        });
        return true;
    case T::SwitchToFace: {
        const int64_t index = kit->faceIndexForFaceName(face);
        if (index < 0) return failed(r);
        r->bringUpClock([r, index] {
            // Unlike the tests that use goToFace() as set-up, this one measures the trip itself,
            // so "started" comes before the switcher opens.
            r->report("started");
            r->sub("started", "bringUpFaceSwitcher");
            r->kit->showFaceSwitcher([r, index] {
                r->sub("finished", "bringUpFaceSwitcher");
                r->sub("started", "switcherToDestinationFace");
                r->kit->switchToFaceAtIndex(index, [r] {
                    r->sub("finished", "switcherToDestinationFace");
                    r->report("finished");
                });
            });
        });
        return true;
    }
    case T::ZoomOutAndInWithPauses:
    case T::ZoomOutAndIn: {
        // The library must change before the lookup, because the blank face has an index only in
        // the blank library.
        if (blank) kit->useBlankFaceLibrary();
        const int64_t index = kit->faceIndexForFaceName(face);
        if (index < 0) return failed(r);  // the blank library, if taken, stays
        Done completion;
        // Index 0 is picked while the blank library is still in use, and the library is given back
        // only in that switch's completion. Restoring earlier would make 0 mean the first standard
        // face.
        if (blank)
            completion = [kit = r->kit] {
                kit->showFaceSwitcher([kit] { kit->switchToFaceAtIndex(0, [kit] { kit->restoreLibrary(); }); });
            };
        r->bringUpClock(zoomOutInBlock(r, index, completion));
        return true;
    }
    // Starts from the current state, with no launch, face switch or pause beforehand, so the first
    // report comes at once.
    case T::ZoomOutAndInCurrent:
        r->report("started");
        r->sub("started", "zoomOutToLeapdeck");
        env.zoomOutToIconField([r] {
            r->sub("finished", "zoomOutToLeapdeck");
            r->sub("started", "zoomInToClockFace");
            r->env.launchClock([r] {
                r->sub("finished", "zoomInToClockFace");
                r->report("finished");
            });
        });
        return true;
    case T::ZoomOutFromFace: {
        // The style would be found without this, but zoomOutBlock() later needs an index for it,
        // which the standard library cannot give for the blank face.
        if (blank) kit->useBlankFaceLibrary();
        const int64_t style = kit->faceStyleForFaceName(face);
        if (style < 0) return failed(r);
        r->bringUpClock(zoomOutBlock(r, style, restoreLibraryIfBlank(r, blank)));
        return true;
    }
    // The three kinds run the same code. What sets them apart, the offset and the centring, comes
    // from the options and not from the test kind.
    case T::ZoomInToFace:
    case T::OffsetZoomInToFace:
    case T::OffsetThenCenterZoomInToFace: {
        if (blank) kit->useBlankFaceLibrary();
        const int64_t style = kit->faceStyleForFaceName(face);
        if (style < 0) return failed(r);
        Done block = zoomInBlock(r, style, restoreLibraryIfBlank(r, blank));
        // Already on that face: no trip to the clock face before the measured zoom.
        if (kit->currentFaceStyle() == style) block();
        else r->bringUpClock(std::move(block));
        return true;
    }
    case T::CreateComplications:
    case T::CreateComplicationsSynchronously: {
        const bool synchronously = test == T::CreateComplicationsSynchronously;
        // Reported before the face switch, so the whole test includes that trip while each
        // sub-test covers one creation.
        r->report("started");
        const int64_t index = kit->faceIndexForFaceName(face);
        r->goToFace(index, [r, synchronously] {
            for (const auto& [complication, slot] : r->kit->uniqueComplicationsToSlotForCurrentFace()) {
                const std::string description = r->kit->descriptionForComplication(complication);
                r->kit->prepareComplicationTest();
                r->sub("started", description);
                r->kit->createComplication(complication, slot, synchronously);
                r->sub("finished", description);
                // Each complication is removed before the next is created, and after its sub-test
                // has finished, so removal is not counted in it.
                r->kit->cleanupLastComplication();
            }
            r->report("finished");
        });
        return true;
    }
    // Nothing is reported for an unknown kind; the false result leaves the name to the caller.
    default: return false;
    }
}

}  // namespace whirlex
