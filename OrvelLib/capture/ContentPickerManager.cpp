/*
 * Offers the windows and displays that can be captured, holds the current selection, and turns
 * that selection into a capture filter. A refresh updates the displays at once and queries the
 * windows in the pool; its handler then replaces the window list, prunes the selection and the
 * thumbnails against both lists, and may start a new run of thumbnail captures. Resolving a
 * selection makes a fresh query of its own and builds the filter from that one result. In the
 * other direction, a filter can be described again as a display, a scale and a window. The
 * deciding steps are functions of the snapshot passed to them, while the pool handlers apply the
 * results to the shared lists, selection and thumbnail maps.
 */
#include "capture/ContentPickerManager.h"

#include "onboarding/PermissionsManager.h"
#include "core/BundleInfo.h"
#include "platform/Logger.h"
#include "platform/PoolTask.h"
#include "platform/capture/CaptureBackendLoader.h"
#include "platform/x11/WindowActivation.h"

#include <QPointer>

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Built on first use, so it does not depend on the order in which statics of other files are
// initialised.
Logger& pickerLogger()
{
    static Logger logger = makeLogger(QStringLiteral("ContentPicker"));
    return logger;
}

// The pointer goes into the vector passed in: it is valid only while that vector lives unchanged.
// Null when no display has the id.
const ShareableDisplay* displayByID(const std::vector<ShareableDisplay>& displays, uint32_t id)
{
    for (const ShareableDisplay& d : displays) {
        if (d.displayID == id)
            return &d;
    }
    return nullptr;
}

// Compares the bundle identifier, not the process, so a second running instance of this program
// counts as its own too.
bool isOwnApplication(const RunningApplication& app)
{
    return app.bundleIdentifier == BundleInfo::bundleIdentifier();
}

} // namespace

// Created on the first call and never deleted, so its destructor does not run at exit, when other
// statics may already be gone.
ContentPickerManager& ContentPickerManager::shared()
{
    static ContentPickerManager* instance = new ContentPickerManager();
    return *instance;
}

ContentPickerManager::ContentPickerManager(QObject* parent)
    : QObject(parent)
{
}

// Stops the thumbnail chain from going on to its next capture. One already in the pool works on
// its own copy of the filter, and its handler checks the QPointer before it touches a member.
ContentPickerManager::~ContentPickerManager()
{
    if (m_thumbnailTask)
        m_thumbnailTask->cancelled = true;
}

// Does nothing for an equal selection. prune() calls this on each refresh, so without the check
// listeners would be told of a change that did not happen.
void ContentPickerManager::setSelection(const ScreenShareSelection& selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
}

uint32_t ContentPickerManager::activeDisplayID() { return CaptureBackendLoader::shared().mainDisplayID(); }

// Decides what the picker offers: an on-screen, layer 0 window of another application, with a
// title and at least the minimum size (a window of exactly the minimum passes). The owner is
// tested for presence first because the next check dereferences it.
bool ContentPickerManager::isPickableWindow(const ShareableWindow& window)
{
    if (!window.isOnScreen || window.windowLayer != 0 || !window.owningApplication)
        return false;
    if (isOwnApplication(*window.owningApplication))
        return false;
    if (!window.title || window.title->isEmpty())
        return false;
    return window.frame.width() >= minimumWindowWidth && window.frame.height() >= minimumWindowHeight;
}

// A missing title becomes an empty string; without an owner the application name and process keep
// the defaults of ShareableWindowInfo.
ShareableWindowInfo ContentPickerManager::windowInfo(const ShareableWindow& window)
{
    ShareableWindowInfo info;
    info.id = window.windowID;
    info.title = window.title.value_or(QString());
    if (window.owningApplication) {
        info.appName = window.owningApplication->applicationName;
        info.ownerPID = window.owningApplication->processID;
    }
    return info;
}

// Orders by application name, then by title. The order is case-sensitive: "Zebra" (Z is 90) comes
// before "apple" (a is 97). Normalization makes a composed and a decomposed "é" equal, and UCS-4
// keeps characters beyond U+FFFF after all others, which UTF-16 surrogates would not. Windows
// equal in both keys stay in the order they came in, so an unchanged window list gives an equal
// result and no change signal.
void ContentPickerManager::sortWindows(std::vector<ShareableWindowInfo>& windows)
{
    // Plain code-point order after canonical normalization, not a localized collation.
    auto key = [](const QString& s) { return s.normalized(QString::NormalizationForm_C).toUcs4(); };
    std::stable_sort(windows.begin(), windows.end(), [&](const ShareableWindowInfo& a, const ShareableWindowInfo& b) {
        const auto appA = key(a.appName), appB = key(b.appName);
        if (appA != appB)
            return appA < appB;
        return key(a.title) < key(b.title);
    });
}

// Returns the selection untouched while its target is listed, else the active display. Only ids
// are compared, so a window whose title has changed since it was chosen stays selected. An area
// stands or falls with its display; its rectangle is not checked against the display's frame.
ScreenShareSelection ContentPickerManager::validatedSelection(const ScreenShareSelection& selection,
                                                              const std::vector<ShareableWindowInfo>& windows,
                                                              const std::vector<ShareableDisplayInfo>& displays)
{
    auto hasDisplay = [&](uint32_t id) {
        return std::any_of(displays.begin(), displays.end(), [&](const ShareableDisplayInfo& d) { return d.id == id; });
    };
    switch (selection.kind) {
    // Names no particular display, so it holds even with an empty display list.
    case ScreenShareSelection::Kind::activeDisplay:
        return selection;
    case ScreenShareSelection::Kind::display:
        return hasDisplay(selection.displayID) ? selection : ScreenShareSelection::activeDisplay();
    case ScreenShareSelection::Kind::window: {
        const bool listed = std::any_of(windows.begin(), windows.end(),
                                        [&](const ShareableWindowInfo& w) { return w.id == selection.window.id; });
        return listed ? selection : ScreenShareSelection::activeDisplay();
    }
    case ScreenShareSelection::Kind::area:
        return hasDisplay(selection.area.displayID) ? selection : ScreenShareSelection::activeDisplay();
    }
    return ScreenShareSelection::activeDisplay();
}

// Runs in the pool and so touches no member: whatever it finds travels back in the result. The
// error text is filled in only when there is no content.
ContentPickerManager::QueryResult ContentPickerManager::query()
{
    QueryResult result;
    ShareableContent::Error error{};
    result.content = CaptureBackendLoader::shared().shareableContent(true, true, &error);
    if (!result.content)
        result.error = ShareableContent::errorText(error);
    return result;
}

// Two stages: the displays are compared and announced before this returns, the windows only once
// the query is back. Pruning waits for the second stage, so until then the selection may still
// name a display that has left the list. done is called after the result has been applied, also
// when the query failed.
void ContentPickerManager::refresh(bool includeThumbnails, std::function<void()> done)
{
    std::vector<ShareableDisplayInfo> displays;
    for (const ShareableDisplay& d : CaptureBackendLoader::shared().displays())
        displays.push_back({d.displayID, d.name});
    // The comparison takes in the order as well as the entries, so displays that merely swap
    // places count as a change.
    if (displays != m_availableDisplays) {
        m_availableDisplays = std::move(displays);
        Q_EMIT availableDisplaysChanged();
    }

    // The manager may be destroyed while the query runs; the QPointer is null then, where a plain
    // pointer would dangle.
    QPointer<ContentPickerManager> self(this);
    runInPool(&ContentPickerManager::query).then(this, [self, includeThumbnails, done](QueryResult result) {
        if (self)
            self->applyQuery(result, includeThumbnails);
        if (done)
            done();
    });
}

// A failed query leaves the new list empty, so the windows offered are cleared and prune() then
// moves a window selection to the active display. The display list does not come from this result
// and stays as refresh() left it.
void ContentPickerManager::applyQuery(const QueryResult& result, bool includeThumbnails)
{
    std::vector<ShareableWindowInfo> windows;
    if (result.content) {
        // Delivered content proves the screen grant works.
        PermissionsManager& permissions = PermissionsManager::shared();
        permissions.applyScreenPermissionObservation(
            ScreenPermissionHealthCore::evaluate(permissions.screenPermissionHealthState(),
                                                 ScreenPermissionHealthCore::Observation::queryDelivered),
            QStringLiteral("sckQuerySucceeded"));
        for (const ShareableWindow& w : result.content->windows) {
            if (isPickableWindow(w))
                windows.push_back(windowInfo(w));
        }
        sortWindows(windows);
    } else if (result.error) {
        pickerLogger().debug(QStringLiteral("Shareable window refresh failed: %1").arg(*result.error));
    }
    if (windows != m_availableWindows) {
        m_availableWindows = std::move(windows);
        Q_EMIT availableWindowsChanged();
    }
    // Must follow the update of the window list, which it checks against, and come before the
    // thumbnails, so that images of vanished windows are gone before new ones are stored.
    prune();
    if (result.content && includeThumbnails)
        refreshThumbnails(*result.content);
}

// Drops what the current lists no longer back: first the selection, then the images of each map.
// Both lists must be up to date before the call.
void ContentPickerManager::prune()
{
    setSelection(validatedSelection(m_selection, m_availableWindows, m_availableDisplays));

    // Erasing invalidates the iterator, so the loop goes on from the one erase() returns and
    // advances by itself only past entries it keeps. The result tells whether anything was
    // removed, so that each map signals only for a real change.
    auto pruneMap = [](std::map<uint32_t, QImage>& map, auto listed) {
        bool changed = false;
        for (auto it = map.begin(); it != map.end();) {
            if (!listed(it->first)) {
                it = map.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        return changed;
    };
    if (pruneMap(m_windowThumbnails, [this](uint32_t id) {
            return std::any_of(m_availableWindows.begin(), m_availableWindows.end(),
                               [id](const ShareableWindowInfo& w) { return w.id == id; });
        }))
        Q_EMIT windowThumbnailsChanged();
    if (pruneMap(m_displayThumbnails, [this](uint32_t id) {
            return std::any_of(m_availableDisplays.begin(), m_availableDisplays.end(),
                               [id](const ShareableDisplayInfo& d) { return d.id == id; });
        }))
        Q_EMIT displayThumbnailsChanged();
}

// These are passed to makeDisplayFilter() as the applications to leave out of a display capture.
std::vector<RunningApplication> ContentPickerManager::ownApplications(const ShareableContent& content)
{
    std::vector<RunningApplication> own;
    for (const RunningApplication& app : content.applications) {
        if (isOwnApplication(app))
            own.push_back(app);
    }
    return own;
}

// The window belongs to the display that holds its centre, so one lying across two displays takes
// the scale of the one with the larger part of its width when they stand side by side. With its
// centre on no display, the filter keeps its default display and scale.
ContentFilter ContentPickerManager::windowFilter(const ShareableWindow& window, const std::vector<ShareableDisplay>& displays)
{
    ContentFilter filter;
    filter.style = ContentFilter::Style::window;
    filter.windowID = window.windowID;
    filter.contentRect = window.frame;
    const QPoint centre = window.frame.center();
    for (const ShareableDisplay& d : displays) {
        if (d.frame.contains(centre)) {
            filter.displayID = d.displayID;
            filter.pointPixelScale = d.scale;
            break;
        }
    }
    return filter;
}

// Builds a filter for a whole display. firstDisplayIfMissing decides what a missing id means: true
// takes the first display listed, for callers who accept another one; false gives nullopt, for a
// display that was asked for by name. With no displays at all the result is nullopt either way.
std::optional<SelectedScreenContent> ContentPickerManager::makeDisplayFilter(uint32_t displayID, bool firstDisplayIfMissing,
                                                                             const ShareableContent& content,
                                                                             const std::vector<RunningApplication>& excluded)
{
    const ShareableDisplay* display = displayByID(content.displaysList, displayID);
    if (!display && firstDisplayIfMissing && !content.displaysList.empty())
        display = &content.displaysList.front();
    if (!display)
        return std::nullopt;
    ContentFilter filter;
    filter.style = ContentFilter::Style::display;
    // Taken from the display found, not from the parameter: after the fallback above the two
    // differ.
    filter.displayID = display->displayID;
    filter.contentRect = display->frame;
    filter.pointPixelScale = display->scale;
    // Several entries may share a process, so each id is added once; an id of 0 is passed over.
    for (const RunningApplication& app : excluded) {
        if (app.processID != 0
            && std::find(filter.excludedProcessIDs.begin(), filter.excludedProcessIDs.end(), app.processID)
                == filter.excludedProcessIDs.end())
            filter.excludedProcessIDs.push_back(app.processID);
    }
    // This program's overlays (outline, drawing overlay) stay out even when no window of it was
    // listed yet: they appear once the recording runs.
    const int32_t self = int32_t(::getpid());
    if (std::find(filter.excludedProcessIDs.begin(), filter.excludedProcessIDs.end(), self)
        == filter.excludedProcessIDs.end())
        filter.excludedProcessIDs.push_back(self);
    // Windows are left out by number as well as by process. This also covers an excluded
    // application with process id 0, which added nothing to the process list above.
    for (const ShareableWindow& w : content.windows) {
        if (w.owningApplication
            && std::find(excluded.begin(), excluded.end(), *w.owningApplication) != excluded.end())
            filter.excludedWindowIDs.push_back(w.windowID);
    }
    return SelectedScreenContent{filter, std::nullopt};
}

// Works in two steps: the gate judges the query's outcome against the selection, then the filter
// is built from the same content. targetGone still carries a usable filter, for the active
// display; permissionBroken and transientFailure carry none, and the latter has a message. Being a
// function of its arguments, it leaves the manager's selection as it is.
ScreenFilterResolution ContentPickerManager::resolve(const ScreenShareSelection& selection, bool preflight,
                                                     const std::optional<ShareableContent>& content,
                                                     const std::optional<QString>& queryError, uint32_t activeDisplay)
{
    using Kind = ScreenFilterResolution::Kind;
    // Stays empty without preflight, or when there is neither content nor an error; the gate is
    // then asked to decide without an outcome.
    std::optional<ScreenFilterGate::QueryOutcome> outcome;
    if (preflight) {
        if (content) {
            ScreenFilterGate::QueryOutcome o;
            for (const ShareableWindow& w : content->windows)
                o.windowIDs.insert(w.windowID);
            for (const ShareableDisplay& d : content->displaysList)
                o.displayIDs.insert(d.displayID);
            outcome = std::move(o);
        } else if (queryError) {
            outcome = ScreenFilterGate::QueryOutcome{ScreenFilterGate::QueryOutcome::Kind::failed, {}, {}, *queryError};
        }
    }
    const ScreenFilterGate::Decision decision = ScreenFilterGate::decide(preflight, outcome, selection);
    switch (decision.kind) {
    case ScreenFilterGate::DecisionKind::permissionBroken:
        return {Kind::permissionBroken, std::nullopt, {}};
    case ScreenFilterGate::DecisionKind::transientFailure:
        return {Kind::transientFailure, std::nullopt, decision.message};
    case ScreenFilterGate::DecisionKind::buildSelected:
    case ScreenFilterGate::DecisionKind::fallbackToActiveDisplay:
        break;
    }
    // The gate can decide to build without having seen an outcome, so its answer does not prove
    // there is content. The lines below dereference it.
    if (!content)
        return {Kind::transientFailure, std::nullopt, QStringLiteral("no shareable content")};

    const std::vector<RunningApplication> excluded = ownApplications(*content);
    if (decision.kind == ScreenFilterGate::DecisionKind::fallbackToActiveDisplay) {
        // The true lets the first display stand in when the active one is not in this snapshot, so
        // this fails only when no displays are listed.
        auto fallback = makeDisplayFilter(activeDisplay, true, *content, excluded);
        if (!fallback)
            return {Kind::transientFailure, std::nullopt, QStringLiteral("no displays available for fallback")};
        return {Kind::targetGone, fallback, {}};
    }

    switch (selection.kind) {
    case ScreenShareSelection::Kind::display: {
        auto built = makeDisplayFilter(selection.displayID, false, *content, excluded);
        if (!built)
            return {Kind::transientFailure, std::nullopt, QStringLiteral("selected display vanished between gate and build")};
        return {Kind::ok, built, {}};
    }
    case ScreenShareSelection::Kind::window:
        for (const ShareableWindow& w : content->windows) {
            if (w.windowID == selection.window.id)
                return {Kind::ok, SelectedScreenContent{windowFilter(w, content->displaysList), std::nullopt}, {}};
        }
        return {Kind::transientFailure, std::nullopt, QStringLiteral("selected window vanished between gate and build")};
    case ScreenShareSelection::Kind::area: {
        auto built = makeDisplayFilter(selection.area.displayID, false, *content, excluded);
        if (!built)
            return {Kind::transientFailure, std::nullopt, QStringLiteral("area display vanished between gate and build")};
        // The filter itself covers the whole display; the area's rectangle travels beside it for
        // whoever uses the result.
        built->areaRect = selection.area.rect;
        return {Kind::ok, built, {}};
    }
    case ScreenShareSelection::Kind::activeDisplay: {
        auto built = makeDisplayFilter(activeDisplay, true, *content, excluded);
        if (!built)
            return {Kind::transientFailure, std::nullopt, QStringLiteral("no displays available")};
        return {Kind::ok, built, {}};
    }
    }
    return {Kind::transientFailure, std::nullopt, QStringLiteral("no shareable content")};
}

// Queries afresh instead of using the lists of the last refresh, which may be out of date by now.
// The answer comes later, through done. When the target is gone the stored selection is kept; it
// changes only when a refresh prunes it.
void ContentPickerManager::resolveSelection(std::function<void(ScreenFilterResolution)> done)
{
    // X11 lets every client read the screen: the preflight always passes.
    QPointer<ContentPickerManager> self(this);
    runInPool(&ContentPickerManager::query).then(this, [self, done](QueryResult result) {
        if (result.content) {
            // Delivered content proves the screen grant works.
            PermissionsManager& permissions = PermissionsManager::shared();
            permissions.applyScreenPermissionObservation(
                ScreenPermissionHealthCore::evaluate(permissions.screenPermissionHealthState(),
                                                     ScreenPermissionHealthCore::Observation::queryDelivered),
                QStringLiteral("sckQuerySucceeded"));
        }
        // The selection is read after the query, so decision and filter rest on one snapshot.
        const ScreenShareSelection selection = self ? self->m_selection : ScreenShareSelection::activeDisplay();
        ScreenFilterResolution resolution = resolve(selection, true, result.content, result.error, activeDisplayID());
        if (done)
            done(std::move(resolution));
    });
}

// Wider than the picker's list: untitled and small windows are kept, and so are windows without an
// owner, whose owner fields stay empty. The program's own windows are told by process id here, not
// by bundle identifier. The order of the content is kept.
std::vector<OnScreenWindowInfo> ContentPickerManager::onScreenWindowInfos(const ShareableContent& content, int32_t ownPID)
{
    std::vector<OnScreenWindowInfo> out;
    for (const ShareableWindow& w : content.windows) {
        if (!w.isOnScreen || w.windowLayer != 0)
            continue;
        if (w.owningApplication && w.owningApplication->processID == ownPID)
            continue;
        OnScreenWindowInfo info;
        info.bounds = w.frame;
        info.number = w.windowID;
        info.name = w.title;
        info.layer = w.windowLayer;
        info.isFullscreen = w.isFullscreen;
        if (w.owningApplication) {
            // An id of 0 is left out, so that a reader finds either a real process or no value.
            if (w.owningApplication->processID != 0)
                info.ownerPID = w.owningApplication->processID;
            info.ownerBundleID = w.owningApplication->bundleIdentifier;
            info.ownerName = w.owningApplication->applicationName;
        }
        out.push_back(std::move(info));
    }
    return out;
}

// Queries on the calling thread and waits for the answer. An empty list can mean a failed query as
// well as no windows.
std::vector<OnScreenWindowInfo> ContentPickerManager::onScreenWindowInfos()
{
    auto content = CaptureBackendLoader::shared().shareableContent(true, true);
    if (!content)
        return {};
    return onScreenWindowInfos(*content, int32_t(::getpid()));
}

// Gathers the snapshot on the calling thread and leaves the matching to the static overload. If
// the query fails, displays can still be matched from the backend's own list, but no window can.
// The first screen listed counts as the main display, 0 when there is none.
ContentInfo ContentPickerManager::contentInfo(const ContentFilter& filter) const
{
    auto content = CaptureBackendLoader::shared().shareableContent(true, true);
    const std::vector<ShareableDisplay> screens = content ? content->displaysList : CaptureBackendLoader::shared().displays();
    const std::vector<OnScreenWindowInfo> windows =
        content ? onScreenWindowInfos(*content, int32_t(::getpid())) : std::vector<OnScreenWindowInfo>{};
    std::optional<QString> frontmost;
    // Only window filters use this name, so the active window is not asked for otherwise.
    if (filter.style == ContentFilter::Style::window && content)
        frontmost = frontmostApplicationName(*content, WindowActivation::activeWindow());
    return contentInfo(filter, screens, windows, screens.empty() ? 0 : screens.front().displayID, frontmost);
}

// Gives nullopt, not an empty string, when the active window is not listed, has no owner or its
// owner has no name, so that the caller's "no name" stays a single case.
std::optional<QString> ContentPickerManager::frontmostApplicationName(const ShareableContent& content,
                                                                      std::optional<uint32_t> activeWindow)
{
    if (!activeWindow)
        return std::nullopt;
    for (const ShareableWindow& w : content.windows) {
        if (w.windowID != *activeWindow)
            continue;
        if (!w.owningApplication || w.owningApplication->applicationName.isEmpty())
            return std::nullopt;
        return w.owningApplication->applicationName;
    }
    return std::nullopt;
}

// Finds the display first, then describes the content. A display filter is matched by its frame
// and, failing that, by size; a window filter by the centre of its rectangle. Whatever remains
// unmatched falls back to the main display.
ContentInfo ContentPickerManager::contentInfo(const ContentFilter& filter, const std::vector<ShareableDisplay>& screens,
                                              const std::vector<OnScreenWindowInfo>& windows, uint32_t mainDisplayID,
                                              const std::optional<QString>& frontmostName)
{
    const QRect rect = filter.contentRect;
    ContentInfo info;
    info.displayID = mainDisplayID;
    info.scale = 2.0;
    bool detected = false;
    auto take = [&](const ShareableDisplay& d) {
        info.displayID = d.displayID;
        info.displayFrame = d.frame;
        info.scale = d.scale;
        detected = true;
    };

    if (filter.style == ContentFilter::Style::display) {
        for (const ShareableDisplay& d : screens) {
            const QRect b = d.frame;
            // These are whole numbers, so a difference below 1 means equal: the frame must match
            // exactly in position and size.
            if (std::abs(b.x() - rect.x()) < 1 && std::abs(b.y() - rect.y()) < 1
                && std::abs(b.width() - rect.width()) < 1 && std::abs(b.height() - rect.height()) < 1) {
                take(d);
                break;
            }
        }
        // The position did not match, so size decides. A single display of that size is taken.
        // Among several, the first with the filter's scale wins, then the first that is not the
        // main display, then the first of all. Example: two 1920x1080 displays of scale 1 and a
        // filter of scale 2: neither scale fits, so the one that is not main is taken.
        if (!detected) {
            std::vector<const ShareableDisplay*> candidates;
            for (const ShareableDisplay& d : screens) {
                if (std::abs(d.frame.width() - rect.width()) < 1 && std::abs(d.frame.height() - rect.height()) < 1)
                    candidates.push_back(&d);
            }
            if (candidates.size() == 1) {
                take(*candidates.front());
            } else if (candidates.size() > 1) {
                const double pps = double(float(filter.pointPixelScale));
                const ShareableDisplay* winner = nullptr;
                for (const ShareableDisplay* d : candidates) {
                    if (std::abs(d->scale - pps) < 0.01) {
                        winner = d;
                        break;
                    }
                }
                if (!winner) {
                    for (const ShareableDisplay* d : candidates) {
                        if (d->displayID != mainDisplayID) {
                            winner = d;
                            break;
                        }
                    }
                }
                take(winner ? *winner : *candidates.front());
            }
        }
    } else {
        // QRectF gives the centre without rounding and counts the edges as inside. With displays
        // from 0 to 1920 and from 1920 on, a window at x 1820, 200 wide, has its centre at 1920:
        // on both, so the one listed first is taken.
        const QPointF centre = QRectF(rect).center();
        for (const ShareableDisplay& d : screens) {
            if (QRectF(d.frame).contains(centre)) {
                take(d);
                break;
            }
        }
    }
    // Also catches a display that matched but has a null frame. If the main display is not listed
    // either, the frame is left null and the scale keeps the value it had.
    if (!detected || info.displayFrame.isNull()) {
        info.displayID = mainDisplayID;
        const ShareableDisplay* main = displayByID(screens, mainDisplayID);
        info.displayFrame = main ? main->frame : QRect();
        if (main)
            info.scale = main->scale;
    }

    switch (filter.style) {
    case ContentFilter::Style::window: {
        info.type = RecordingContentType::window;
        info.bounds = rect;
        // The filter names its window; match by number first and by bounds only without one.
        const OnScreenWindowInfo* match = nullptr;
        // A number of 0 means the filter names no window, so it is not searched for.
        if (filter.windowID != 0) {
            for (const OnScreenWindowInfo& w : windows) {
                if (w.number && *w.number == filter.windowID) {
                    match = &w;
                    break;
                }
            }
        }
        // Reached without a number and also when the number is not in the list. The bounds may
        // differ by 1 in each value; the first window that fits is taken, the frontmost if the
        // list runs front to back.
        if (!match) {
            for (const OnScreenWindowInfo& w : windows) {
                const QRect b = w.bounds;
                if (std::abs(b.x() - rect.x()) < 2 && std::abs(b.y() - rect.y()) < 2
                    && std::abs(b.width() - rect.width()) < 2 && std::abs(b.height() - rect.height()) < 2) {
                    match = &w;
                    break;
                }
            }
        }
        std::optional<QString> ownerName;
        // Empty strings are treated as unknown: the bundle id stays unset, and an empty owner name
        // must not keep the frontmost name from being used below.
        if (match) {
            info.windowID = match->number;
            info.title = match->name;
            if (match->ownerBundleID && !match->ownerBundleID->isEmpty())
                info.bundleID = match->ownerBundleID;
            if (match->ownerName && !match->ownerName->isEmpty())
                ownerName = match->ownerName;
        }
        // A window not found, or one whose owner is unknown, is named after the application in
        // front: window tracking can then still look for a window of that application.
        info.appName = ownerName ? ownerName : frontmostName;
        break;
    }
    case ContentFilter::Style::display:
        info.type = RecordingContentType::display;
        info.bounds = rect;
        break;
    // Without a usable style the filter's rectangle is not relied on; the bounds are the whole
    // frame of the display found above.
    case ContentFilter::Style::none:
        pickerLogger().error(QStringLiteral("No filter style, treating as display"));
        info.type = RecordingContentType::display;
        info.bounds = info.displayFrame;
        break;
    default:
        pickerLogger().error(QStringLiteral("Unknown filter style, treating as display"));
        info.type = RecordingContentType::display;
        info.bounds = info.displayFrame;
        break;
    }
    return info;
}

// Fits the content into a square of maxSide, keeping its proportions and never enlarging it. With
// maxSide 256, 2048x1024 has scale 0.125 and becomes 256x128, while 100x50 stays as it is. A very
// thin window, 4096x4, would come to a height of 0.25, cut to 0; the lower bound of 1 keeps it a
// valid image size. Empty content gives an invalid size, which captureThumbnail() tests for.
QSize ContentPickerManager::thumbnailSize(QSize content, int maxSide)
{
    const double w = content.width(), h = content.height();
    if (w <= 0 || h <= 0)
        return {};
    const double scale = std::min(double(maxSide) / std::max(w, h), 1.0);
    return QSize(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
}

// Runs in the pool and uses no member. A null image stands for both empty content and a failed
// capture; only the failure is logged.
QImage ContentPickerManager::captureThumbnail(const ContentFilter& filter, int maxSide)
{
    const QSize size = thumbnailSize(filter.contentRect.size(), maxSide);
    if (size.isEmpty())
        return {};
    ShareableContent::Error error{};
    QImage image = CaptureBackendLoader::shared().captureImage(filter, size.width(), size.height(), &error);
    if (image.isNull())
        pickerLogger().debug(QStringLiteral("Thumbnail capture failed: %1").arg(ShareableContent::errorText(error)));
    return image;
}

void ContentPickerManager::setThumbnailTask(std::shared_ptr<ThumbnailTask> task)
{
    if (m_thumbnailTask == task)
        return;
    m_thumbnailTask = std::move(task);
    Q_EMIT thumbnailTaskChanged();
}

// Replaces a run still going on with a new one. The filters are all built here from one snapshot,
// so the run needs the content no longer. Images already stored stay until a new capture replaces
// them or prune() drops them.
void ContentPickerManager::refreshThumbnails(const ShareableContent& content)
{
    if (m_thumbnailTask)
        m_thumbnailTask->cancelled = true;

    auto task = std::make_shared<ThumbnailTask>();
    const std::vector<RunningApplication> own = ownApplications(content);
    for (const ShareableDisplay& d : content.displaysList) {
        // Only listed ids get a thumbnail: prune() goes by the same lists, so an image for any
        // other id would be dropped at the next refresh.
        const bool listed = std::any_of(m_availableDisplays.begin(), m_availableDisplays.end(),
                                        [&](const ShareableDisplayInfo& i) { return i.id == d.displayID; });
        if (listed) {
            if (auto filter = makeDisplayFilter(d.displayID, false, content, own))
                task->displays.emplace_back(d.displayID, filter->filter);
        }
    }
    for (const ShareableWindow& w : content.windows) {
        const bool listed = std::any_of(m_availableWindows.begin(), m_availableWindows.end(),
                                        [&](const ShareableWindowInfo& i) { return i.id == w.windowID; });
        if (listed)
            task->windows.emplace_back(w.windowID, windowFilter(w, content.displaysList));
    }
    // Set before the run starts, because runThumbnail() clears the task only if it is the current
    // one. With nothing to capture, that happens at once.
    setThumbnailTask(task);
    runThumbnail(task, 0);
}

// Captures one image at a time: each handler starts the next index, so a run never has two
// captures in the pool. The index counts through the displays and then the windows: with 2
// displays and 3 windows, index 3 is windows[1], and index 5 ends the run.
void ContentPickerManager::runThumbnail(std::shared_ptr<ThumbnailTask> task, size_t index)
{
    const size_t total = task->displays.size() + task->windows.size();
    if (task->cancelled || index >= total) {
        // A cancelled run may end after its successor was set; it must not clear that one.
        if (m_thumbnailTask == task)
            setThumbnailTask(nullptr);
        return;
    }
    const bool isDisplay = index < task->displays.size();
    const auto& [id, filter] = isDisplay ? task->displays[index] : task->windows[index - task->displays.size()];
    // Copies, so that the pool works on a filter of its own and the handler has its key without
    // referring into the task.
    const uint32_t key = id;
    const ContentFilter f = filter;
    QPointer<ContentPickerManager> self(this);
    runInPool([f] { return captureThumbnail(f); }).then(this, [self, task, index, isDisplay, key](QImage image) {
        if (!self)
            return;
        // A capture in flight when the task was cancelled still stores its image.
        if (!image.isNull()) {
            if (isDisplay) {
                self->m_displayThumbnails[key] = image;
                Q_EMIT self->displayThumbnailsChanged();
            } else {
                self->m_windowThumbnails[key] = image;
                Q_EMIT self->windowThumbnailsChanged();
            }
        }
        // Goes on after a failed capture too, so one window that gives no image does not end the
        // run. Cancellation is noticed at the start of this next call.
        self->runThumbnail(task, index + 1);
    });
}

} // namespace orvel
