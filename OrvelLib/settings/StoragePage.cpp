// The Storage page: the recordings folder, the warning threshold, the usage bar and the clean-up
// of local copies already on Tavimo.

#include "core/SettingsManager.h"
#include "design/ConfirmationCard.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelChoiceMenu.h"
#include "design/OrvelColors.h"
#include "design/OrvelMotion.h"
#include "design/OrvelSection.h"
#include "design/OrvelTokens.h"
#include "design/OrvelTypography.h"
#include "library/StorageManager.h"
#include "settings/SettingsPages.h"
#include "settings/SettingsRows.h"
#include "settings/SettingsRules.h"
#include "settings/StorageCleanUp.h"
#include "upload/UploadManager.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvel {

using S = SettingsManager;

namespace {

// Used and reclaimable parts of the recordings' budget: solid, then hatched. Both widths move with
// cardAppear whenever either fraction changes (at once when the desktop asks for less motion).
class StorageBarView : public QWidget {
public:
    StorageBarView()
    {
        setFixedHeight(12);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // About 60 repaints a second, but only during a move: setBar starts the timer and the
        // handler below stops it once both values rest.
        m_tick.setInterval(16);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            // The repaint is requested before the check, so the tick that finds both values at
            // rest still draws the final widths.
            update();
            if (!m_used.isMoving() && !m_reclaimable.isMoving())
                m_tick.stop();
        });
    }
    void setBar(SettingsRules::StorageBar bar, bool warning)
    {
        m_warning = warning;
        // Compares with the target and not with the widths drawn now, so a sync that brings the
        // same figures in the middle of a move does not restart it. The repaint is still needed,
        // as the warning colour can change while the fractions stay.
        if (bar.usedFraction == m_to.usedFraction && bar.reclaimableFraction == m_to.reclaimableFraction) {
            update();
            return;
        }
        m_to = bar;
        // A hidden bar jumps to its new widths: nobody would see the move, and the timer would
        // tick for nothing.
        if (isVisible()) {
            m_used.setTarget(bar.usedFraction);
            m_reclaimable.setTarget(bar.reclaimableFraction);
            m_tick.start();
        } else {
            m_used.reset(bar.usedFraction);
            m_reclaimable.reset(bar.reclaimableFraction);
        }
        update();
    }
    // The fractions the bar is heading for; during a move they differ from shownBar().
    SettingsRules::StorageBar bar() const { return m_to; }
    // The fractions as drawn now.
    SettingsRules::StorageBar shownBar() const { return {m_used.value(), m_reclaimable.value()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        // The fills below are plain rectangles; this clip gives them the round ends of the
        // capsule.
        p.setClipPath(capsule);
        p.fillRect(r, OrvelColors::surfaceInactive());
        const SettingsRules::StorageBar shown = shownBar();
        // The reclaimable part lies inside the used part, so it is taken off the solid width: used
        // 0.6 and reclaimable 0.2 on a bar 300 wide give 120 solid and then 60 hatched. The floor
        // at 0 keeps the width from going negative when the reclaimable fraction is the larger
        // one.
        const double solid = std::max(0.0, shown.usedFraction - shown.reclaimableFraction) * r.width();
        const double striped = std::max(0.0, shown.reclaimableFraction) * r.width();
        p.fillRect(QRectF(r.left(), r.top(), solid, r.height()),
                   m_warning ? OrvelColors::warning() : OrvelColors::tavimoBlue());
        p.save();
        const QRectF hatch(r.left() + solid, r.top(), striped, r.height());
        // Intersecting keeps the capsule clip in force; replacing it would let the stripes run
        // into the rounded corners.
        p.setClipRect(hatch, Qt::IntersectClip);
        DiagonalStripes::paint(p, hatch);
        p.restore();
    }

private:
    // The target of both eased values, kept so that setBar can tell a new figure from a repeated
    // one.
    SettingsRules::StorageBar m_to;
    EasedValue m_used{OrvelAnimations::cardAppear()};
    EasedValue m_reclaimable{OrvelAnimations::cardAppear()};
    QTimer m_tick;
    bool m_warning = false;
};

} // namespace

// Builds the widgets, then ties them to the storage manager and the settings through one sync
// closure that reads all its figures anew. The controls write to the manager or the settings, and
// the change signals connected below bring the result back to the page. The clean-up handler keeps
// the environment by reference, so it must outlive the page.
QWidget* makeStoragePage(const SettingsEnvironment& env)
{
    auto* page = new QWidget;
    auto* column = pageLayout(page);
    StorageManager& storage = StorageManager::shared();

    auto* folderSection = new OrvelSection;
    auto* folderBox = new QWidget;
    auto* folderColumn = new QVBoxLayout(folderBox);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(4);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new SettingsText(QStringLiteral("Save recordings to"), OrvelTypography::callout(),
                                          [] { return OrvelColors::textPrimary(); }));
    folderRow->addStretch(1);
    auto* folderButton = new QToolButton;
    folderButton->setPopupMode(QToolButton::InstantPopup);
    folderButton->setAutoRaise(true);
    folderButton->setFont(OrvelTypography::callout());
    folderButton->setAccessibleName(QStringLiteral("Save recordings to"));
    folderButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The colour is written into the style sheet as text and does not follow the scheme by itself,
    // so the sheet is built again at each scheme change.
    auto styleFolderButton = [folderButton] {
        // The arrow beside the text, not at the style sheet's default bottom corner.
        folderButton->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 2px 14px 2px 4px; }"
                                                   "QToolButton::menu-indicator { subcontrol-origin: padding;"
                                                   " subcontrol-position: center right; }")
                                        .arg(OrvelColors::textSecondary().name()));
    };
    styleFolderButton();
    QObject::connect(&OrvelAppearance::shared(), &OrvelAppearance::schemeChanged, folderButton, styleFolderButton);
    auto* menu = new QMenu(folderButton);
    QAction* useDefault = menu->addAction(QStringLiteral("Videos folder (default)"));
    QAction* change = menu->addAction(QStringLiteral("Change..."));
    folderButton->setMenu(menu);
    folderRow->addWidget(folderButton);
    folderColumn->addLayout(folderRow);
    sectionRow(folderSection, true, folderBox);
    auto* threshold = new SettingsPickerRow(QStringLiteral("Warn when usage exceeds"), SettingsRules::thresholdChoices());
    sectionRow(folderSection, false, threshold);
    column->addWidget(folderSection);

    auto* usageSection = new OrvelSection;
    auto* usageBox = new QWidget;
    auto* usageColumn = new QVBoxLayout(usageBox);
    usageColumn->setContentsMargins(0, 0, 0, 0);
    usageColumn->setSpacing(8);
    auto* bar = new StorageBarView;
    usageColumn->addWidget(bar);
    auto* usageLine = new QHBoxLayout;
    auto* usageText = new SettingsText(QString(), OrvelTypography::caption(), [] { return OrvelColors::textSecondary(); });
    usageText->setObjectName(QStringLiteral("usageText"));
    usageLine->addWidget(usageText);
    usageLine->addStretch(1);
    auto* cleanUp = new LinkButton(QStringLiteral("Clean up"), QStringLiteral("arrow.up"), OrvelTypography::caption());
    usageLine->addWidget(cleanUp);
    usageColumn->addLayout(usageLine);
    sectionRow(usageSection, false, usageBox);
    column->addWidget(usageSection);
    auto* caption = new SettingsText(QStringLiteral("\u201cClean up\u201d deletes local copies of recordings that are already "
                                                    "on Tavimo \u2014 the hatched part of the bar is reclaimable."),
                                     OrvelTypography::caption(), [] { return OrvelColors::textSecondary(); });
    caption->setWrapping(true);
    caption->setContentsMargins(4, 0, 4, 0);
    column->addWidget(caption);

    // Copied into several connections, which is why it captures the widgets as pointers by value.
    // The connections have the page as their context and end with it.
    auto sync = [=, &storage] {
        const S& s = S::shared();
        // Only the last part of a custom path is shown: /home/ada/Clips reads as Clips. The
        // directory in use stands in when the setting holds no value.
        const QString folder = storage.hasCustomRecordingsDirectory()
            ? QFileInfo(s.customRecordingsDirectory().value_or(storage.recordingsDirectory())).fileName()
            : QStringLiteral("Videos folder (default)");
        // Shortened in the middle beyond 150 pixels, so a long folder name keeps its start and end
        // and does not push the row wider.
        folderButton->setText(QFontMetrics(folderButton->font()).elidedText(folder, Qt::ElideMiddle, 150));
        threshold->setSelection(SettingsRules::thresholdSelection(s.storageWarningThresholdGB()));
        const double used = storage.currentUsageGB(), uploaded = storage.uploadedUsageGB();
        bar->setBar(SettingsRules::storageBar(used, uploaded, s.storageWarningThresholdGB()), storage.isApproachingLimit());
        usageText->setText(SettingsRules::storageUsageText(used, uploaded));
        // The button and the caption that explains it come and go together, so the caption never
        // speaks of a button that is not there.
        const bool offered = SettingsRules::isCleanUpOffered(used, uploaded);
        cleanUp->setVisible(offered);
        caption->setVisible(offered);
    };
    QObject::connect(useDefault, &QAction::triggered, page, [&storage] { storage.resetToDefaultDirectory(); });
    QObject::connect(change, &QAction::triggered, page, [=, &storage] {
        if (!env.chooseFolder)
            return;
        // The dialog starts at the folder in use. No path in return leaves everything as it was.
        const auto path = env.chooseFolder(page->window(), storage.recordingsDirectory());
        if (!path)
            return;
        // A folder that is not one or cannot be written is not taken: the button goes on naming
        // the folder in use, which is where the next recording goes.
        storage.setCustomRecordingsDirectory(*path);
        // Runs whether or not the folder was taken, without relying on a change signal.
        sync();
    });
    // The picker deals in text and the setting in a number: parseThreshold converts on the way in,
    // thresholdSelection in sync on the way back.
    QObject::connect(threshold, &SettingsPickerRow::selected, page,
                     [](const QString& value) { S::shared().setStorageWarningThresholdGB(SettingsRules::parseThreshold(value)); });
    QObject::connect(cleanUp, &QAbstractButton::clicked, page, [=, &storage, &env] {
        // Read at the click, so the card's title is made from the figures of that moment and not
        // from those of the last sync.
        const double used = storage.currentUsageGB(), uploaded = storage.uploadedUsageGB();
        // The card can be answered after the page is gone; the guarded pointer is then null and
        // the action does nothing.
        const QPointer<QWidget> alive(page);
        auto cleanUpNow = [alive, &storage, &env] {
            if (!alive)
                return;
            // The folder and the queue are read on confirmation and not when the card opens, so an
            // upload queued in between is taken into account.
            StorageCleanUp::run(storage.recordingsDirectory(), UploadManager::shared().uploadQueue(), env.isEditorOpen);
            // The deletion has made the last measurement stale, so this passes true, unlike the
            // refresh on show, which accepts a recent one.
            storage.refresh(true);
        };
        ConfirmationCard* card = ConfirmationCard::ask(
            page->window(), SettingsRules::cleanUpTitle(used, uploaded),
            QStringLiteral("This deletes local copies of recordings that are already on Tavimo. The videos stay "
                           "available in your Tavimo account."),
            {{QStringLiteral("Cancel"), ConfirmationCard::Role::cancel, {}},
             {QStringLiteral("Delete Local Copies"), ConfirmationCard::Role::destructive, std::move(cleanUpNow)}});
        card->setObjectName(QStringLiteral("cleanUpConfirmation"));
    });
    // The list works because the four signals have one and the same pointer type; a signal with
    // other parameters needs a connect of its own.
    for (auto signal : {&StorageManager::currentUsageGBChanged, &StorageManager::uploadedUsageGBChanged,
                        &StorageManager::isApproachingLimitChanged, &StorageManager::recordingsDirectoryChanged})
        QObject::connect(&storage, signal, page, sync);
    QObject::connect(&S::shared(), &S::storageWarningThresholdGBChanged, page, sync);
    QObject::connect(&S::shared(), &S::customRecordingsDirectoryChanged, page, sync);
    // Fresh figures each time the page is shown (a recent measurement is reused).
    class ShowRefresh : public QObject {
    public:
        using QObject::QObject;
        // Only watches: returning false lets the page handle the event as usual.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Show)
                StorageManager::shared().refresh(false);
            return false;
        }
    };
    page->installEventFilter(new ShowRefresh(page));
    // The first fill, since no signal needs to arrive before the page is shown.
    sync();
    return page;
}

} // namespace orvel
