#pragma once

#include "core/MessageCenter.h"
#include "core/Recording.h"
#include "library/RecordingEditorOpening.h"
#include "library/RecordingRowView.h"
#include "library/RecordingsRemoteServices.h"
#include "library/RemoteRecordingRowView.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QScrollArea;
class QTimer;
class QStackedWidget;
class QToolButton;

namespace orvel {

class RecordingsManager;

// The content of the "My Recordings" window: the recordings in collapsible day sections, newest
// day first, or the empty state. Only the rows in view (and a screenful around them) exist as
// widgets, so a long list builds, and reads thumbnails for, what is shown.
class RecordingsListView : public QWidget {
    Q_OBJECT
public:
    // A recording on this machine, or a hosted media that no local recording claims.
    struct ListItem {
        std::variant<Recording, RemoteRecording> value;
        const Recording* local() const { return std::get_if<Recording>(&value); }
        const RemoteRecording* remote() const { return std::get_if<RemoteRecording>(&value); }
        // The recording's path, or the media's id.
        QString id() const { return local() ? local()->url : remote()->hashedId; }
        QDateTime createdAt() const { return local() ? local()->createdAt : remote()->createdAt; }
    };
    struct DaySection {
        QDateTime day;  // the start of the day, local time
        std::vector<ListItem> items;
    };

    // Heights of the list's parts, which the window's sizing adds up.
    static constexpr int topPadding = 4;
    static constexpr int headerHeight = 30;
    static constexpr int sectionBottomPadding = 12;

    // Opens the editor with a recording's opening values; by default the recording session's
    // editor hand-off.
    using EditorOpener = std::function<void(const RecordingEditorOpening& opening)>;

    explicit RecordingsListView(RecordingsManager& store, QWidget* parent = nullptr);
    ~RecordingsListView() override;

    // The sections of the recordings and then the remote-only media: grouped by local day, days
    // newest first, each day's items newest first (stable, so equal dates keep the store's order
    // and a local recording comes before a hosted media of the same instant).
    static std::vector<DaySection> daySections(const std::vector<Recording>& recordings,
                                               const std::vector<RemoteRecording>& remote = {});
    // "MAR 5" in the current year, "MAR 5, 2024" before it, in the user's locale.
    static QString sectionTitle(const QDateTime& day, const QDateTime& now = QDateTime::currentDateTime());
    // What a collapsed day's header shows after its date (its "dayCount" label): the number of its items.
    static QString collapsedCount(int count);

    void setEditorOpener(EditorOpener opener) { m_openEditor = std::move(opener); }

    // For tests and screenshots.
    bool isCollapsed(const QDateTime& day) const { return m_collapsedDays.contains(day.toMSecsSinceEpoch()); }
    void toggleDay(const QDateTime& day);
    QList<RecordingRowView*> visibleRows() const;
    RecordingRowView* rowFor(const QString& recordingPath) const;
    RemoteRecordingRowView* remoteRowFor(const QString& hashedId) const;
    // The connect banner while signed out, else nothing.
    QWidget* connectBanner() const { return m_banner; }
    QToolButton* headerFor(const QDateTime& day) const;
    // The day header's chevron turn in degrees: 0 collapsed (pointing right), 90 expanded.
    std::optional<double> chevronAngle(const QDateTime& day) const;
    QScrollArea* scrollArea() const { return m_scroll; }
    // The list's content height as laid out now.
    int contentHeight() const { return m_contentHeight; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Line {
        bool header = false;
        int section = 0;
        int item = 0;
        int y = 0;
        int height = 0;
    };

    void reload();
    void layoutLines();
    void updateVisible();
    QToolButton* makeHeader(const DaySection& section);
    // The header's tooltip, chevron and count for the day's state.
    void showDayState(QToolButton* header, bool collapsed, int count);
    RecordingRowView* makeRow(const Recording& recording);
    RemoteRecordingRowView* makeRemoteRow(const RemoteRecording& media);
    void refreshBanner();
public:
    // Loads the opening values on a worker thread, then hands them to the editor opener.
    void openEditor(const Recording& recording);

private:
    void deleteRecording(const Recording& recording);

    RecordingsManager& m_store;
    EditorOpener m_openEditor;
    std::vector<DaySection> m_sections;
    std::vector<Line> m_lines;
    int m_contentHeight = 0;
    QSet<qint64> m_collapsedDays;
    QHash<qint64, QToolButton*> m_headers;
    QHash<QString, RecordingRowView*> m_rows;
    QHash<QString, RemoteRecordingRowView*> m_remoteRows;
    QPointer<RecordingsRemoteServices> m_remote;
    QWidget* m_bannerSlot = nullptr;
    QWidget* m_banner = nullptr;

    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_canvas = nullptr;
    QWidget* m_empty = nullptr;
    MessageObservation m_recordingStopped;
    MessageObservation m_recordingRenamed;
    // When each row read its file: a composite replaced since (an applied edit) is read again at
    // the next reload.
    QHash<QString, QDateTime> m_rowModified;
    // The items the lines hold (ListItem::id), to tell an item that came or went (a new recording,
    // a delete, a day collapsed or expanded) from one scrolled into or out of view: those come in
    // and go out with the scale-and-fade of cardAppear. Nothing moves on the first layout.
    QSet<QString> m_shownItems;
    QSet<QString> m_enteringItems;
    bool m_laidOut = false;
    // A row removed from the list shrinks and fades out where it stood, then goes.
    void leaveAndDelete(QWidget* row);
};

} // namespace orvel
