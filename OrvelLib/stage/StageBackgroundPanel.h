#pragma once

#include "core/StageBackground.h"

#include <QHash>
#include <QSet>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;

class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvel {

class OrvelColorPanel;

class ArrowScrollRow;
class StageBackgroundSwatchFill;
class StageDropZone;

// One line of text that, when it does not fit its width, first draws smaller, down to a fraction
// of its font's size, and only then is cut with "…" at the end.
class ShrinkingLabel : public QWidget {
public:
    ShrinkingLabel(const QString& text, const QFont& font, double minimumScale, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    // What the current width shows: the font's scale and the text, cut or whole.
    double shownScale() const;
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Fit {
        QFont font;
        double scale;
        QString text;
    };
    Fit fitted() const;
    QString m_text;
    double m_minimumScale;
};

// The circular colour well of a colour chip. Every well shares the program's one colour panel; the
// well that opened it last receives its colour until another control opens it or it closes.
class EditorColorWell : public QWidget {
    Q_OBJECT
public:
    EditorColorWell(QString hex, std::function<void(QString)> write, QWidget* parent = nullptr);

    void setHex(const QString& hex);
    QString hex() const { return m_hex; }
    QUuid wellID() const { return m_wellID; }
    bool isActive() const;
    void openColorPanel();

    // "#rrggbb" of a colour in sRGB (lower case), black when it has none.
    static QString sRGBColorValue(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void colorPanelColorDidChange(const QColor& colour);

    QString m_hex;
    std::function<void(QString)> m_write;
    QUuid m_wellID = QUuid::createUuid();
};

// The editor's panel for the stage background: a gradient tab (linear or mesh from chosen
// colours, a live preview, presets) and an image tab (imports, drops, built-in images, uploads).
// It holds the edited background and reports every choice at once through backgroundEdited;
// there is no confirm step. View state (tab, kind, last colours, last image) lives as long as
// the panel and is seeded from the background it opens on. Main thread.
class StageBackgroundPanel : public QWidget {
    Q_OBJECT
public:
    enum class Tab { gradient, image };
    enum class GradientKind { linear, mesh };
    struct LinearPreset {
        QString id;
        QString from;
        QString to;
    };
    static const std::vector<LinearPreset>& linearPresets();
    static std::vector<std::pair<QString, StageBackground>> meshPresets();
    // A preset's id in words a screen reader can say ("blueBlack" reads "Blue black").
    static QString presetName(const QString& id);

    // `mediaOrigin` is where the built-in images are downloaded from (the hosting service's media
    // host, "https://" + host).
    StageBackgroundPanel(StageBackground background, std::function<void()> onBack, QString mediaOrigin,
                         QWidget* parent = nullptr);
    ~StageBackgroundPanel() override;

    const StageBackground& background() const { return m_background; }
    // The editor's background changed elsewhere: shown, view state kept.
    void setBackground(const StageBackground& background);

    Tab tab() const { return m_tab; }
    GradientKind gradientKind() const { return m_kind; }
    QString lastLinearFrom() const { return m_lastLinearFrom; }
    QString lastLinearTo() const { return m_lastLinearTo; }
    QString lastMeshHex() const { return m_lastMeshHex; }
    std::optional<QString> lastImageFilename() const { return m_lastImageFilename; }
    StageImageMode lastImageMode() const { return m_lastImageMode; }
    std::optional<QString> imageImportError() const { return m_imageImportError; }
    QStringList uploadedFilenames() const { return m_uploadedFilenames; }
    // A drag with a file is over the drop zone.
    bool isDropTargeted() const { return m_isDropTargeted; }
    const std::vector<QUrl>& builtInURLs() const { return m_builtInURLs; }

    // User actions (the controls call these; tests and the editor may too).
    void selectTab(Tab tab);
    void selectGradientKind(GradientKind kind);
    void applyLinear(const QString& from, const QString& to);
    void applyMesh(const QString& hex);
    void importImageFile(const QString& path);
    void selectBuiltIn(const QUrl& url);
    void selectUpload(const QString& filename);
    void removeUpload(const QString& filename);
    void setImageMode(StageImageMode mode);
    void reloadUploads();
    bool acceptDrop(const QList<QUrl>& urls);
    void chooseImageFile();

    // Where every choice is written besides backgroundEdited: the editor's background. A built-in
    // image chosen before the panel closed still arrives there once its download ends.
    std::function<void(const StageBackground&)> binding;

Q_SIGNALS:
    void backgroundEdited(const orvel::StageBackground& background);

protected:
    void changeEvent(QEvent* event) override;

private:
    void write(const StageBackground& background);
    void rebuild();
    QWidget* buildHeader();
    QWidget* buildTabPicker();
    QWidget* buildGradientTab();
    QWidget* buildImageTab();
    QWidget* buildPreview();
    QWidget* colorChip(std::function<QString()> read, std::function<void(QString)> write);
    void loadBuiltInThumbnails();
    void refreshSelections();

    StageBackground m_background;
    std::function<void()> m_onBack;
    Tab m_tab = Tab::gradient;
    GradientKind m_kind = GradientKind::mesh;
    QString m_lastLinearFrom = QStringLiteral("#F2F085");
    QString m_lastLinearTo = QStringLiteral("#8BB5FF");
    QString m_lastMeshHex;
    std::optional<QString> m_lastImageFilename;
    StageImageMode m_lastImageMode = StageImageMode::fill;
    std::optional<QString> m_imageImportError;
    bool m_isDropTargeted = false;
    std::vector<QUrl> m_builtInURLs;
    QHash<QString, QImage> m_tavimoThumbnails;  // by URL
    QStringList m_uploadedFilenames;
    QHash<QString, QImage> m_uploadedThumbnails;
    std::optional<QString> m_hoveredUploadedFilename;
    bool m_loadingBuiltIns = false;
    quint64 m_builtInLoadRun = 0;  // moves on when the built-in row's loading is cancelled

    QVBoxLayout* m_layout = nullptr;
    QPointer<QButtonGroup> m_tabGroup;
    QWidget* m_body = nullptr;
    std::vector<QPointer<StageBackgroundSwatchFill>> m_previews;
    std::vector<std::function<void()>> m_selectionUpdaters;

    friend class StageBackgroundPanelTest;
};

} // namespace orvel
