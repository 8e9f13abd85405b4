#include "menubar/ScreenSourcePickerView.h"

#include "capture/ContentPickerManager.h"
#include "core/SettingsManager.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelDivider.h"
#include "design/OrvelLabel.h"
#include "design/OrvelSectionHeader.h"
#include "design/OrvelTypography.h"
#include "menubar/ScreenSourceTile.h"
#include "menubar/ToggleSwitch.h"
#include "platform/capture/ShareableContent.h"
#include "platform/x11/WindowIcon.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvel {

namespace {
constexpr int columnWidth = 116;
constexpr int columnGap = 12;
constexpr int sheetWidth = 408;

void clear(QGridLayout* grid)
{
    // Later, not now: a tile's own click may be what led here.
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}
} // namespace

ScreenSourcePickerView::ScreenSourcePickerView(bool permissionBroken, std::function<void()> onFixPermission,
                                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), m_dismiss(std::move(dismiss))
{
    setFixedWidth(sheetWidth);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(12);
    if (permissionBroken) {
        auto* fix = new OrvelButton(OrvelButton::Style::pill, QStringLiteral("Fix Screen Recording permission\u2026"), this);
        fix->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), 12);
        fix->setFill(OrvelColors::withOpacity(OrvelColors::textPrimary(), 0.06));
        fix->setLabelFont(OrvelTypography::body());
        fix->setIconSpacing(6);
        fix->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(fix, &QAbstractButton::clicked, this, [fix = std::move(onFixPermission)] {
            if (fix)
                fix();
        });
        v->addWidget(fix);
        return;
    }
    v->addWidget(new OrvelSectionHeader(QStringLiteral("Screens"), this));
    auto* screens = new QWidget(this);
    m_screens = new QGridLayout(screens);
    m_screens->setContentsMargins(0, 0, 0, 0);
    m_screens->setHorizontalSpacing(columnGap);
    m_screens->setVerticalSpacing(12);
    v->addWidget(screens);

    m_windowsHeader = new OrvelSectionHeader(QStringLiteral("Windows"), this);
    v->addWidget(m_windowsHeader);
    m_windowsScroll = new QScrollArea(this);
    m_windowsScroll->setFrameShape(QFrame::NoFrame);
    m_windowsScroll->setWidgetResizable(true);
    m_windowsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_windowsScroll->viewport()->setAutoFillBackground(false);
    auto* windows = new QWidget;
    windows->setAutoFillBackground(false);
    m_windows = new QGridLayout(windows);
    m_windows->setContentsMargins(0, 0, 0, 2);
    m_windows->setHorizontalSpacing(columnGap);
    m_windows->setVerticalSpacing(12);
    m_windows->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_windowsScroll->setWidget(windows);
    v->addWidget(m_windowsScroll);

    v->addWidget(new OrvelDivider(0, this));

    auto* audio = new QWidget(this);
    auto* h = new QHBoxLayout(audio);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new OrvelLabel(QStringLiteral("Record computer audio"), OrvelTypography::body(),
                                [] { return OrvelColors::textPrimary(); }, audio));
    h->addStretch(1);
    auto* sw = new ToggleSwitch(audio);
    sw->setAccessibleName(QStringLiteral("Record computer audio"));
    sw->setChecked(SettingsManager::shared().includeAudio());
    connect(sw, &QAbstractButton::toggled, this, [](bool on) { SettingsManager::shared().setIncludeAudio(on); });
    connect(&SettingsManager::shared(), &SettingsManager::includeAudioChanged, sw,
            [sw] { sw->setChecked(SettingsManager::shared().includeAudio()); });
    h->addWidget(sw);
    v->addWidget(audio);

    auto& picker = ContentPickerManager::shared();
    for (auto signal : {&ContentPickerManager::availableDisplaysChanged, &ContentPickerManager::availableWindowsChanged,
                        &ContentPickerManager::displayThumbnailsChanged, &ContentPickerManager::windowThumbnailsChanged,
                        &ContentPickerManager::selectionChanged})
        connect(&picker, signal, this, &ScreenSourcePickerView::rebuild);
    rebuild();
}

QList<ScreenSourceTile*> ScreenSourcePickerView::tiles() const
{
    return findChildren<ScreenSourceTile*>();
}

void ScreenSourcePickerView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (m_screens)
        ContentPickerManager::shared().refresh(true);
}

QWidget* ScreenSourcePickerView::makeTile(const QString& title, bool selected, const QImage& thumbnail,
                                          const QString& symbol, const QImage& icon, std::function<void()> choose)
{
    auto* tile = new ScreenSourceTile(title, selected, thumbnail, symbol, icon);
    connect(tile, &QAbstractButton::clicked, this, [this, choose = std::move(choose)] {
        choose();
        SettingsManager::shared().setScreenEnabled(true);
        if (m_dismiss)
            m_dismiss();
    });
    return tile;
}

void ScreenSourcePickerView::rebuild()
{
    if (!m_screens)
        return;
    auto& picker = ContentPickerManager::shared();
    const ScreenShareSelection selection = picker.selection();
    using Kind = ScreenShareSelection::Kind;
    clear(m_screens);
    const auto& displays = picker.availableDisplays();
    const auto thumb = [](const std::map<uint32_t, QImage>& map, uint32_t id) {
        auto it = map.find(id);
        return it == map.end() ? QImage() : it->second;
    };
    if (displays.size() < 2) {
        const QImage t = displays.empty() ? QImage() : thumb(picker.displayThumbnails(), displays.front().id);
        m_screens->addWidget(makeTile(QStringLiteral("Entire screen"), selection.kind == Kind::activeDisplay, t,
                                      QStringLiteral("display"), {},
                                      [] { ContentPickerManager::shared().setSelection(ScreenShareSelection::activeDisplay()); }),
                             0, 0, Qt::AlignLeft | Qt::AlignTop);
    } else {
        const uint32_t main = ShareableContent::mainDisplayID();
        int i = 0;
        for (const auto& d : displays) {
            const bool selected = (selection.kind == Kind::display && selection.displayID == d.id)
                || (selection.kind == Kind::activeDisplay && d.id == main);
            const uint32_t id = d.id;
            m_screens->addWidget(makeTile(d.name, selected, thumb(picker.displayThumbnails(), d.id), QStringLiteral("display"), {},
                                          [id] { ContentPickerManager::shared().setSelection(ScreenShareSelection::display(id)); }),
                                 i / 3, i % 3, Qt::AlignLeft | Qt::AlignTop);
            ++i;
        }
    }
    for (int c = 0; c < 3; ++c)
        m_screens->setColumnMinimumWidth(c, columnWidth);

    clear(m_windows);
    const auto& windows = picker.availableWindows();
    m_windowsHeader->setVisible(!windows.empty());
    m_windowsScroll->setVisible(!windows.empty());
    int i = 0;
    for (const auto& w : windows) {
        const bool selected = selection.kind == Kind::window && selection.window == w;
        const QImage icon = w.ownerPID > 0 ? WindowIcon::read(w.id, 64) : QImage();
        m_windows->addWidget(makeTile(w.displayName(), selected, thumb(picker.windowThumbnails(), w.id),
                                      QStringLiteral("macwindow"), icon,
                                      [w] { ContentPickerManager::shared().setSelection(ScreenShareSelection::windowSelection(w)); }),
                             i / 3, i % 3, Qt::AlignLeft | Qt::AlignTop);
        ++i;
    }
    for (int c = 0; c < 3; ++c)
        m_windows->setColumnMinimumWidth(c, columnWidth);
    const int rows = (int(windows.size()) + 2) / 3;
    m_windowsScroll->setFixedHeight(std::min(280, rows * (94 + 12) + 2));
    adjustSize();
    if (auto* top = window(); top && top != this && top->isWindow())
        top->adjustSize();
}

} // namespace orvel
