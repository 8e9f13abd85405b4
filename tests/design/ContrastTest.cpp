// Text and control edges read against what they sit on, in both schemes: the pixels the widgets
// actually paint are sampled and compared by the WCAG relative-luminance ratio (text 4.5:1,
// control edges and progress tracks 3:1).

#include "ContrastMeasure.h"
#include "FakeMotionClock.h"
#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "design/ConfirmationCard.h"
#include "design/DisabledFade.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColors.h"
#include "design/OrvelLabel.h"
#include "design/OrvelMotion.h"
#include "design/OrvelSection.h"
#include "design/OrvelStatusChip.h"
#include "design/OrvelSwitch.h"
#include "camera/AnchorGridView.h"
#include "edit/LayoutOptionButton.h"
#include "edit/LayoutSegmentsModel.h"
#include "edit/LayoutTrackView.h"
#include "editor/ApplyEditsOverlay.h"
#include "editor/CopyLinkButton.h"
#include "editor/EditorSwitch.h"
#include "editor/GifExportChrome.h"
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomLevelField.h"
#include "menubar/MenuBarPanel.h"
#include "shell/DiagnosticsExportCommand.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsWindow.h"
#include "teleprompter/SpeechScrollView.h"
#include "teleprompter/TeleprompterControlBar.h"
#include "teleprompter/TeleprompterSpeechEngine.h"
#include "editor/RecordingEditorBottomBar.h"
#include "editor/RecordingTimelineView.h"
#include "editor/ZoomKeyframeTrackView.h"
#include "design/OrvelTypography.h"
#include "design/OrvelTokens.h"
#include "design/OrvelWindowBackground.h"
#include "design/SymbolView.h"
#include "menubar/MenuBarContentView.h"
#include "menubar/RecordButton.h"
#include "menubar/ScreenSourcePickerView.h"
#include "menubar/ToggleSwitch.h"
#include "menubar/UploadProgressModel.h"
#include "menubar/UploadProgressView.h"
#include "overlays/AreaSelectionControlBar.h"
#include "overlays/DrawingHintPanel.h"
#include "shell/FontRegistrar.h"
#include "overlays/RecordingHUDView.h"
#include "shell/StatusIconPainter.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QProgressBar>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QTreeView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

using namespace orvel;

namespace {

using test::channel;
using test::commonest;
using test::luminance;
using test::ratio;
using test::strongest;

bool groundMatches(QRgb ground, OrvelScheme scheme)
{
    return scheme == OrvelScheme::dark ? luminance(ground) < 0.05 : luminance(ground) > 0.8;
}

QImage shoot(QWidget* w)
{
    w->ensurePolished();
    w->adjustSize();
    if (w->layout())
        w->layout()->activate();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRect inside(QWidget* child, QWidget* top)
{
    return QRect(child->mapTo(top, QPoint(0, 0)), child->size());
}

class Contrast : public ::testing::TestWithParam<OrvelScheme> {
protected:
    void SetUp() override { OrvelAppearance::shared().setOverride(GetParam()); }
    void TearDown() override { OrvelAppearance::shared().setOverride(std::nullopt); }

    // A window-background frame, as the panel and library lay their content on.
    static std::unique_ptr<QWidget> frame(int width)
    {
        auto w = std::make_unique<QWidget>();
        w->setFixedWidth(width);
        OrvelWindowBackground::apply(w.get());
        auto* l = new QVBoxLayout(w.get());
        l->setContentsMargins(20, 12, 20, 12);
        return w;
    }
};

TEST_P(Contrast, StatusChipLabelReadsOnTheWindow)
{
    auto w = frame(200);
    auto* chip = new OrvelStatusChip(QStringLiteral("Uploaded"), OrvelStatusChip::Tone::success, false,
                                     OrvelTypography::captionSmall(), std::nullopt, w.get());
    w->layout()->addWidget(chip);
    const QImage img = shoot(w.get());
    const QRgb bg = img.pixel(2, 2);
    const QLabel* label = chip->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_GE(strongest(img, inside(const_cast<QLabel*>(label), w.get()), bg), 4.5);
}

TEST_P(Contrast, UploadCardTextAndTrack)
{
    UploadProgressModel model;
    UploadProgressModel::State s;
    s.hasActiveUploads = true;
    s.currentUpload = UploadProgressModel::Task{QStringLiteral("t"), QStringLiteral("Dec 14, 2026 at 5:06 PM"),
                                                UploadProgressModel::Phase::uploading, 0.5, false, std::nullopt};
    model.setState(s);
    auto w = frame(MenuBarContentView::panelWidth);
    auto* view = new UploadProgressView(&model, w.get());
    w->layout()->addWidget(view);
    const QImage img = shoot(w.get());

    // The bar: the 4 px track half filled; the fill against the track's far end.
    QWidget* track = nullptr;
    for (auto* c : view->findChildren<QWidget*>())
        if (c->height() == 4 && c->width() > 100)
            track = c;
    ASSERT_NE(track, nullptr);
    const QRect t = inside(track, w.get());
    const QRgb card = img.pixel(t.center().x(), t.top() - 2);
    const QRgb unfilled = img.pixel(t.right() - 20, t.center().y());
    EXPECT_GE(strongest(img, QRect(t.left() + 10, t.top() + 1, 20, t.height() - 2), unfilled), 3.0);

    // Every text of the card against the card.
    for (auto* label : view->findChildren<QWidget*>()) {
        if (!label->isVisibleTo(view) || !dynamic_cast<OrvelLabel*>(label))
            continue;
        const QRect r = inside(label, w.get());
        EXPECT_GE(strongest(img, r, card), 4.5) << label->property("text").toString().toStdString();
    }
}

TEST_P(Contrast, AreaRowEdgeStandsOutFromTheSheet)
{
    auto w = frame(420);
    auto* picker = new ScreenSourcePickerView(false, {}, {}, w.get());
    w->layout()->addWidget(picker);
    const QImage img = shoot(w.get());
    QAbstractButton* row = nullptr;
    for (auto* b : picker->findChildren<QAbstractButton*>())
        if (b->text().startsWith(QStringLiteral("Select area")))
            row = b;
    ASSERT_NE(row, nullptr);
    const QRect r = inside(row, w.get());
    const QRgb sheet = img.pixel(r.center().x(), r.top() - 3);
    // The bottom edge, away from the rounded ends.
    EXPECT_GE(strongest(img, QRect(r.center().x() - 10, r.bottom() - 1, 20, 2), sheet), 3.0);
    EXPECT_GE(strongest(img, QRect(r.center().x() - 10, r.top(), 20, 2), sheet), 3.0);
}

// Every switch's outer edge, on and off, stands out from the window it sits on: off its boundary
// line carries it, on its accent fill (the brand blue alone reads at about 2:1 on the dark window).
TEST_P(Contrast, SwitchesStandOutOnAndOff)
{
    struct Kind {
        const char* name;
        std::function<QAbstractButton*(QWidget*)> make;
    };
    const Kind kinds[] = {
        {"settings", [](QWidget* p) { return new OrvelSwitch(QStringLiteral("s"), p); }},
        {"editor", [](QWidget* p) { return new EditorSwitch(QStringLiteral("s"), p); }},
        {"panel", [](QWidget* p) { return new ToggleSwitch(p); }},
    };
    for (const Kind& kind : kinds) {
        for (bool on : {false, true}) {
            auto w = frame(120);
            QAbstractButton* toggle = kind.make(w.get());
            w->layout()->addWidget(toggle);
            toggle->setChecked(on);
            const QImage img = shoot(w.get());
            const QRect r = inside(toggle, w.get());
            const QRgb window = img.pixel(r.left() - 6, r.center().y());
            const double edge = std::max(strongest(img, QRect(r.left(), r.center().y(), 3, 1), window),
                                         strongest(img, QRect(r.right() - 2, r.center().y(), 3, 1), window));
            EXPECT_GE(edge, 3.0) << kind.name << (on ? " on" : " off");
        }
    }
}

// The editor's toast floats over the preview: its message reads on the toast whatever the picture
// behind it (here a saturated blue, where black text reads at about 2.4:1).
TEST_P(Contrast, EditorToastReadsOverAnyPicture)
{
    QWidget picture;
    picture.setFixedSize(420, 80);
    QPalette palette = picture.palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    picture.setPalette(palette);
    picture.setAutoFillBackground(true);
    auto* toast = new EditorToast(&picture);
    toast->setItem({QUuid::createUuid(), QStringLiteral("Zoom deleted"), true});
    toast->setGeometry(10, 10, 400, 60);
    toast->show();
    const QImage img = shoot(&picture);
    QLabel* message = nullptr;
    for (QLabel* label : toast->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("Zoom deleted"))
            message = label;
    ASSERT_NE(message, nullptr);
    const QRgb capsule = img.pixel(toast->x() + 14, toast->y() + 26);
    EXPECT_GE(strongest(img, inside(message, &picture), capsule), 4.5);
}

// White on the recording red, at 13 to 16 px: the area confirm button and the record button.
TEST_P(Contrast, WhiteTextOnTheRecordingRed)
{
    AreaSelectionControlBar bar({}, {});
    const QImage img = shoot(&bar);
    const QRect confirm = inside(bar.confirmButton(), &bar);
    const QRgb fill = img.pixel(confirm.left() + 4, confirm.center().y());
    EXPECT_GE(strongest(img, confirm.adjusted(8, 4, -8, -4), fill), 4.5);

    auto w = frame(340);
    auto* record = new RecordButton(QStringLiteral("Record"), w.get());
    w->layout()->addWidget(record);
    const QImage panel = shoot(w.get());
    const QRect r = inside(record, w.get());
    const QRgb red = panel.pixel(r.center().x() - r.width() / 3, r.center().y());
    EXPECT_GE(strongest(panel, QRect(r.center().x() - 40, r.center().y() - 8, 80, 16), red), 4.5);
}

// A disabled control fades as one: icon and label reach the same strength, at the token's opacity;
// its parts, disabled with it, add no second fade.
TEST(DisabledFade, IconLabelAndArrowFadeTogether)
{
    QWidget frame;
    frame.setAutoFillBackground(true);
    QPalette white = frame.palette();
    white.setColor(QPalette::Window, Qt::white);
    frame.setPalette(white);
    auto* outer = new QHBoxLayout(&frame);
    auto* control = new QWidget(&frame);
    outer->addWidget(control);
    auto* row = new QHBoxLayout(control);
    auto* icon = new SymbolView(QStringLiteral("video.fill"), 16, [] { return QColor(Qt::black); }, control);
    auto* label = new OrvelLabel(QStringLiteral("Off"), OrvelTypography::systemFont(14, QFont::Bold),
                                 [] { return QColor(Qt::black); }, control);
    row->addWidget(icon);
    row->addWidget(label);
    DisabledFade::install(control);
    DisabledFade::install(label);

    const auto inkOf = [&](QWidget* part) {
        const QImage img = shoot(&frame);
        int darkest = 255;
        const QRect r = inside(part, &frame).intersected(img.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                darkest = std::min(darkest, qGray(img.pixel(x, y)));
        return 1.0 - darkest / 255.0;
    };
    EXPECT_GT(inkOf(icon), 0.95);
    EXPECT_GT(inkOf(label), 0.95);
    control->setEnabled(false);
    EXPECT_DOUBLE_EQ(DisabledFade::opacity(control), OrvelHighlight::disabledOpacity);
    EXPECT_DOUBLE_EQ(DisabledFade::opacity(label), 1.0);
    EXPECT_NEAR(inkOf(icon), OrvelHighlight::disabledOpacity, 0.05);
    EXPECT_NEAR(inkOf(label), OrvelHighlight::disabledOpacity, 0.05);
    control->setEnabled(true);
    EXPECT_DOUBLE_EQ(DisabledFade::opacity(control), 1.0);
    EXPECT_GT(inkOf(label), 0.95);
}

// The tray glyphs at the panel size of 22 px.
TEST(TrayIcon, RecordingRedHasNoGreyRingAndPreparingTurnsAQuarterArc)
{
    using State = StatusIconPainter::State;
    StatusIconPainter::Look dark;  // the glyph of a light tray
    dark.foreground = QColor(0x1d, 0x1d, 0x1f);
    const QImage recording = StatusIconPainter::paint(State::recording, 22, dark).convertToFormat(QImage::Format_ARGB32);
    int grey = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 22; ++x) {
            const QColor c = QColor::fromRgba(recording.pixel(x, y));
            if (c.alpha() > 40 && std::abs(c.red() - c.green()) < 40)
                ++grey;
        }
    EXPECT_EQ(grey, 0);

    // The pixel on the ring's middle at an angle clockwise from the top.
    const auto onRing = [](const QImage& img, double degrees) {
        const double a = degrees * M_PI / 180, r = 11 - 2 * 22.0 / 16;
        return img.pixel(int(std::lround(11 + r * std::sin(a) - 0.5)), int(std::lround(11 - r * std::cos(a) - 0.5)));
    };
    for (const auto& look : {dark, StatusIconPainter::Look{}}) {
        // Progress: a continuous track.
        const QImage progress = StatusIconPainter::paint(State::progress, 22, look, 0.3).convertToFormat(QImage::Format_ARGB32);
        int covered = 0;
        for (int a = 0; a < 360; a += 5)
            covered += qAlpha(onRing(progress, a)) > 30;
        EXPECT_GT(covered, 68);
        // Preparing: the faint track all round and the opaque quarter arc where the spin has turned
        // it (the track's quarter alpha over its halo stays well below the arc's).
        for (double spin : {0.0, 90.0, 200.0}) {
            const QImage img = StatusIconPainter::paint(State::indeterminate, 22, look, StatusIconPainter::indeterminateArc, spin)
                                   .convertToFormat(QImage::Format_ARGB32);
            for (int a = 0; a < 360; a += 5) {
                const double into = std::fmod(a - spin + 720, 360);  // how far past the arc's start
                const int alpha = qAlpha(onRing(img, a));
                EXPECT_GT(alpha, 30) << "no track at " << a;
                if (into > 12 && into < 78) {
                    EXPECT_GT(alpha, 225) << "spin " << spin << ": no arc at " << a;
                } else if (into > 105 && into < 345) {
                    EXPECT_LT(alpha, 200) << "spin " << spin << ": arc at " << a;
                }
            }
        }
    }
    // The recording glyph takes the system red of its tray; its solid pixels are that red exactly.
    const std::pair<StatusIconPainter::Look, QColor> reds[] = {{dark, QColor(255, 59, 48)}, {StatusIconPainter::Look{}, QColor(255, 69, 58)}};
    for (const auto& [look, red] : reds) {
        const QImage img = StatusIconPainter::paint(State::recording, 22, look).convertToFormat(QImage::Format_ARGB32);
        const QColor centre = QColor::fromRgba(img.pixel(11, 11));
        EXPECT_EQ(centre.alpha(), 255);
        EXPECT_EQ(centre.rgb(), red.rgb()) << centre.name().toStdString();
    }
    // The ring at 32 px (16 pt, so 2 px a point): radius 16 - 4 and a stroke of 3.5, with nothing
    // drawn around it.
    for (const auto& look : {dark, StatusIconPainter::Look{}}) {
        const QImage full = StatusIconPainter::paint(State::progress, 32, look, 1.0).convertToFormat(QImage::Format_ARGB32);
        const auto alphaAt = [&](double r, double degrees) {
            const double a = degrees * M_PI / 180;
            return qAlpha(full.pixel(int(std::floor(16 + r * std::sin(a))), int(std::floor(16 - r * std::cos(a)))));
        };
        for (int a = 0; a < 360; a += 15) {
            EXPECT_GT(alphaAt(12, a), 225) << a;
            EXPECT_EQ(alphaAt(12 + 1.75 + 1.2, a), 0) << "drawn outside the stroke at " << a;
            EXPECT_EQ(alphaAt(12 - 1.75 - 1.2, a), 0) << "drawn inside the stroke at " << a;
        }
    }
    // One turn in 1.2 s, whatever the clock read when the spin began.
    const std::pair<int, double> turns[] = {{0, 0}, {300, 90}, {600, 180}, {1200, 0}, {1500, 90}};
    for (const auto& [ms, degrees] : turns)
        EXPECT_DOUBLE_EQ(StatusIconPainter::spinDegreesAt(std::chrono::milliseconds(ms)), degrees) << ms;
}

// Stock widgets that open as windows of their own (menus, combo popups, message boxes, tool-tips)
// take the application's palette, not a window's: they follow the scheme and read at 4.5:1.
TEST_P(Contrast, StockPopupsFollowTheScheme)
{
    const OrvelScheme scheme = GetParam();
    EXPECT_EQ(OrvelAppearance::paletteScheme(QApplication::palette()), scheme);
    EXPECT_EQ(OrvelAppearance::paletteScheme(QToolTip::palette()), scheme);
    if (QFontDatabase::families().contains(OrvelTypography::textFamily)) {
        EXPECT_EQ(QApplication::font().family(), OrvelTypography::textFamily);
    }

    QMenu menu;
    QAction* add = menu.addAction(QStringLiteral("Add Zoom"));
    menu.addAction(QStringLiteral("Convert to Manual"));
    menu.popup(QPoint(100, 100));
    QApplication::processEvents();
    const QImage menuImage = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb menuGround = commonest(menuImage, menuImage.rect());
    EXPECT_TRUE(groundMatches(menuGround, scheme)) << std::hex << menuGround;
    EXPECT_GE(strongest(menuImage, menu.actionGeometry(add), menuGround), 4.5);
    menu.close();

    QComboBox combo;
    combo.addItems({QStringLiteral("Built-in microphone"), QStringLiteral("No microphone")});
    combo.show();
    combo.showPopup();
    QApplication::processEvents();
    QWidget* popup = combo.view()->window();
    ASSERT_NE(popup, &combo);
    const QImage popupImage = popup->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect first = combo.view()->visualRect(combo.model()->index(1, 0)).translated(combo.view()->viewport()->mapTo(popup, QPoint()));
    const QRgb popupGround = commonest(popupImage, first);
    EXPECT_TRUE(groundMatches(popupGround, scheme)) << std::hex << popupGround;
    EXPECT_GE(strongest(popupImage, first, popupGround), 4.5);
    combo.hidePopup();

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete this video?"),
                    QStringLiteral("The recording and its files are moved to the trash."),
                    QMessageBox::Cancel | QMessageBox::Ok);
    box.show();
    QApplication::processEvents();
    const QImage boxImage = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb boxGround = commonest(boxImage, boxImage.rect());
    EXPECT_TRUE(groundMatches(boxGround, scheme)) << std::hex << boxGround;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("The recording"))) {
            EXPECT_GE(strongest(boxImage, inside(label, &box), boxGround), 4.5);
        }
    }
}

struct OpenSlider : QSlider {
    using QSlider::QSlider;
    QRect handle() const
    {
        QStyleOptionSlider o;
        initStyleOption(&o);
        return style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, this);
    }
};

// Text fields, combo boxes, spin boxes and slider handles show their edge at 3:1 on the window;
// a disabled one fades.
TEST_P(Contrast, StockControlEdgesStandOut)
{
    auto w = frame(320);
    auto* field = new QLineEdit(QStringLiteral("Team recordings"), w.get());
    auto* combo = new QComboBox(w.get());
    combo->addItem(QStringLiteral("1080p"));
    auto* slider = new OpenSlider(Qt::Horizontal, w.get());
    slider->setValue(50);
    auto* faded = new QLineEdit(QStringLiteral("Off"), w.get());
    faded->setEnabled(false);
    for (QWidget* c : {static_cast<QWidget*>(field), static_cast<QWidget*>(combo), static_cast<QWidget*>(slider),
                       static_cast<QWidget*>(faded)})
        w->layout()->addWidget(c);
    const QImage img = shoot(w.get());
    const QRgb ground = img.pixel(2, 2);
    EXPECT_TRUE(groundMatches(ground, GetParam()) || luminance(ground) > 0.8) << std::hex << ground;
    // The edge is the outermost ring of each control.
    auto edge = [&](QWidget* c) {
        const QRect r = inside(c, w.get());
        return std::min({strongest(img, QRect(r.left(), r.center().y(), 2, 1), ground),
                         strongest(img, QRect(r.center().x(), r.top(), 1, 2), ground)});
    };
    EXPECT_GE(edge(field), 3.0);
    EXPECT_GE(edge(combo), 3.0);
    EXPECT_LT(edge(faded), edge(field));
    const QRect handle = slider->handle().translated(slider->mapTo(w.get(), QPoint()));
    EXPECT_GE(strongest(img, QRect(handle.left(), handle.center().y() - 2, 2, 4), ground), 3.0);
    // The empty part of the track, past the handle, shows where the value can go.
    const QRect track = inside(slider, w.get());
    EXPECT_GE(strongest(img, QRect(track.right() - 30, handle.center().y() - 4, 10, 9), ground), 3.0);
}


// The program's thin progress bars (the GIF export, the onboarding's waits): the track's extent stands
// out at 3:1, a bar at 30 % is filled about that far, and a busy bar shows a running segment rather
// than a full bar, which reads as finished.
TEST_P(Contrast, ProgressBarsShowHowFarAndBusy)
{
    auto w = frame(200);
    auto* part = new QProgressBar(w.get());
    part->setRange(0, 100);
    part->setValue(30);
    auto* busy = new QProgressBar(w.get());
    busy->setRange(0, 0);
    for (QProgressBar* b : {part, busy}) {
        b->setTextVisible(false);
        b->setFixedSize(160, 6);
        w->layout()->addWidget(b);
    }
    const QImage img = shoot(w.get());
    const QRgb ground = img.pixel(2, 2);
    const QRgb fill = OrvelColors::interactiveText().rgb();
    auto filled = [&](QPoint p) { return ratio(img.pixel(p), fill) < 1.25; };

    const QRect p = inside(part, w.get());
    EXPECT_GE(strongest(img, QRect(p.right() - 30, p.top(), 20, p.height()), ground), 3.0) << "the empty track vanishes";
    EXPECT_TRUE(filled(QPoint(p.left() + p.width() * 15 / 100, p.center().y())));
    EXPECT_FALSE(filled(QPoint(p.left() + p.width() * 60 / 100, p.center().y())));

    const QRect b = inside(busy, w.get());
    int run = 0;
    for (int x = b.left() + 3; x <= b.right() - 3; ++x)
        run += filled(QPoint(x, b.center().y()));
    EXPECT_LT(run, b.width() * 6 / 10) << "the busy bar is drawn full";
}

// A plain picture the floating controls are tried over: bright, dark, saturated.
const QColor pictures[] = {QColor(Qt::white), QColor(Qt::black), QColor(0, 0, 255), QColor(255, 255, 0)};

std::unique_ptr<QWidget> picture(const QColor& colour, QSize size)
{
    auto w = std::make_unique<QWidget>();
    w->setFixedSize(size);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, colour);
    w->setPalette(palette);
    w->setAutoFillBackground(true);
    return w;
}

// The panel's close button floats over the camera preview: its cross reads on its own disc
// whatever the picture beneath.
TEST_P(Contrast, PanelCloseCrossReadsOverTheCameraPicture)
{
    MenuBarPanel panel;
    OrvelButton* close = panel.closeButton();
    ASSERT_NE(close, nullptr);
    for (const QColor& colour : pictures) {
        auto under = picture(colour, close->size());
        close->setParent(under.get());
        close->move(0, 0);
        close->show();
        const QImage img = shoot(under.get());
        const QPointF c = QRectF(close->rect()).center();
        const QRgb disc = img.pixel(int(c.x()), int(c.y()) - 7);  // inside the disc, above the cross
        EXPECT_GE(strongest(img, QRect(int(c.x()) - 4, int(c.y()) - 4, 9, 9), disc), 4.5) << colour.name().toStdString();
        close->setParent(&panel);
    }
}

// Starting, the record button says so in white on its full red, though it takes no click.
TEST_P(Contrast, RecordButtonStartingReads)
{
    auto w = frame(340);
    auto* record = new RecordButton(QStringLiteral("Starting\u2026"), w.get());
    w->layout()->addWidget(record);
    record->setEnabled(false);
    record->setBusy(true);
    const QImage panel = shoot(w.get());
    const QRect r = inside(record, w.get());
    const QRgb red = panel.pixel(r.center().x() - r.width() / 3, r.center().y());
    EXPECT_GE(strongest(panel, QRect(r.center().x() - 40, r.center().y() - 8, 80, 16), red), 4.5);
    // Busy is not disabled: the fill keeps its full red.
    const QColor full = OrvelColors::recordRed();
    EXPECT_LE(std::abs(qRed(red) - full.red()) + std::abs(qGreen(red) - full.green()) + std::abs(qBlue(red) - full.blue()), 6)
        << std::hex << red;
}

// The GIF export's capsules float over the video: their text and Cancel read on the capsule
// whatever the picture.
TEST_P(Contrast, GifCapsulesReadOverAnyPicture)
{
    // Each capsule read once it has come in (and the one before it has gone).
    test::FakeMotionClock clock;
    for (const QColor& colour : pictures) {
        auto under = picture(colour, QSize(460, 60));
        auto* chrome = new GifExportChrome(under.get());
        for (int phase = 0; phase < 2; ++phase) {
            if (phase == 0)
                chrome->setState(0.42, std::nullopt, std::nullopt);
            else
                chrome->setState(std::nullopt, std::nullopt, QStringLiteral("GIF saved to Downloads"));
            chrome->move(10, 10);
            clock.now += 1;
            ASSERT_TRUE(test::waitUntil([&] {
                return !OrvelTransition::running(chrome) && !OrvelTransition::leavingPicture(chrome);
            }, std::chrono::seconds(2)));
            const QImage img = shoot(under.get());
            const QRgb capsule = img.pixel(chrome->x() + chrome->width() / 2, chrome->y() + 3);
            for (QWidget* part : chrome->findChildren<QWidget*>()) {
                if (!part->isVisibleTo(chrome) || qobject_cast<QProgressBar*>(part))
                    continue;
                const bool text = dynamic_cast<OrvelLabel*>(part) || qobject_cast<QAbstractButton*>(part);
                if (text)
                    EXPECT_GE(strongest(img, inside(part, under.get()), capsule), 4.5)
                        << colour.name().toStdString() << " phase " << phase;
            }
        }
    }
}

// The apply overlay's message wraps to two lines; the last line's descenders stay inside it.
TEST_P(Contrast, ApplyOverlayMessageKeepsItsDescenders)
{
    ApplyEditsOverlay overlay;
    overlay.setCanInviteTeammates(true);
    overlay.resize(640, 520);
    const QImage img = shoot(&overlay);
    QLabel* message = nullptr;
    for (QLabel* label : overlay.findChildren<QLabel*>())
        if (label->wordWrap() && label->textFormat() == Qt::RichText)
            message = label;
    ASSERT_NE(message, nullptr);
    const QRect r = inside(message, &overlay);
    const QRgb ground = img.pixel(r.left() - 4, r.top());
    int lastInk = -1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (ratio(img.pixel(x, y), ground) > 1.5)
                lastInk = y;
    ASSERT_GE(lastInk, 0);
    EXPECT_LT(lastInk, r.bottom()) << "ink reaches the label's last row: the descenders are cut";
}

// The teleprompter card is dark in both schemes: a cue reads on it, and the reading line stays on
// its one row band wherever the smooth scroll stands (the text moves under it, the line does not).
TEST_P(Contrast, TeleprompterCueAndReadingLine)
{
    auto card = picture(OrvelColors::scriptCardFill(), QSize(360, 220));
    auto* view = new SpeechScrollView(card.get());
    view->setGeometry(card->rect());
    QStringList words;
    for (int i = 0; i < 30; ++i)
        words << (i == 4 ? QStringLiteral("[smile]") : QStringLiteral("word%1").arg(i));
    view->setWords(words);
    view->setSmoothScroll(true);
    card->show();
    QApplication::processEvents();
    const QImage img = shoot(card.get());
    const QRgb ground = OrvelColors::scriptCardFill().rgb();
    EXPECT_GE(strongest(img, view->wordRect(4).toAlignedRect(), ground), 4.5);

    std::vector<int> firstRows;
    for (double progress : {0.0, 3.5, 7.2, 11.8, 16.0}) {
        view->setSmoothWordProgress(progress);
        QApplication::processEvents();
        test::processEvents(std::chrono::milliseconds(400));
        const QImage shot = shoot(card.get());
        // The line spans the width; its rows are the ones blue at the right edge, where no word reaches.
        std::vector<int> rows;
        for (int y = 0; y < shot.height(); ++y) {
            const QColor c = QColor::fromRgb(shot.pixel(shot.width() - 1, y));
            if (c.blue() - c.red() >= 80)
                rows.push_back(y);
        }
        ASSERT_FALSE(rows.empty()) << "progress " << progress << ": no reading line";
        if (firstRows.empty())
            firstRows = rows;
        EXPECT_EQ(rows, firstRows) << "progress " << progress << ": the reading line moved";
    }
}

// The teleprompter's speed pill: "Speed" and the choice's short label ("Auto", in the accent) read
// on the pill at 4.5:1, at rest, hovered and pressed (the accent alone read at 3.75:1 light and
// 3.51:1 dark, and on the bar's tinted ground less than the plain window promised).
TEST_P(Contrast, TeleprompterSpeedPillReads)
{
    SettingsManager& settings = SettingsManager::shared();
    const TeleprompterListeningMode mode = settings.teleprompterListeningMode();
    const int speed = settings.teleprompterScrollSpeed();
    TeleprompterSpeechEngine engine;
    for (const auto& [listening, label] : {std::pair{TeleprompterListeningMode::wordTracking, "Auto"},
                                           std::pair{TeleprompterListeningMode::classic, "2\u00d7"}}) {
        settings.setTeleprompterListeningMode(listening);
        settings.setTeleprompterScrollSpeed(4);
        auto w = frame(520);
        auto* bar = new TeleprompterControlBar(settings, engine, w.get());
        w->layout()->addWidget(bar);
        ASSERT_EQ(bar->speedLabel(), QString::fromUtf8(label));
        QAbstractButton* pillButton = bar->speedButton();
        for (const char* state : {"rest", "hovered", "pressed"}) {
            if (state == std::string("hovered")) {
                QEnterEvent enter(QPointF(4, 4), pillButton->mapToGlobal(QPointF(4, 4)), pillButton->mapToGlobal(QPointF(4, 4)));
                QApplication::sendEvent(pillButton, &enter);
            } else if (state == std::string("pressed")) {
                pillButton->setDown(true);
            }
            const QImage img = shoot(w.get());
            const QRect pill = inside(pillButton, w.get());
            const QRgb grey = img.pixel(pill.left() + 8, pill.center().y());
            const int speedWidth = QFontMetrics(OrvelTypography::caption()).horizontalAdvance(QStringLiteral("Speed"));
            const QRect speedText(pill.left() + 16, pill.top() + 6, speedWidth, pill.height() - 12);
            // The choice: past "Speed" and its gap, short of the chevron.
            const int from = speedText.right() + 6;
            const QRect choice(from, pill.top() + 6, pill.right() - 16 - 7 - 5 - from, pill.height() - 12);
            const double speedReads = strongest(img, speedText, grey), choiceReads = strongest(img, choice, grey);
            std::printf("%s %s: \"Speed\" %.2f:1, \"%s\" %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light",
                        state, speedReads, label, choiceReads, grey & 0xffffff);
            EXPECT_GE(speedReads, 4.5) << state;
            EXPECT_GE(choiceReads, 4.5) << label << " " << state;
        }
        pillButton->setDown(false);
    }
    settings.setTeleprompterListeningMode(mode);
    settings.setTeleprompterScrollSpeed(speed);
}

// The camera position picker's selected corner: its edge stands out from the window at 3:1.
TEST_P(Contrast, CameraPositionSelectionStandsOut)
{
    auto w = frame(200);
    auto* grid = new AnchorGridView(w.get());
    w->layout()->addWidget(grid);
    grid->setSelectedAnchor(OverlayAnchor::bottomRight);
    const QImage img = shoot(w.get());
    const QRgb window = img.pixel(2, 2);
    QAbstractButton* selected = nullptr;
    for (QAbstractButton* b : grid->findChildren<QAbstractButton*>())
        if (b->isChecked())
            selected = b;
    ASSERT_NE(selected, nullptr);
    const QRect r = inside(selected, w.get());
    EXPECT_GE(strongest(img, QRect(r.center().x(), r.top(), 1, 2), window), 3.0);
    const QRgb tint = img.pixel(r.center().x(), r.center().y() - 4);  // the selected cell's fill
    EXPECT_GE(strongest(img, QRect(r.center().x(), r.top(), 1, 2), tint), 3.0);
}

// The editor's layout lane: the selected bar's label reads at 4.5:1 on its fill and its edge at
// 3:1; an unselected bar's label reads too.
TEST_P(Contrast, LayoutLaneLabelAndSelection)
{
    LayoutSegmentsModel model;
    model.setSegments({{"a", 0, EditorLayoutType::pipBottomRight, 0, std::nullopt, std::nullopt},
                       {"b", 5, EditorLayoutType::spotlightScreenFull, 0, std::nullopt, std::nullopt}});
    model.setSelectedID(std::string("a"));
    auto w = frame(640);
    auto* lane = new LayoutTrackView(&model, w.get());
    lane->setFixedSize(600, int(LayoutTrackView::laneHeight));
    lane->setDuration(10);
    w->layout()->addWidget(lane);
    const QImage img = shoot(w.get());
    for (int i = 0; i < 2; ++i) {
        const RectD cell = lane->cellFrame(size_t(i));
        const QRect bar = QRect(int(cell.x + LayoutTrackView::barHorizontalInset), 0,
                                int(cell.width - 2 * LayoutTrackView::barHorizontalInset), int(LayoutTrackView::laneHeight))
                              .translated(lane->mapTo(w.get(), QPoint()));
        const QRgb fill = img.pixel(bar.right() - 12, bar.center().y());
        // The label: past the 11 px badge.
        EXPECT_GE(strongest(img, QRect(bar.left() + 26, bar.center().y() - 6, 60, 12), fill), 4.5) << "bar " << i;
        if (i == 0)
            EXPECT_GE(strongest(img, QRect(bar.center().x(), bar.top() + 3, 1, 3), fill), 3.0) << "selected edge";
    }
}

// The timeline's playhead knob stands out from the window.
TEST_P(Contrast, TimelinePlayheadKnobStandsOut)
{
    auto w = frame(640);
    auto* timeline = new RecordingTimelineView(w.get());
    w->layout()->addWidget(timeline);
    RecordingTimelineView::Bindings b;
    b.trimEnd = {[] { return 10.0; }, {}};
    timeline->setBindings(b);
    RecordingTimelineView::Inputs in;
    in.duration = 10;
    in.clips = {{QUuid::createUuid(), 0, 10, false, 1.0}};
    in.playbackPosition = 3;
    w->show();
    test::processEvents(std::chrono::milliseconds(100));
    timeline->setInputs(in);
    test::processEvents(std::chrono::milliseconds(100));
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb window = img.pixel(2, 2);
    const QPoint content = timeline->clipLane()->mapTo(w.get(), QPoint());
    const double x = timeline->geometry().playheadX(std::nullopt, 3);
    const QRect knob(content.x() + int(x) - 6, content.y() - int(TimelineGeometry::playheadHeadroom) + 3, 12, 8);
    EXPECT_GE(strongest(img, knob, window), 3.0) << "knob";
}

// An unselected focus point's diamond stands out as a control at 3:1: in light by its border, in
// dark by its white face (there the border keeps its 0.35). Against the lane, a bar and a selected
// bar, at the least border opacity that does it.
TEST_P(Contrast, UnselectedDiamondStandsOutFromTheZoomLane)
{
    const OrvelScheme scheme = GetParam();
    const QColor window = OrvelAppearance::palette(scheme).color(QPalette::Window);
    const QColor accent = OrvelColors::zoomAccent(scheme);
    const auto over = [](QColor top, QColor under) {
        const double a = top.alphaF();
        return qRgb(int(std::lround(top.red() * a + under.red() * (1 - a))), int(std::lround(top.green() * a + under.green() * (1 - a))),
                    int(std::lround(top.blue() * a + under.blue() * (1 - a))));
    };
    const QColor lane = QColor(over(OrvelColors::surfaceInactive(scheme), window));
    const QColor bar = QColor(over(OrvelColors::withOpacity(accent, 0.15), lane));
    const QColor selectedBar = QColor(over(OrvelColors::withOpacity(accent, 0.22), lane));
    const double opacity = ZoomKeyframeTrackView::unselectedBorderOpacity(scheme);
    const auto border = [&](double a) { return over(OrvelColors::withOpacity(accent, a), Qt::white); };
    const auto weakest = [&](QRgb edge) {
        double least = 100;
        for (const QColor& ground : {lane, bar, selectedBar})
            least = std::min(least, ratio(edge, ground.rgb()));
        return least;
    };
    std::printf("%s: unselected diamond border at %.2f: %.2f:1, its face %.2f:1\n", scheme == OrvelScheme::dark ? "dark" : "light",
                opacity, weakest(border(opacity)), weakest(qRgb(255, 255, 255)));
    if (scheme == OrvelScheme::dark) {
        EXPECT_DOUBLE_EQ(opacity, 0.35);
        EXPECT_GE(weakest(qRgb(255, 255, 255)), 3.0);
    } else {
        EXPECT_GE(weakest(border(opacity)), 3.0);
        EXPECT_LT(weakest(border(opacity - 0.01)), 3.0) << "more than the least opacity";
    }
}

// The apply overlay's Copy link, while the link is not known, has the faded fill of the bottom
// bar's disabled Share.
TEST_P(Contrast, DisabledCopyLinkLooksLikeDisabledShare)
{
    auto labelOnFill = [](QWidget* button) {
        auto w = frame(240);
        w->layout()->addWidget(button);
        w->show();
        test::processEvents(std::chrono::milliseconds(50));
        const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect r = inside(button, w.get());
        const QRgb fill = commonest(img, r.adjusted(r.height() / 2, 2, -r.height() / 2, -2));
        // The label's second half ("link"), clear of a symbol before it.
        const QRect label(r.center().x(), r.top() + 4, r.width() / 2 - r.height() / 2, r.height() - 8);
        return std::pair{fill, strongest(img, label, fill)};
    };
    auto* share = new AccentSegmentButton;
    share->setText(QStringLiteral("Copy link"));
    share->setEnabled(false);
    auto* copy = new CopyLinkButton;  // no link: it cannot copy
    ASSERT_FALSE(copy->isEnabled());
    const auto [shareFill, shareLabel] = labelOnFill(share);
    const auto [copyFill, copyLabel] = labelOnFill(copy);
    std::printf("%s: disabled Share label %.2f:1 on %06x, disabled Copy link %.2f:1 on %06x\n",
                GetParam() == OrvelScheme::dark ? "dark" : "light", shareLabel, shareFill & 0xffffff, copyLabel, copyFill & 0xffffff);
    EXPECT_LT(ratio(shareFill, copyFill), 1.1);
}

// A selected layout miniature in its panel's section: its edge stands out from the section and
// from its screen block, and its camera figure from the camera's block, at 3:1 (in dark the plain
// blue read at 2.1:1 and 1.9:1).
TEST_P(Contrast, SelectedLayoutMiniatureStandsOut)
{
    auto w = frame(240);
    auto* section = new OrvelSection;
    w->layout()->addWidget(section);
    auto* tile = new LayoutOptionButton(EditorLayoutType::pipBottomRight, true, 16.0 / 9.0);
    tile->setFixedSize(64, 36);
    section->contentLayout()->addWidget(tile);
    w->show();
    test::processEvents(std::chrono::milliseconds(50));
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect t = inside(tile, w.get());
    const QRgb ground = img.pixel(t.left() - 4, t.center().y());
    const QRgb screen = img.pixel(t.left() + 12, t.top() + 6);
    const double edgeOnSection = strongest(img, QRect(t.left(), t.top() + 8, 2, t.height() - 16), ground);
    const double edgeOnScreen = strongest(img, QRect(t.left(), t.top() + 8, 2, t.height() - 16), screen);
    const auto camera = LayoutOptionButton::miniatureCameraFrame(EditorLayoutType::pipBottomRight, SizeD{64, 36});
    ASSERT_TRUE(camera.has_value());
    const QRect c(t.left() + int(camera->x), t.top() + int(camera->y), int(camera->width), int(camera->height));
    const QRgb cameraFill = img.pixel(c.left() + 1, c.center().y());
    const double figure = strongest(img, c.adjusted(2, 2, -2, -2), cameraFill);
    std::printf("%s: selected edge %.2f:1 on the section %06x, %.2f:1 on the screen %06x, figure %.2f:1 on %06x\n",
                GetParam() == OrvelScheme::dark ? "dark" : "light", edgeOnSection, ground & 0xffffff, edgeOnScreen,
                screen & 0xffffff, figure, cameraFill & 0xffffff);
    EXPECT_GE(edgeOnSection, 3.0);
    EXPECT_GE(edgeOnScreen, 3.0);
    EXPECT_GE(figure, 3.0);
}

// The zoom inspector's level field: its edge stands out from the window at 3:1, its text reads on
// its fill (the edge fell between two pixels and read at 2.7:1 in light).
TEST_P(Contrast, ZoomLevelFieldEdgeAndText)
{
    auto w = frame(200);
    auto* field = new ZoomLevelField;
    field->value = [] { return 2.5; };
    field->refresh(std::nullopt);
    w->layout()->addWidget(field);
    w->show();
    test::processEvents(std::chrono::milliseconds(50));
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect f = inside(field, w.get());
    const QRgb window = img.pixel(f.left() - 4, f.center().y());
    const QRgb fill = img.pixel(f.left() + 4, f.center().y());
    const double edge = strongest(img, QRect(f.left(), f.center().y() - 4, 2, 8), window);
    const double text = strongest(img, f.adjusted(10, 6, -6, -6), fill);
    std::printf("%s: level field edge %.2f:1 on %06x, text %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light",
                edge, window & 0xffffff, text, fill & 0xffffff);
    EXPECT_GE(edge, 3.0);
    EXPECT_GE(text, 4.5);
}

// The tray's "upload complete" tick stands out from a light tray and a dark one.
TEST(TrayIcon, UploadCompleteTickStandsOutOnLightAndDarkTrays)
{
    StatusIconPainter::Look onLight;
    onLight.foreground = QColor(0x1d, 0x1d, 0x1f);
    const std::pair<QColor, StatusIconPainter::Look> trays[] = {{QColor(0xf0, 0xf0, 0xf0), onLight},
                                                                 {QColor(0x30, 0x30, 0x30), StatusIconPainter::Look{}}};
    for (const auto& [tray, look] : trays) {
        QImage shown(22, 22, QImage::Format_RGB32);
        shown.fill(tray);
        QPainter p(&shown);
        p.drawImage(0, 0, StatusIconPainter::paint(StatusIconPainter::State::checkmark, 22, look));
        p.end();
        EXPECT_GE(strongest(shown, shown.rect(), tray.rgb()), 3.0) << tray.name().toStdString();
    }
}

// The diagnostics save dialog shows its files' modification dates whole.
TEST(DiagnosticsSaveDialog, DateColumnIsWhole)
{
    const auto dialog = DiagnosticsExportCommand::makeSaveDialog(QDateTime(QDate(2026, 12, 14), QTime(17, 6)));
    const QString folder = test::scratchDir() + QStringLiteral("/diagnostics-dialog");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(test::writeFile(folder + QStringLiteral("/Tavimo Diagnostics 2026-12-01.zip"), "x"));
    dialog->setDirectory(folder);
    dialog->show();
    auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(files, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return files->model()->rowCount(files->rootIndex()) > 0; }));
    test::processEvents(std::chrono::milliseconds(300));
    QHeaderView* header = files->header();
    const int date = 3;
    EXPECT_FALSE(header->isSectionHidden(date));
    EXPECT_GE(header->sectionSize(date), header->sectionSizeHint(date));
    // The longest date shown fits its column.
    int longest = 0;
    const QAbstractItemModel* m = files->model();
    for (int row = 0; row < m->rowCount(files->rootIndex()); ++row)
        longest = std::max(longest, files->fontMetrics().horizontalAdvance(m->index(row, date, files->rootIndex()).data().toString()));
    EXPECT_GT(longest, 0);
    EXPECT_GE(header->sectionSize(date), longest + 6);  // the text and its margins
    EXPECT_LE(header->sectionViewportPosition(date) + header->sectionSize(date), files->viewport()->width());
}


// The HUD's "Saving…" reads on the HUD's own fill in both schemes.
TEST_P(Contrast, HudSavingReads)
{
    RecordingHUDView hud;
    hud.show();
    hud.savingLabel()->show();
    const QImage img = shoot(&hud);
    const QRect label = inside(hud.savingLabel(), &hud);
    ASSERT_FALSE(label.isEmpty());
    const QRgb fill = img.pixel(hud.width() / 2, label.top() - 1);
    EXPECT_GE(strongest(img, label, fill), 4.5);
}

// The drawing hint's tool symbol stands out from its capsule at 3:1 in both schemes (the cursor's
// own dark symbol sat on the dark capsule, only its thin white outline showing).
TEST_P(Contrast, DrawingHintSymbolStandsOut)
{
    DrawingHintPanel hint;
    const QImage img = hint.render().convertToFormat(QImage::Format_RGB32);
    const int middle = img.height() / 2;
    const QRgb capsule = img.pixel(7, middle);
    // The symbol's body, the colour most of its pixels are painted in (an outline alone does not
    // make it read).
    std::map<QRgb, int> counts;
    for (int y = middle - 7; y < middle + 7; ++y)
        for (int x = 12; x < 26; ++x)
            if (ratio(img.pixel(x, y), capsule) > 1.1)
                ++counts[img.pixel(x, y)];
    ASSERT_FALSE(counts.empty());
    const auto body = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    const double symbol = ratio(body->first, capsule);
    std::printf("%s: drawing hint symbol %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light", symbol,
                capsule & 0xffffff);
    EXPECT_GE(symbol, 3.0);
}

// The drawing hint's "to exit", the capsule's last words, reads at 4.5:1 on the capsule in both
// schemes (the secondary ink on its small text reached 3.32:1 in light).
TEST_P(Contrast, DrawingHintExitWordsRead)
{
    FontRegistrar::registerIfNeeded();  // the program's own faces, as it shows the hint
    DrawingHintPanel hint;
    const QImage img = hint.render().convertToFormat(QImage::Format_RGB32);
    const int middle = img.height() / 2;
    const QRgb capsule = img.pixel(7, middle);
    const int padX = 12;
    const int exitWidth = int(std::ceil(QFontMetricsF(OrvelTypography::captionSmall()).horizontalAdvance(QStringLiteral("to exit"))));
    const QRect words(img.width() - padX - exitWidth, 4, exitWidth, img.height() - 8);
    const double reads = strongest(img, words, capsule);
    std::printf("%s: drawing hint \"to exit\" %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light", reads,
                capsule & 0xffffff);
    EXPECT_GE(reads, 4.5);
}

// The HUD's "Screen content unavailable" reads on the HUD at 4.5:1 in both schemes, also when
// the scheme changes while the HUD is open (its ink was fixed when the HUD was built: the dark
// scheme's orange on the light HUD reads at about 2:1).
TEST_P(Contrast, HudContentWarningReads)
{
    const OrvelScheme other = GetParam() == OrvelScheme::dark ? OrvelScheme::light : OrvelScheme::dark;
    RecordingHUDView hud;
    hud.show();
    MessageCenter::defaultCenter().post(ScreenContentUnavailable{3, 3});
    ASSERT_FALSE(hud.contentWarningRow()->isHidden());
    // Read once it has faded in.
    ASSERT_TRUE(test::waitUntil([&] { return OrvelTransition::running(hud.contentWarningRow()) == nullptr; }));
    for (OrvelScheme scheme : {GetParam(), other}) {
        OrvelAppearance::shared().setOverride(scheme);
        QApplication::processEvents();
        const QImage img = shoot(&hud);
        QLabel* text = nullptr;
        for (QLabel* label : hud.contentWarningRow()->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Screen content unavailable"))
                text = label;
        ASSERT_NE(text, nullptr);
        const QRect r = inside(text, &hud);
        const QRgb fill = img.pixel(hud.width() / 2, hud.contentWarningRow()->mapTo(&hud, QPoint()).y() + 1);
        const double reads = strongest(img, r, fill);
        std::printf("%s (built %s): content warning %.2f:1 on %06x\n", scheme == OrvelScheme::dark ? "dark" : "light",
                    GetParam() == OrvelScheme::dark ? "dark" : "light", reads, fill & 0xffffff);
        EXPECT_GE(reads, 4.5) << (scheme == OrvelScheme::dark ? "dark" : "light");
    }
}

// A delete question on its card over a list: the question, its detail and both buttons' labels
// read on what they sit on, and the rows behind step back (in dark a faint dim left them almost
// as bright as the card's own text).
TEST_P(Contrast, DeleteCardReadsAndDimsTheRowsBehind)
{
    auto w = frame(560);
    w->setFixedHeight(360);
    std::vector<OrvelLabel*> rows;
    for (int i = 0; i < 8; ++i) {
        rows.push_back(new OrvelLabel(QStringLiteral("Recording %1 — Dec 14, 2026").arg(i + 1), OrvelTypography::body(),
                                      [] { return OrvelColors::textPrimary(); }, w.get()));
        w->layout()->addWidget(rows.back());
    }
    w->show();
    QApplication::processEvents();
    const QImage before = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb window = before.pixel(2, 2);
    const double rowBefore = strongest(before, inside(rows.front(), w.get()), window);

    ConfirmationCard* card = ConfirmationCard::ask(w.get(), QStringLiteral("Delete this video?"), QStringLiteral("This can't be undone."),
                                                   {{QStringLiteral("Cancel"), ConfirmationCard::Role::cancel, {}},
                                                    {QStringLiteral("Delete"), ConfirmationCard::Role::destructive, {}}});
    QApplication::processEvents();
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect c = card->cardGeometry();
    const QRgb ground = img.pixel(c.left() + 20, c.top() + 6);
    const double question = strongest(img, QRect(c.left() + 20, c.top() + 20, c.width() - 40, 18), ground);
    EXPECT_GE(question, 4.5);
    // Each button's label on its own fill: at rest, hovered and pressed (the highlights lighten a
    // dark grey).
    for (QAbstractButton* b : card->buttons()) {
        for (const char* state : {"rest", "hovered", "pressed"}) {
            if (state == std::string("hovered")) {
                QEnterEvent enter(QPointF(4, 4), b->mapToGlobal(QPointF(4, 4)), b->mapToGlobal(QPointF(4, 4)));
                QApplication::sendEvent(b, &enter);
            } else if (state == std::string("pressed")) {
                b->setDown(true);
            }
            test::processEvents(std::chrono::milliseconds(400));
            const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect r = inside(b, w.get());
            const QRgb fill = commonest(shot, r);
            const double label = strongest(shot, r.adjusted(r.height() / 2, 4, -r.height() / 2, -4), fill);
            std::printf("%s: '%s' %s label %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light",
                        qPrintable(b->text()), state, label, fill & 0xffffff);
            EXPECT_GE(label, 4.5) << b->text().toStdString() << " " << state;
        }
        b->setDown(false);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b, &leave);
    }
    // A row left uncovered, beside the card: well below its undimmed strength and below the card's
    // question.
    const OrvelLabel* row = rows.front();
    ASSERT_FALSE(inside(const_cast<OrvelLabel*>(row), w.get()).intersects(c));
    const QRgb dimmed = img.pixel(2, 2);
    const double rowAfter = strongest(img, inside(const_cast<OrvelLabel*>(row), w.get()), dimmed);
    std::printf("rows %.2f:1 -> %.2f:1 under the dim, question %.2f:1\n", rowBefore, rowAfter, question);
    EXPECT_LE(rowAfter, 0.6 * rowBefore);
    EXPECT_LE(rowAfter, 0.6 * question);
}

// The HUD's muted microphone: its slashed symbol stands out from its disc at 3:1 (in dark it
// was drawn in the light scheme's black, at 1.15:1).
TEST_P(Contrast, HudMutedMicrophoneStandsOut)
{
    SettingsManager& settings = SettingsManager::shared();
    const bool included = settings.includeMicrophone(), muted = settings.microphoneMuted();
    settings.setIncludeMicrophone(true);
    settings.setMicrophoneMuted(true);
    RecordingHUDView hud;
    hud.show();
    const QImage img = shoot(&hud);
    const QRect button = inside(hud.microphoneButton(), &hud);
    // The disc's colour just inside its rim, left of the symbol; the symbol in the middle.
    const QRgb disc = img.pixel(button.left() + 6, button.center().y());
    const double symbol = strongest(img, QRect(button.center().x() - 6, button.center().y() - 8, 12, 16), disc);
    std::printf("%s: muted microphone %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light", symbol, disc & 0xffffff);
    EXPECT_GE(symbol, 3.0);
    settings.setIncludeMicrophone(included);
    settings.setMicrophoneMuted(muted);
}

// Where the style puts a slider's or scroll bar's moving part.
QRect movingPart(const QAbstractSlider* s, QStyle::ComplexControl control, QStyle::SubControl part)
{
    QStyleOptionSlider o;
    o.initFrom(s);
    o.orientation = s->orientation();
    o.minimum = s->minimum();
    o.maximum = s->maximum();
    o.sliderPosition = s->sliderPosition();
    o.sliderValue = s->value();
    o.singleStep = s->singleStep();
    o.pageStep = s->pageStep();
    // As the widgets fill it in: a vertical slider counts from the bottom, a scroll bar from the top.
    o.upsideDown = qobject_cast<const QScrollBar*>(s) || s->orientation() == Qt::Horizontal ? s->invertedAppearance()
                                                                                           : !s->invertedAppearance();
    o.subControls = QStyle::SC_All;
    return s->style()->subControlRect(control, &o, part, s);
}

SettingsEnvironment quietSettings(QObject* owner)
{
    SettingsEnvironment env;
    env.account = new SettingsAccount(owner);
    env.canGrabShortcut = [](uint16_t, uint64_t) { return true; };
    env.shortcutGrabFailed = [](ShortcutSlot) { return false; };
    return env;
}

// The sharing page marks the chosen visibility with a check that stands out from its card (the
// brand blue read at 2.1:1 on the dark card).
TEST_P(Contrast, SharingVisibilityCheckStandsOut)
{
    SettingsManager& settings = SettingsManager::shared();
    const ShareLinkVisibility before = settings.defaultShareVisibility();
    settings.setDefaultShareVisibility(ShareLinkVisibility::account);
    QObject owner;
    SettingsWindow window(quietSettings(&owner));
    window.selectPage(SettingsPage::sharing);
    window.show();
    QApplication::processEvents();
    const QImage img = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    settings.setDefaultShareVisibility(before);
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* b : window.pageWidget(SettingsPage::sharing)->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->accessibleName() == QStringLiteral("Account members"))
            chosen = b;
    ASSERT_NE(chosen, nullptr);
    const QRect row = inside(chosen, &window);
    const QRgb card = commonest(img, row);
    const double check = strongest(img, QRect(row.right() - 14, row.center().y() - 7, 14, 14), card);
    std::printf("%s: visibility check %.2f:1\n", GetParam() == OrvelScheme::dark ? "dark" : "light", check);
    EXPECT_GE(check, 3.0);
}

// The camera page's blur amount: its knob stands out from the card at 3:1; in dark its body does
// too (Fusion's knob there was the card's own grey, 1.1:1, told apart by a 1 px edge alone).
TEST_P(Contrast, BlurSliderKnobStandsOut)
{
    SettingsManager& settings = SettingsManager::shared();
    const bool before = settings.cameraBackgroundBlurEnabled();
    settings.setCameraBackgroundBlurEnabled(true);
    QObject owner;
    SettingsWindow window(quietSettings(&owner));
    window.selectPage(SettingsPage::recording);
    window.show();
    QApplication::processEvents();
    QSlider* slider = nullptr;
    for (QSlider* s : window.pageWidget(SettingsPage::recording)->findChildren<QSlider*>())
        if (s->accessibleName() == QStringLiteral("Blur amount"))
            slider = s;
    ASSERT_NE(slider, nullptr);
    const bool usable = slider->isEnabled();
    const QImage img = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    settings.setCameraBackgroundBlurEnabled(before);
    if (!usable)
        GTEST_SKIP() << "blur needs the segmentation model, which is not installed";
    const QRect knob = movingPart(slider, QStyle::CC_Slider, QStyle::SC_SliderHandle).translated(slider->mapTo(&window, QPoint()));
    const QRgb card = img.pixel(knob.center().x(), knob.top() - 6);
    const double shown = strongest(img, knob, card);
    const double body = ratio(img.pixel(knob.center()), card);
    std::printf("%s: blur knob %.2f:1, its body %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light", shown,
                body, card & 0xffffff);
    EXPECT_GE(shown, 3.0);
    if (GetParam() == OrvelScheme::dark)
        EXPECT_GE(body, 3.0);
}

// The zoom inspector's level slider: its knob stands out from the sidebar at 3:1, in dark its body
// too (1.5:1 with Fusion's knob).
TEST_P(Contrast, ZoomLevelSliderKnobStandsOut)
{
    std::vector<ZoomKeyframe> keyframes(1);
    keyframes[0].id = "a";
    keyframes[0].target = {0.5, 0.5};
    keyframes[0].scale = 2;
    keyframes[0].startTime = 1;
    keyframes[0].endTime = 4;
    keyframes[0].inDuration = keyframes[0].outDuration = 0.5;
    std::optional<std::string> active = std::string("a");
    bool stopSelected = false;
    ZoomInspectorView::Inputs in;
    in.keyframes = ZoomBinding<std::vector<ZoomKeyframe>>::over(&keyframes);
    in.activeStopID = ZoomBinding<std::optional<std::string>>::over(&active);
    in.stopSelected = ZoomBinding<bool>::over(&stopSelected);
    in.canvasSize = {1920, 1080};
    in.playbackPosition = 2;
    auto w = frame(340);
    auto* inspector = new ZoomInspectorView(std::move(in), w.get());
    inspector->setFixedHeight(720);
    w->layout()->addWidget(inspector);
    w->show();
    QApplication::processEvents();
    QSlider* slider = inspector->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(slider->isVisible());
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect knob = movingPart(slider, QStyle::CC_Slider, QStyle::SC_SliderHandle).translated(slider->mapTo(w.get(), QPoint()));
    const QRgb ground = img.pixel(knob.center().x(), knob.top() - 6);
    const double shown = strongest(img, knob, ground);
    const double body = ratio(img.pixel(knob.center()), ground);
    std::printf("%s: zoom level knob %.2f:1, its body %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light",
                shown, body, ground & 0xffffff);
    EXPECT_GE(shown, 3.0);
    if (GetParam() == OrvelScheme::dark)
        EXPECT_GE(body, 3.0);
}

// The teleprompter bar's speed pill: "Auto" reads on its pill at 4.5:1 (3.5:1 to 3.75:1 before).
TEST_P(Contrast, TeleprompterAutoSpeedReads)
{
    SettingsManager& settings = SettingsManager::shared();
    const TeleprompterListeningMode before = settings.teleprompterListeningMode();
    settings.setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    TeleprompterSpeechEngine engine;
    TeleprompterControlBar bar(settings, engine);
    bar.show();
    const QImage img = shoot(&bar);
    settings.setTeleprompterListeningMode(before);
    ASSERT_EQ(bar.speedLabel(), QStringLiteral("Auto"));
    const QRect pill = inside(bar.speedButton(), &bar);
    const QRgb fill = commonest(img, pill);
    const double shown = strongest(img, pill.adjusted(6, 4, -6, -4), fill);
    std::printf("%s: Auto %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light", shown, fill & 0xffffff);
    EXPECT_GE(shown, 4.5);
}

// A scroll bar's thumb stands out from its groove (Fusion's was the groove's own white in light).
TEST_P(Contrast, ScrollBarThumbStandsOut)
{
    auto w = frame(300);
    auto* area = new QScrollArea(w.get());
    auto* content = new QWidget;
    content->setFixedSize(200, 1200);
    area->setWidget(content);
    area->setFixedHeight(300);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    w->layout()->addWidget(area);
    w->show();
    QApplication::processEvents();
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QScrollBar* bar = area->verticalScrollBar();
    const QPoint origin = bar->mapTo(w.get(), QPoint());
    const QRect thumb = movingPart(bar, QStyle::CC_ScrollBar, QStyle::SC_ScrollBarSlider).translated(origin);
    const QRect groove = movingPart(bar, QStyle::CC_ScrollBar, QStyle::SC_ScrollBarGroove).translated(origin);
    ASSERT_LT(thumb.bottom() + 20, groove.bottom());
    const QRgb empty = img.pixel(groove.center().x(), groove.bottom() - 10);
    const double shown = strongest(img, QRect(thumb.center().x() - 1, thumb.center().y() - 10, 3, 20), empty);
    std::printf("%s: scroll thumb %.2f:1 on %06x\n", GetParam() == OrvelScheme::dark ? "dark" : "light", shown, empty & 0xffffff);
    EXPECT_GE(shown, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Schemes, Contrast, ::testing::Values(OrvelScheme::light, OrvelScheme::dark),
                         [](const auto& info) { return info.param == OrvelScheme::dark ? "dark" : "light"; });

} // namespace
