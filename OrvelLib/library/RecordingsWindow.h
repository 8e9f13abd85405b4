#pragma once

#include <QDateTime>
#include <QWidget>

#include <vector>

namespace orvel {

class RecordingsListView;
class RecordingsManager;
class StorageUsageLabel;

// The "My Recordings" window. The application shell creates it with no arguments, calls show()
// at every opening and drops it when RecordingsWindowDidClose arrives; it is not deleted by
// closing. It owns its recordings store and sizes itself to the recordings at each show().
class RecordingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int initialWidth = 560;
    static constexpr int initialHeight = 520;
    // The strip that carries the usage label, where the title bar would.
    static constexpr int usageBarHeight = 28;
    // The least height the user may drag the window to, usage strip included.
    static constexpr int minimumContentHeight = 160;

    explicit RecordingsWindow(QWidget* parent = nullptr);
    // A window over a store of the caller's (tests, benchmarks).
    explicit RecordingsWindow(RecordingsManager* store, QWidget* parent = nullptr);
    ~RecordingsWindow() override;

    // Reloads the recordings, starts a storage refresh, sizes the window to the list and brings
    // it to the front.
    void show();

    RecordingsManager& recordingsManager() { return *m_store; }
    RecordingsListView& listView() { return *m_list; }

    // The list's height for recordings of these creation dates (newest first), with room for the
    // connect banner when signed out: only the four newest count, so a long list opens no taller
    // than four days' worth.
    static int listHeight(const std::vector<QDateTime>& dates, bool notSignedIn);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void buildContent();
    void sizeToList();

    RecordingsManager* m_store = nullptr;
    bool m_storeJustLoaded = false;  // made with the window, listed by its construction
    int m_sizedHeight = 0;           // the height the last show() gave the window
    RecordingsListView* m_list = nullptr;
    StorageUsageLabel* m_usage = nullptr;
};

} // namespace orvel
