#pragma once

#include "capture/ContentInfo.h"
#include "capture/ScreenFilterGate.h"
#include "capture/ScreenShareSelection.h"
#include "platform/capture/ContentFilter.h"
#include "platform/capture/ShareableContent.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

// The model behind the choice of what to record: the user's selection, the displays and windows
// that can be chosen, and their previews. Main thread; the window-server queries and the preview
// captures run on worker threads and are applied back on the main thread.
class ContentPickerManager : public QObject {
    Q_OBJECT
public:
    static constexpr int thumbnailMaxSide = 480;
    static constexpr double minimumWindowWidth = 120;
    static constexpr double minimumWindowHeight = 80;

    static ContentPickerManager& shared();
    explicit ContentPickerManager(QObject* parent = nullptr);
    ~ContentPickerManager() override;

    const ScreenShareSelection& selection() const { return m_selection; }
    void setSelection(const ScreenShareSelection& selection);
    const std::vector<ShareableWindowInfo>& availableWindows() const { return m_availableWindows; }
    const std::vector<ShareableDisplayInfo>& availableDisplays() const { return m_availableDisplays; }
    const std::map<uint32_t, QImage>& windowThumbnails() const { return m_windowThumbnails; }
    const std::map<uint32_t, QImage>& displayThumbnails() const { return m_displayThumbnails; }
    bool isThumbnailTaskRunning() const { return m_thumbnailTask != nullptr; }

    // Re-reads the displays and windows; with includeThumbnails, previews follow one at a time
    // (displays first). done runs on the main thread once the lists are in place.
    void refresh(bool includeThumbnails, std::function<void()> done = {});

    // Turns the current selection into a capture filter, from one window-server snapshot.
    void resolveSelection(std::function<void(ScreenFilterResolution)> done);

    // What a filter captures, read from the current displays and windows.
    ContentInfo contentInfo(const ContentFilter& filter) const;

    // The display that "the active display" means: the primary output, else the first one.
    static uint32_t activeDisplayID();

    // Pure steps, exposed for their callers and for tests.
    static bool isPickableWindow(const ShareableWindow& window);
    static ShareableWindowInfo windowInfo(const ShareableWindow& window);
    static void sortWindows(std::vector<ShareableWindowInfo>& windows);
    static ScreenShareSelection validatedSelection(const ScreenShareSelection& selection,
                                                   const std::vector<ShareableWindowInfo>& windows,
                                                   const std::vector<ShareableDisplayInfo>& displays);
    static std::vector<RunningApplication> ownApplications(const ShareableContent& content);
    static std::optional<SelectedScreenContent> makeDisplayFilter(uint32_t displayID, bool firstDisplayIfMissing,
                                                                  const ShareableContent& content,
                                                                  const std::vector<RunningApplication>& excluded);
    static ContentFilter windowFilter(const ShareableWindow& window, const std::vector<ShareableDisplay>& displays);
    static ScreenFilterResolution resolve(const ScreenShareSelection& selection, bool preflight,
                                          const std::optional<ShareableContent>& content,
                                          const std::optional<QString>& queryError, uint32_t activeDisplay);
    // frontmostName: the application in front, named for a window capture whose window or owner
    // is not found.
    static ContentInfo contentInfo(const ContentFilter& filter, const std::vector<ShareableDisplay>& screens,
                                   const std::vector<OnScreenWindowInfo>& windows, uint32_t mainDisplayID,
                                   const std::optional<QString>& frontmostName = std::nullopt);
    // The name of the application owning the active window, when the content lists that window.
    static std::optional<QString> frontmostApplicationName(const ShareableContent& content,
                                                           std::optional<uint32_t> activeWindow);
    static std::vector<OnScreenWindowInfo> onScreenWindowInfos();
    static std::vector<OnScreenWindowInfo> onScreenWindowInfos(const ShareableContent& content, int32_t ownPID);
    // The preview size: the content scaled to fit maxSide, never enlarged, at least 1 x 1.
    static QSize thumbnailSize(QSize content, int maxSide = thumbnailMaxSide);
    static QImage captureThumbnail(const ContentFilter& filter, int maxSide = thumbnailMaxSide);

Q_SIGNALS:
    void selectionChanged();
    void availableWindowsChanged();
    void availableDisplaysChanged();
    void windowThumbnailsChanged();
    void displayThumbnailsChanged();
    void thumbnailTaskChanged();

private:
    struct ThumbnailTask {
        std::atomic<bool> cancelled{false};
        std::vector<std::pair<uint32_t, ContentFilter>> displays;
        std::vector<std::pair<uint32_t, ContentFilter>> windows;
    };
    struct QueryResult {
        std::optional<ShareableContent> content;
        std::optional<QString> error;
    };
    static QueryResult query();

    void applyQuery(const QueryResult& result, bool includeThumbnails);
    void prune();
    void refreshThumbnails(const ShareableContent& content);
    void runThumbnail(std::shared_ptr<ThumbnailTask> task, size_t index);
    void setThumbnailTask(std::shared_ptr<ThumbnailTask> task);

    ScreenShareSelection m_selection;
    std::vector<ShareableWindowInfo> m_availableWindows;
    std::vector<ShareableDisplayInfo> m_availableDisplays;
    std::map<uint32_t, QImage> m_windowThumbnails;
    std::map<uint32_t, QImage> m_displayThumbnails;
    std::shared_ptr<ThumbnailTask> m_thumbnailTask;
};

} // namespace orvel
