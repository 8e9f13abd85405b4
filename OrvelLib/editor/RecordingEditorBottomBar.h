#pragma once

#include "design/ConfirmationCard.h"
#include "design/OrvelButtonSize.h"
#include "editor/BottomBarModel.h"
#include "editor/EditorScheduler.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QAction;
class QMenu;
class QShortcut;

namespace orvel {

class WidgetMotion;

class OAuthManager;
class OrvelButton;
class TavimoAuthManager;

// The bar's pill colours, light and dark.
struct PillColors {
    static QColor addPillFill();
    static QColor addPillLabel();
    static QColor deletePillFill();
    static QColor deletePillLabel();
};

// A blue segment of a split pill: a symbol and a label in white, with each side's corners
// rounded or square so that neighbouring segments join into one pill. Its fill fades while
// disabled (the symbol and label stay white); lighter while hovered or pressed.
class AccentSegmentButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AccentSegmentButton(QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    void setRoundedSides(bool leading, bool trailing);
    // Labels laid over each other: the segment keeps the widest one's width.
    void setAlternateText(const QString& text) { m_alternate = text; updateGeometry(); }
    void setShowAlternate(bool show);
    // A chevron alone (the caret).
    void setCaret(bool caret);
    // Whether the fill shows the segment as enabled, when that differs from the button's own
    // state; unset, it follows isEnabled().
    void setFillEnabled(std::optional<bool> enabled)
    {
        m_fillEnabled = enabled;
        update();
    }
    bool isShowingAlternate() const { return m_showAlternate; }
    QSize sizeHint() const override;
    // The label's opacity as drawn: 0.85 under the pointer or while pressed, 1 otherwise, eased
    // over 0.1 s (EditorMotions::splitSegment).
    double labelOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void followDim();

    WidgetMotion* m_dim;
    QString m_symbol;
    QString m_alternate;
    bool m_showAlternate = false;
    bool m_roundLeading = true;
    bool m_roundTrailing = true;
    bool m_caret = false;
    bool m_hovered = false;
    std::optional<bool> m_fillEnabled;
};

// The caret beside a copy or apply segment: a menu choosing who can view the link.
class ShareLinkVisibilityCaret : public AccentSegmentButton {
    Q_OBJECT
public:
    explicit ShareLinkVisibilityCaret(QWidget* parent = nullptr);
    void setInputs(const std::optional<MediaShareLink>& shareLink, bool enabled);
    std::function<void(ShareLinkVisibility)> onChangeVisibility;
    // The menu as it would open now (tests, screenshots).
    QMenu* buildMenu();

private:
    std::optional<MediaShareLink> m_shareLink;
};

// Copies the recording's link (opening on its comments tab) and confirms in place for 1.5 s;
// a caret beside it chooses who can view the link.
class ShareLinkSplitButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int confirmationMs = 1500;
    struct Inputs {
        std::optional<QString> hashedId;
        std::optional<QString> accountURL;
        std::optional<MediaShareLink> shareLink;
        bool shareLinkUnavailable = false;
        QString label = QStringLiteral("Share");
        bool showsVisibilityMenu = true;
        bool requiresShareLink = false;
        bool isAuthenticated = true;
    };
    explicit ShareLinkSplitButton(QWidget* parent = nullptr);
    void setInputs(Inputs inputs);
    std::function<void(ShareLinkVisibility)> onChangeVisibility;

    bool canCopy() const;
    bool showCopied() const { return m_showCopied; }
    // The copy segment's action: "Copied!" until 1.5 s after that copy, each copy ending its own.
    void copyLink();
    // The clock of the confirmation's end (the event loop's unless replaced).
    std::shared_ptr<EditorScheduler> scheduler = std::make_shared<QtEditorScheduler>();
    AccentSegmentButton* copySegment() const { return m_copy; }
    ShareLinkVisibilityCaret* caret() const { return m_caret; }

private:
    void refresh();
    Inputs m_inputs;
    bool m_showCopied = false;
    AccentSegmentButton* m_copy;
    ShareLinkVisibilityCaret* m_caret;
};

// The bar along the bottom of the editor: share status, Delete menu, Reset, GIF, and Apply or
// the share button; or, while a GIF portion is selected, its summary with Cancel, Copy GIF and
// Export GIF. Every action ends in one of the closures; destructive ones and applying ask first.
class RecordingEditorBottomBar : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::optional<UploadState> shareState;
        std::optional<QString> hashedId;
        std::optional<QString> accountURL;
        std::optional<MediaShareLink> shareLink;
        bool shareLinkUnavailable = false;
        bool hasEdits = false;
        bool isUpdating = false;
        bool isAuthenticated = false;
        bool willUploadOnApply = false;
        bool hasRemoteMedia = false;
        bool gifSelectionMode = false;
        std::optional<double> gifSelectionSeconds;
        bool canRestore = false; // onRestore is offered
    };
    struct Closures {
        std::function<void(ShareLinkVisibility)> onChangeVisibility;
        std::function<void()> onApplyEdits;
        std::function<void()> onResetEdits;
        std::function<void()> onDiscard;
        std::function<void()> onRerecord;
        std::function<void()> onRestore;
        // Runs as the Delete menu opens, so what it offers (Restore while the unedited file is
        // there) is read from the disk as it is now.
        std::function<void()> onOpenDeleteMenu;
        std::function<void()> onSelectGifPortion;
        std::function<void()> onCancelGifSelection;
        std::function<void(GifExportDelivery, bool)> onExportGifPortion;
    };
    enum class Confirmation { discard, rerecord, apply, restore, gifApplyAndExport };

    // The connect prompt needs the sign-in managers; without them the slot stays empty.
    RecordingEditorBottomBar(TavimoAuthManager* session, OAuthManager* oauth, QWidget* parent = nullptr);
    ~RecordingEditorBottomBar() override;

    void setInputs(Inputs inputs);
    void setClosures(Closures closures) { m_closures = std::move(closures); }
    const Inputs& inputs() const { return m_inputs; }

    // Apply is enabled: not waiting for the share link, or waited long enough.
    bool canApplyEdits() const;
    GifExportDelivery pendingGifDelivery() const { return m_pendingGifDelivery; }
    // The dialog up now, if any.
    std::optional<Confirmation> confirmation() const { return m_confirmation; }
    ConfirmationCard* confirmationBox() const { return m_box; }
    // The dialog's dialog model for a confirmation.
    BottomBarTexts::Dialog dialog(Confirmation c) const;
    // Chooses a dialog button by its index (tests, and the box's own buttons).
    void answer(int buttonIndex);

    // Controls, for tests and screenshots.
    QWidget* statusSlot() const { return m_statusSlot; }
    OrvelButton* deleteButton() const { return m_delete; }
    QMenu* deleteMenu() const { return m_deleteMenu; }
    OrvelButton* resetButton() const { return m_reset; }
    OrvelButton* gifButton() const { return m_gif; }
    AccentSegmentButton* applyButton() const { return m_apply; }
    ShareLinkVisibilityCaret* applyCaret() const { return m_applyCaret; }
    ShareLinkSplitButton* shareButton() const { return m_share; }
    OrvelButton* cancelGifButton() const { return m_cancelGif; }
    OrvelButton* copyGifButton() const { return m_copyGif; }
    AccentSegmentButton* exportGifButton() const { return m_exportGif; }
    QString gifSummaryText() const;

    // The clock Apply's wait for the share link is measured on (tests replace it).
    std::function<double()> clock;
    // Re-checks the wait for the share link (its timer calls it).
    void checkShareLinkWait();
    // Opens a question over the window, hidden (tests) or shown (the app).
    void raiseConfirmation(Confirmation c);
    bool showsDialogs = true;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addStatusSlot();
    void addGifSummary();
    void addDeleteMenu();
    void addEditButtons();
    void addGifSelectionButtons();
    void addKeys();
    void rebuild();
    void pressReturn();
    void pressEscape();
    void pressCopyOrExportGif(GifExportDelivery delivery);

    Inputs m_inputs;
    Closures m_closures;
    TavimoAuthManager* m_session;
    OAuthManager* m_oauth;
    std::optional<Confirmation> m_confirmation;
    GifExportDelivery m_pendingGifDelivery = GifExportDelivery::saveFile;
    ShareLinkWait m_linkWait;
    QTimer m_linkWaitTimer;
    QPointer<ConfirmationCard> m_box;
    int m_boxGeneration = 0;

    QHBoxLayout* m_row = nullptr;
    QWidget* m_statusSlot = nullptr;
    QWidget* m_gifSpace = nullptr;
    QWidget* m_nudge = nullptr;
    QWidget* m_ready = nullptr;
    QWidget* m_gifSummary = nullptr;
    OrvelButton* m_delete = nullptr;
    QMenu* m_deleteMenu = nullptr;
    QAction* m_restoreDivider = nullptr;  // with the item below, in the menu while a restore is possible
    QAction* m_restoreAction = nullptr;
    OrvelButton* m_reset = nullptr;
    OrvelButton* m_gif = nullptr;
    QWidget* m_applyGroup = nullptr;
    QWidget* m_primaryPad = nullptr;  // keeps the buttons before Apply or Share where they were
    AccentSegmentButton* m_apply = nullptr;
    ShareLinkVisibilityCaret* m_applyCaret = nullptr;
    ShareLinkSplitButton* m_share = nullptr;
    OrvelButton* m_cancelGif = nullptr;
    OrvelButton* m_copyGif = nullptr;
    AccentSegmentButton* m_exportGif = nullptr;
};

// The editor window's status read-out: pending edits, an update, the upload's progress, a
// failure, or a link to the recording's manage page once it is ready.
class EditorStatusChip : public QWidget {
    Q_OBJECT
public:
    explicit EditorStatusChip(QWidget* parent = nullptr);
    void setInputs(EditorStatusTexts::Inputs inputs);
    const EditorStatusTexts::Shown& shown() const { return m_shown; }
    // The manage link's action: opens the page when it is the service's own, else logs and refuses.
    bool openManagePage();
    std::function<bool(const QUrl&)> openURL; // QDesktopServices unless replaced

private:
    void rebuild();
    EditorStatusTexts::Inputs m_inputs;
    EditorStatusTexts::Shown m_shown;
};

// A short notice at the top of the editor, mostly "… deleted" with Undo; dismisses itself after
// 6 s counted from the last item with a new id.
class EditorToast : public QWidget {
    Q_OBJECT
public:
    static constexpr int lifetimeMs = 6000;
    struct Item {
        QUuid id;
        QString message;
        bool canUndo = false;
        bool operator==(const Item&) const = default;
    };
    explicit EditorToast(QWidget* parent = nullptr);
    void setItem(const Item& item);
    const Item& item() const { return m_item; }
    std::function<void()> onUndo;
    std::function<void()> onDismiss;
    QAbstractButton* undoButton() const { return m_undo; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Item m_item;
    QTimer m_timer;
    QAbstractButton* m_undo;
    QLabel* m_message;
};

// A grey destructive symbol that turns red on a soft red disc when approached (hover, keyboard
// focus, press); faded and inert while disabled.
class QuietDestructiveButton : public QAbstractButton {
    Q_OBJECT
public:
    QuietDestructiveButton(const QString& symbol, OrvelButtonSize size, QWidget* parent = nullptr);
    bool isActive() const;
    // How far the button is drawn approached (0 grey, 1 red on its disc): a change of isActive
    // eases over the design system's highlight transition.
    double activeAmount() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void followActive();

    QString m_symbol;
    OrvelButtonSize m_size;
    bool m_hovered = false;
    WidgetMotion* m_active;
};

// The timeline's zoom: magnifier buttons stepping between five stops and a logarithmic track.
class TimelineZoomSlider : public QWidget {
    Q_OBJECT
public:
    TimelineZoomSlider(double maxZoom, double trackWidth = 110, double knobSize = 14, QWidget* parent = nullptr);
    // The owner's zoom: read and written through these.
    std::function<double()> zoom;
    std::function<void(double)> setZoom;
    void setMaxZoom(double maxZoom);
    void step(int direction);
    void dragChanged(double x);
    void refresh();
    QAbstractButton* zoomOutButton() const { return m_out; }
    QAbstractButton* zoomInButton() const { return m_in; }
    // The track's area (its drag area), in the slider's coordinates.
    QRect trackRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double m_maxZoom;
    double m_trackWidth;
    double m_knobSize;
    QWidget* m_track;
    QWidget* m_knob;
    QAbstractButton* m_out;
    QAbstractButton* m_in;
};

} // namespace orvel
