#pragma once

#include "editor/RecordingEditorState.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTemporaryDir;

namespace orvel {

class GifExportCancelFlag;
class RecordingEditorView;

// The editor's GIF export: choosing a portion of at most 10 s, mapping it onto the file that is
// exported, the save dialog with its quality or the clipboard, the export with its progress,
// cancel and result texts (shown by the view's GIF capsule), and the variant that applies the
// pending edits first and exports from the baked file once the apply is done.
class EditorGifExport : public QObject {
    Q_OBJECT
public:
    enum class Delivery { saveFile, copyToClipboard };
    struct Choice {
        QString path;
        int quality = 1;  // standard, high, maximum
        Delivery delivery = Delivery::saveFile;
        std::optional<std::pair<double, double>> range;  // output seconds of the exported file
    };
    static inline const QString trimmedOutText = QStringLiteral("The selected portion isn't part of the trimmed recording");
    static inline const QString copiedText = QStringLiteral("GIF copied to clipboard");
    static constexpr qint64 maxClipboardBytes = 20 * 1024 * 1024;

    // The first selection: from the first clip's start, at most 10 s of the edited recording (of
    // recording time when the clips are reordered), to the last clip's end.
    static std::optional<std::pair<double, double>> initialSelection(const std::vector<EditIntent::Clip>& clips,
                                                                     double duration);

    EditorGifExport(RecordingEditorState* state, RecordingEditorView* view, std::function<QString()> title,
                    QObject* parent = nullptr);
    ~EditorGifExport() override;

    // Asks where to save and at which quality; none when cancelled. Replaceable for tests.
    std::function<std::optional<std::pair<QString, int>>(const QString& suggestedName, int quality)> askSaveLocation;

    void selectGifPortion();
    void cancelGifSelection();
    void exportGifPortion(Delivery delivery, bool applyFirst);
    void cancelGifExport();
    // The recording's upload task changed: a bake-only task carrying the edit marks the waiting
    // export's apply as seen (a local bake ends by leaving the queue, not by a state of its own).
    void noteBakeTask(const std::optional<UploadTask>& task);
    bool isExporting() const { return m_flag != nullptr; }
    const std::optional<Choice>& pendingExport() const { return m_pending; }
    static int lastQuality();

private:
    std::optional<Choice> makeChoice(Delivery delivery);
    void startExport(Choice choice);
    void copyToClipboard(const QString& path);
    void onPhaseChanged(RecordingEditorState::ApplyingPhase phase);

    RecordingEditorState* m_state;
    RecordingEditorView* m_view;
    std::function<QString()> m_title;
    std::shared_ptr<GifExportCancelFlag> m_flag;
    std::optional<Choice> m_pending;
    std::unique_ptr<QTemporaryDir> m_clipboardDir;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvel
