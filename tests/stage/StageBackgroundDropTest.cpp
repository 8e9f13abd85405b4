// The background panel in a real window, driven from outside: a file dragged from another program
// (tests/stage/dragsource) through the X server's drag-and-drop protocol, then a preset clicked.

#include "stage/StageBackgroundImageStore.h"
#include "stage/StageBackgroundPanel.h"
#include "stage/StageBackgroundSwatchFill.h"

#include "ContrastMeasure.h"
#include "TestSupport.h"
#include "design/OrvelAppearance.h"
#include "design/OrvelColorPanel.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QProcess>
#include <QPushButton>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 20s;

// xdotool without blocking the event loop: the panel answers the drag while the pointer moves.
void xdo(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(waitUntil([&] { return p.state() == QProcess::NotRunning; }, kDeadline)) << args.join(' ').toStdString();
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
}

void moveTo(QPoint global)
{
    xdo({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

QPoint centreOf(const QWidget* w)
{
    return w->mapToGlobal(w->rect().center());
}

void click(QWidget* w)
{
    moveTo(centreOf(w));
    ASSERT_TRUE(waitUntil([&] { return w->underMouse(); }, kDeadline)) << w->accessibleName().toStdString();
    xdo({QStringLiteral("click"), QStringLiteral("1")});
}

// The visible button of the panel with that text or accessible name (a rebuilt tab leaves its old
// controls hidden until they are deleted).
template <typename T>
T* visibleButton(QWidget* panel, const QString& name)
{
    T* found = nullptr;
    waitUntil([&] {
        for (T* b : panel->findChildren<T*>())
            if (b->isVisible() && (b->text() == name || b->accessibleName() == name))
                found = b;
        return found != nullptr;
    }, kDeadline);
    return found;
}

// A picture with structure, so a decode that moved or mixed pixels would not pass as equal.
QImage picture()
{
    QImage image(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 2, y * 3, (x * y) % 256));
    return image;
}

} // namespace

TEST(StageBackgroundDrop, AFileDraggedFromAnotherProgramBecomesTheBackgroundThenAPresetReplacesIt)
{
    const QString path = scratchDir() + QStringLiteral("/dropped-beach.png");
    ASSERT_TRUE(picture().save(path, "PNG"));

    StageBackground bound = StageBackground::defaultBackground();
    // Nothing listens on the discard port: the built-in row stays on its placeholders.
    StageBackgroundPanel panel(bound, [] {}, QStringLiteral("http://127.0.0.1:9"));
    QObject::connect(&panel, &StageBackgroundPanel::backgroundEdited, [&](const StageBackground& b) { bound = b; });
    // Whatever the test's outcome, the upload does not outlive it (other tests count uploads).
    struct Cleanup {
        ~Cleanup()
        {
            for (const QString& name : StageBackgroundImageStore::uploadedFilenames())
                StageBackgroundImageStore::removeImage(name);
        }
    } cleanup;
    panel.setWindowTitle(QStringLiteral("Background"));
    panel.resize(300, 640);
    panel.move(40, 40);
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }, kDeadline));

    auto* imageTab = visibleButton<QPushButton>(&panel, QStringLiteral("Image"));
    ASSERT_TRUE(imageTab);
    click(imageTab);
    ASSERT_TRUE(waitUntil([&] { return panel.tab() == StageBackgroundPanel::Tab::image; }, kDeadline));
    QWidget* zone = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : panel.findChildren<QWidget*>(QStringLiteral("dropZone")))
            if (w->isVisible())
                zone = w;
        return zone != nullptr;
    }, kDeadline));

    // The drag source: another process, its window to the right of the panel.
    const QRect frame = panel.frameGeometry();
    const QPoint sourceOrigin(frame.right() + 80, frame.top() + 80);
    QProcess source;
    QByteArray said;
    QObject::connect(&source, &QProcess::readyReadStandardOutput, [&] { said += source.readAllStandardOutput(); });
    source.start(qEnvironmentVariable("ORVEL_BINARY_DIR") + QStringLiteral("/tests/stage_drag_source"),
                 {path, QString::number(sourceOrigin.x()), QString::number(sourceOrigin.y())});
    ASSERT_TRUE(source.waitForStarted()) << source.errorString().toStdString() << " (ORVEL_BINARY_DIR unset?)";
    ASSERT_TRUE(waitUntil([&] { return said.contains("ready\n"); }, kDeadline))
        << said.toStdString() << source.readAllStandardError().toStdString();

    // Press in the source, then move onto the drop zone in steps, as a hand would.
    const QPoint from = sourceOrigin + QPoint(80, 60);
    const QPoint to = centreOf(zone);
    moveTo(from);
    xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
    // A test that stops halfway does not leave the button held for the next one.
    struct Release {
        bool held = true;
        ~Release()
        {
            if (held)
                QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
        }
    } release;
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i)
        moveTo(from + (to - from) * i / steps);
    // The zone hears of the drag with the pointer's next position report; each move sends one.
    auto hoverUntil = [&](QPoint at, bool wanted) {
        for (int i = 0; i < 40; ++i) {
            moveTo(at + QPoint(i % 2 ? 3 : -3, 0));
            if (waitUntil([&] { return panel.isDropTargeted() == wanted; }, 500ms))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(hoverUntil(to, true)) << "the drop zone never saw the drag";
    // Off the zone (onto the tab switch above it) and back: the zone lets go, then takes it again.
    ASSERT_TRUE(hoverUntil(centreOf(imageTab), false)) << "the drop zone kept the drag after it left";
    ASSERT_TRUE(hoverUntil(to, true));
    EXPECT_TRUE(bound == StageBackground::defaultBackground()) << "hovering chooses nothing";
    xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    release.held = false;

    ASSERT_TRUE(waitUntil([&] { return bound.as<StageBackground::Image>() != nullptr; }, kDeadline))
        << "no image after the drop; the source said: " << said.toStdString()
        << "; the panel says: " << panel.imageImportError().value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return said.contains("dropped"); }, kDeadline));
    EXPECT_TRUE(said.contains("dropped copy")) << said.toStdString();
    // The panel has read the drop: the source may go.
    source.closeWriteChannel();
    EXPECT_TRUE(waitUntil([&] { return source.state() == QProcess::NotRunning; }, kDeadline));
    EXPECT_FALSE(panel.isDropTargeted());

    const auto* image = bound.as<StageBackground::Image>();
    EXPECT_EQ(image->mode, StageImageMode::fill);
    EXPECT_EQ(panel.lastImageFilename(), image->filename);
    EXPECT_TRUE(StageBackgroundImageStore::uploadedFilenames().contains(image->filename));
    EXPECT_TRUE(image->filename.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(StageBackgroundImageStore::thumbnail(image->filename).convertToFormat(QImage::Format_RGB32), picture());

    // A preset on the gradient tab, clicked: it is the background, and its swatch is ringed.
    auto* gradientTab = visibleButton<QPushButton>(&panel, QStringLiteral("Gradient"));
    ASSERT_TRUE(gradientTab);
    click(gradientTab);
    ASSERT_TRUE(waitUntil([&] { return panel.tab() == StageBackgroundPanel::Tab::gradient; }, kDeadline));
    ASSERT_EQ(panel.gradientKind(), StageBackgroundPanel::GradientKind::linear);
    auto* preset = visibleButton<QAbstractButton>(&panel, QStringLiteral("Yellow blue"));
    ASSERT_TRUE(preset);
    const StageBackground expected = StageBackground::linearGradient(
        QStringLiteral("#F2F085"), QStringLiteral("#8BB5FF"), 90, StageBackgroundEffects{StageBackgroundEffects::animated});
    click(preset);
    ASSERT_TRUE(waitUntil([&] { return bound == expected; }, kDeadline));
    EXPECT_TRUE(panel.background() == expected);
    auto* swatch = preset->findChild<StageBackgroundCircleSwatch*>();
    ASSERT_TRUE(swatch);
    EXPECT_TRUE(swatch->isSelected());
}

// The colour chip opens the program's own colour window (no spin boxes, no screen picker, no
// stock labels): a click in its field and a typed hex value change the background, and its texts
// read on it in both schemes.
TEST(StageBackgroundColourWindow, PickedAndTypedColoursBecomeTheBackground)
{
    StageBackground bound = StageBackground::defaultBackground();
    StageBackgroundPanel panel(bound, [] {}, QStringLiteral("http://127.0.0.1:9"));
    QObject::connect(&panel, &StageBackgroundPanel::backgroundEdited, [&](const StageBackground& b) { bound = b; });
    panel.setWindowTitle(QStringLiteral("Background"));
    panel.resize(300, 640);
    panel.move(40, 40);
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }, kDeadline));
    EditorColorWell* well = nullptr;
    for (EditorColorWell* w : panel.findChildren<EditorColorWell*>())
        if (w->isVisible() && !well)
            well = w;
    ASSERT_NE(well, nullptr);
    click(well);
    OrvelColorPanel* colours = OrvelColorPanel::shared();
    ASSERT_TRUE(waitUntil([&] { return colours->isVisible() && colours->windowHandle()->isExposed(); }, kDeadline));
    auto closeAfter = qScopeGuard([&] { colours->reject(); });
    colours->move(panel.frameGeometry().right() + 40, 60);
    ASSERT_TRUE(waitUntil([&] { return colours->geometry().left() > panel.frameGeometry().right(); }, kDeadline));
    processEvents(300ms);
    EXPECT_TRUE(colours->findChildren<QAbstractSpinBox*>().isEmpty());
    for (QAbstractButton* b : colours->findChildren<QAbstractButton*>())
        EXPECT_FALSE(b->text().contains(QStringLiteral("Pick"))) << b->text().toStdString();

    // The top right of the field: the hue shown at full strength, as the first colour.
    QWidget* field = colours->field();
    moveTo(field->mapToGlobal(QPoint(field->width() - 8, 8)));
    xdo({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] {
        const auto* g = bound.as<StageBackground::LinearGradient>();
        return g && QColor::fromString(g->from).hsvSaturationF() > 0.9 && QColor::fromString(g->from).valueF() > 0.9;
    }, kDeadline)) << "the click in the field did not become the first colour";

    // A typed value.
    QLineEdit* hex = colours->hexField();
    click(hex);
    ASSERT_TRUE(waitUntil([&] { return hex->hasFocus(); }, kDeadline));
    xdo({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdo({QStringLiteral("type"), QStringLiteral("#1E8A4C")});
    ASSERT_TRUE(waitUntil([&] {
        const auto* g = bound.as<StageBackground::LinearGradient>();
        return g && g->from.compare(QStringLiteral("#1E8A4C"), Qt::CaseInsensitive) == 0;
    }, kDeadline)) << "the typed colour did not become the first colour";

    // Its words on its ground, light and dark.
    for (OrvelScheme scheme : {OrvelScheme::light, OrvelScheme::dark}) {
        OrvelAppearance::shared().setOverride(scheme);
        processEvents(200ms);
        const QImage shot = colours->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb ground = shot.pixel(4, 4);
        for (QLabel* label : colours->findChildren<QLabel*>()) {
            const QRect r(label->mapTo(colours, QPoint()), label->size());
            EXPECT_GE(strongest(shot, r, ground), 4.5) << label->text().toStdString();
        }
        // The field's left edge, at its middle height.
        const QPoint at = hex->mapTo(colours, QPoint(0, hex->height() / 2));
        EXPECT_GE(strongest(shot, QRect(at.x(), at.y() - 3, 3, 6), ground), 3.0) << "the hex field's edge";
    }
    OrvelAppearance::shared().setOverride(std::nullopt);
}

// The image tab's preview shows the picture once, scaled to cover, in either mode: "Tile", chosen
// from the mode menu by pointer, becomes the background's mode but does not repeat the preview.
TEST(StageBackgroundImageMode, ThePreviewFillsWithOneCopyInEitherMode)
{
    // Left half red, right half blue: each copy shows one red-to-blue edge.
    QImage halves(64, 36, QImage::Format_RGB32);
    halves.fill(Qt::blue);
    for (int y = 0; y < halves.height(); ++y)
        for (int x = 0; x < halves.width() / 2; ++x)
            halves.setPixel(x, y, qRgb(255, 0, 0));
    const QString path = scratchDir() + QStringLiteral("/halves-mode.png");
    ASSERT_TRUE(halves.save(path, "PNG"));

    StageBackground bound = StageBackground::defaultBackground();
    StageBackgroundPanel panel(bound, [] {}, QStringLiteral("http://127.0.0.1:9"));
    QObject::connect(&panel, &StageBackgroundPanel::backgroundEdited, [&](const StageBackground& b) { bound = b; });
    struct Cleanup {
        ~Cleanup()
        {
            for (const QString& name : StageBackgroundImageStore::uploadedFilenames())
                StageBackgroundImageStore::removeImage(name);
        }
    } cleanup;
    panel.resize(300, 640);
    panel.move(40, 40);
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }, kDeadline));
    auto* imageTab = visibleButton<QPushButton>(&panel, QStringLiteral("Image"));
    ASSERT_TRUE(imageTab);
    click(imageTab);
    ASSERT_TRUE(waitUntil([&] { return panel.tab() == StageBackgroundPanel::Tab::image; }, kDeadline));
    panel.importImageFile(path);
    ASSERT_TRUE(waitUntil([&] { return bound.as<StageBackground::Image>() != nullptr; }, kDeadline));

    // Red-to-blue edges along the preview's middle row, as the screen shows it.
    const auto edges = [&] {
        QWidget* preview = nullptr;
        waitUntil([&] {
            for (QWidget* w : panel.findChildren<QWidget*>(QStringLiteral("backgroundPreview")))
                if (w->isVisible())
                    preview = w;
            return preview != nullptr;
        }, kDeadline);
        if (!preview)
            return -1;
        processEvents(200ms);
        const QImage shot = preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        bool wasRed = false;
        const int y = shot.height() / 2;
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            const bool red = c.red() > 200 && c.blue() < 60, blue = c.blue() > 200 && c.red() < 60;
            if (blue && wasRed)
                ++count;
            if (red || blue)
                wasRed = red;
        }
        return count;
    };
    EXPECT_EQ(edges(), 1) << "Fill shows one scaled copy";

    auto* mode = visibleButton<QToolButton>(&panel, QStringLiteral("Fill"));
    ASSERT_TRUE(mode && mode->menu());
    // The menu runs its own loop once open: the pointer is sent on to "Tile" from inside it.
    QMenu* menu = mode->menu();
    QProcess pick;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!menu->isVisible() || pick.state() != QProcess::NotRunning)
            return;
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Tile")) {
                const QPoint at = menu->mapToGlobal(menu->actionGeometry(a).center());
                pick.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                                      QStringLiteral("sleep"), QStringLiteral("0.3"), QStringLiteral("click"),
                                                      QStringLiteral("1")});
            }
    });
    watch.start(50);
    click(mode);
    ASSERT_TRUE(waitUntil([&] {
        const auto* image = bound.as<StageBackground::Image>();
        return image && image->mode == StageImageMode::tile;
    }, kDeadline));
    watch.stop();
    waitUntil([&] { return pick.state() == QProcess::NotRunning; }, kDeadline);
    EXPECT_EQ(edges(), 1) << "the preview fills with one copy whatever the mode";
}
