#include "camera/AnchorGridView.h"
#include "camera/CameraOverlayConfigurationWindow.h"
#include "camera/CameraVideoCapture.h"
#include "camera/PersonSegmenter.h"
#include "camera/VirtualBackgroundGrid.h"
#include "camera/VirtualBackgroundImageStore.h"
#include "core/AppMessages.h"
#include "core/CameraBackgroundSelection.h"
#include "core/MessageCenter.h"
#include "core/SettingsManager.h"
#include "platform/UserDefaults.h"
#include "platform/x11/CompositingManager.h"
#include "platform/x11/X11WindowStack.h"

#include "TestSupport.h"
#include "X11TestWindow.h"
#include "Xdotool.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

QString wid(const QWidget* w)
{
    return QString::number(w->winId());
}

// Clicks the middle of a child widget through the X server.
void clickOn(QWidget* child)
{
    const QPoint at = child->mapTo(child->window(), child->rect().center());
    test::xdotool({"mousemove", "--window", wid(child->window()), QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

struct Geometry {
    int x = -1, y = -1, width = 0, height = 0, depth = 0;
    QRect rect() const { return {x, y, width, height}; }
};

Geometry xwininfo(const QWidget* w)
{
    const QString out = QString::fromUtf8(test::runProgram("xwininfo", {"-id", wid(w)}));
    auto field = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(out).captured(1).toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"), field("Depth")};
}

QString picturePath(const QString& dir, const QString& name, qint64 padTo = 0)
{
    QImage img(64, 40, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    const QString path = dir + "/" + name;
    img.save(path, "PNG");
    if (padTo > 0) {
        QFile f(path);
        f.open(QIODevice::Append);
        f.write(QByteArray(int(padTo - f.size()), '\0'));
    }
    return path;
}

class CameraWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingsManager& s = SettingsManager::shared();
        s.setAccountBrandColorHex(std::nullopt);
        s.setCameraVirtualBackground(CameraBackgroundSelection::none());
        s.setCameraVirtualBackgroundImages({});
        s.setCameraBackgroundBlurEnabled(false);
        OnnxPersonSegmenter::overrideAvailabilityForTesting(true);
    }
    void TearDown() override
    {
        OnnxPersonSegmenter::overrideAvailabilityForTesting(std::nullopt);
        VirtualBackgroundGrid::setFilePickerForTesting({});
    }
};

} // namespace

TEST_F(CameraWindows, GridTilesPickImportAndRemove)
{
    SettingsManager& s = SettingsManager::shared();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new VirtualBackgroundGrid;
    layout->addWidget(grid);
    window.resize(420, 200);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    EXPECT_EQ(grid->tiles().size(), 1u + 8 + 0 + 1);
    s.setAccountBrandColorHex(QStringLiteral("#5AE896"));
    test::processEvents(50ms);
    ASSERT_EQ(grid->tiles().size(), 1u + 1 + 8 + 1);
    EXPECT_EQ(grid->tiles()[1]->accessibleName(), "Your brand color");
    EXPECT_EQ(grid->tiles()[2]->accessibleName(), "Blue & black");

    // A preset switches the blur off; "No background" leaves the blur alone.
    s.setCameraBackgroundBlurEnabled(true);
    clickOn(grid->tiles()[2]);
    ASSERT_TRUE(test::waitUntil([&] { return s.cameraVirtualBackground() == CameraBackgroundSelection::preset(CameraBackgroundPreset::blueBlack); }));
    EXPECT_FALSE(s.cameraBackgroundBlurEnabled());
    EXPECT_TRUE(grid->tiles()[2]->isSelected());
    s.setCameraBackgroundBlurEnabled(true);
    clickOn(grid->tiles()[0]);
    ASSERT_TRUE(test::waitUntil([&] { return s.cameraVirtualBackground() == CameraBackgroundSelection::none(); }));
    EXPECT_TRUE(s.cameraBackgroundBlurEnabled());

    // Adding a picture appends it and selects it.
    QTemporaryDir dir;
    VirtualBackgroundGrid::setFilePickerForTesting([&] { return picturePath(dir.path(), "mine.png"); });
    clickOn(grid->tiles().back());
    ASSERT_TRUE(test::waitUntil([&] { return s.cameraVirtualBackgroundImages().size() == 1; }));
    const QString name = s.cameraVirtualBackgroundImages().first();
    EXPECT_EQ(s.cameraVirtualBackground(), CameraBackgroundSelection::customImage(name));
    EXPECT_FALSE(s.cameraBackgroundBlurEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return grid->tiles().size() == 12u; }));
    EXPECT_EQ(grid->tiles()[10]->accessibleName(), "Custom background");
    EXPECT_TRUE(grid->tiles()[10]->isSelected());

    // One byte over the limit: the alert says so and nothing is added.
    VirtualBackgroundGrid::setFilePickerForTesting(
        [&] { return picturePath(dir.path(), "big.png", VirtualBackgroundImageStore::kMaxFileSize + 1); });
    QString alertText, alertInfo;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            alertText = box->text();
            alertInfo = box->informativeText();
            box->accept();
        }
    });
    poll.start();
    clickOn(grid->tiles().back());
    ASSERT_TRUE(test::waitUntil([&] { return !alertText.isEmpty(); }, 10s));
    poll.stop();
    EXPECT_EQ(alertText, "Couldn't add background");
    EXPECT_EQ(alertInfo, "File is too large. Maximum size is 10MB.");
    EXPECT_EQ(s.cameraVirtualBackgroundImages().size(), 1);

    // Removing the selected picture selects none and deletes the file.
    VirtualBackgroundGrid::removeBackground(name);
    EXPECT_EQ(s.cameraVirtualBackground(), CameraBackgroundSelection::none());
    EXPECT_TRUE(s.cameraVirtualBackgroundImages().isEmpty());
    EXPECT_FALSE(VirtualBackgroundImageStore::url(name));
    // The choice is stored in its text form.
    s.setCameraVirtualBackground(CameraBackgroundSelection::preset(CameraBackgroundPreset::yellow));
    EXPECT_EQ(UserDefaults::standard().stringValue("cameraVirtualBackground"), "preset:yellow");
}

TEST_F(CameraWindows, WithoutSegmentationTheGridIsDisabledAndSaysWhy)
{
    OnnxPersonSegmenter::overrideAvailabilityForTesting(false);
    VirtualBackgroundGrid grid;
    grid.show();
    EXPECT_FALSE(grid.isEnabled());
    // What is missing and what the user can do, with nothing meant for a developer.
    EXPECT_TRUE(grid.toolTip().contains("is missing")) << grid.toolTip().toStdString();
    EXPECT_TRUE(grid.toolTip().contains("Reinstall Tavimo")) << grid.toolTip().toStdString();
    EXPECT_FALSE(grid.toolTip().contains("scripts/")) << grid.toolTip().toStdString();
    EXPECT_FALSE(grid.toolTip().contains(".sh")) << grid.toolTip().toStdString();
    for (auto* tile : grid.tiles())
        EXPECT_EQ(tile->toolTip(), grid.toolTip());
    SettingsManager::shared().setCameraBackgroundBlurEnabled(false);
    clickOn(grid.tiles()[1]);
    test::processEvents(200ms);
    EXPECT_EQ(SettingsManager::shared().cameraVirtualBackground(), CameraBackgroundSelection::none());
}

TEST(CameraBubblePlacement, CornersOfAnyDisplay)
{
    const struct {
        QRect frame;
        OverlayAnchor anchor;
        QPoint expected;
    } cases[] = {
        {{0, 0, 1920, 1080}, OverlayAnchor::bottomRight, {1480, 732}},
        {{0, 0, 1920, 1080}, OverlayAnchor::bottomLeft, {80, 732}},
        {{1920, 0, 2560, 1440}, OverlayAnchor::bottomRight, {4040, 1092}},
        {{1920, 0, 2560, 1440}, OverlayAnchor::bottomLeft, {2000, 1092}},
        {{0, 1080, 1920, 1080}, OverlayAnchor::bottomLeft, {80, 1812}}, // a display below the first
    };
    for (const auto& c : cases)
        EXPECT_EQ(CameraOverlayConfigurationWindow::placement(c.frame, QSizeF(360, 268), 80, c.anchor), c.expected)
            << c.frame.x() << "," << c.frame.y();
}

TEST(CameraBubbleWindow, SitsInTheChosenCornerAndItsCloseButtonHidesIt)
{
    SettingsManager& s = SettingsManager::shared();
    s.setOverlayRelativeSize(0.25);
    s.setOverlayMargin(80);
    s.setOverlayAnchor(OverlayAnchor::bottomRight);
    s.setOverlayVisible(true);
    int hides = 0, closes = 0;
    const MessageObservation hid(MessageCenter::defaultCenter().observe<CameraOverlayConfigWindowDidHide>(
        [&](const CameraOverlayConfigWindowDidHide&) { ++hides; }));
    const MessageObservation closed(MessageCenter::defaultCenter().observe<CameraOverlayConfigWindowDidClose>(
        [&](const CameraOverlayConfigWindowDidClose&) { ++closes; }));

    CameraOverlayConfigurationWindow window;
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    test::processEvents(200ms);
    Geometry g = xwininfo(&window);
    EXPECT_EQ(g.width, 360);
    EXPECT_EQ(g.height, 268);
    EXPECT_EQ(QPoint(g.x, g.y), QPoint(1480, 732));

    // The left cell of the corner picker stores "bottomLeft"; the next placement follows it.
    QWidget pickerWindow;
    auto* anchors = new AnchorGridView(&pickerWindow);
    anchors->setSelectedAnchor(s.overlayAnchor());
    QObject::connect(anchors, &AnchorGridView::anchorClicked, [](OverlayAnchor a) { SettingsManager::shared().setOverlayAnchor(a); });
    pickerWindow.resize(200, 60);
    anchors->move(20, 20);
    pickerWindow.show();
    ASSERT_TRUE(test::waitUntil([&] { return pickerWindow.windowHandle()->isExposed(); }));
    const QList<QAbstractButton*> cells = anchors->findChildren<QAbstractButton*>();
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[0]->accessibleName(), "Bottom Left");
    EXPECT_EQ(cells[1]->accessibleName(), "Bottom Right");
    EXPECT_TRUE(cells[1]->isChecked());
    // Only the cell says which corner is chosen; the grid adds no second announcement of it.
    EXPECT_TRUE(anchors->accessibleDescription().isEmpty());
    clickOn(cells[0]);
    ASSERT_TRUE(test::waitUntil([&] { return s.overlayAnchor() == OverlayAnchor::bottomLeft; }));
    EXPECT_EQ(UserDefaults::standard().stringValue("overlayAnchor"), "bottomLeft");
    window.placeOnTargetDisplay();
    ASSERT_TRUE(test::waitUntil([&] { return xwininfo(&window).x == 80; }));
    EXPECT_EQ(xwininfo(&window).y, 732);

    // Hovering shows the close button; clicking it stops the camera and hides the window once.
    const QRect button = window.previewView()->closeButtonRect();
    test::xdotool({"mousemove", "--window", wid(&window), "100", "100"});
    test::xdotool({"mousemove", "--window", wid(&window), QString::number(button.center().x()), QString::number(button.center().y())});
    ASSERT_TRUE(test::waitUntil([&] { return window.previewView()->showsCloseButton(); }));
    // The button fades in rather than appearing at once.
    EXPECT_TRUE(test::waitUntil([&] { return window.previewView()->closeButtonOpacity() == 1.0; }));
    test::xdotool({"click", "1"});
    ASSERT_TRUE(test::waitUntil([&] { return !window.isVisible(); }));
    test::processEvents(100ms);
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(CameraVideoCapture::shared().isCapturing());
    EXPECT_TRUE(s.overlayVisible()); // no recording: the setting is left alone

    // Shown again: same window, back in its corner; close posts only the close message.
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
    window.closeWindow();
    test::processEvents(50ms);
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(closes, 1);
    s.setOverlayAnchor(OverlayAnchor::bottomRight);
}

namespace {

// What the X screen shows, as the compositing manager put it there, without the pointer.
QImage grabScreen()
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("screen.png"));
    int status = -1;
    test::runProgram(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-video_size", "1920x1080", "-i",
                      qEnvironmentVariable("DISPLAY"), "-frames:v", "1", png},
                     &status);
    return status == 0 ? QImage(png) : QImage();
}

int brightness(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c); }

// Shows the window and waits until the X server has it on screen.
void showBubble(CameraOverlayConfigurationWindow& window)
{
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    test::processEvents(200ms);
}

} // namespace

TEST(CameraBubbleWindow, ShadowAndSmoothCornersUnderACompositingManagerTheCutShapeWithoutOne)
{
    SettingsManager& s = SettingsManager::shared();
    s.setOverlayRelativeSize(0.25);
    s.setOverlayMargin(80);
    s.setOverlayAnchor(OverlayAnchor::bottomRight);
    s.setOverlayCornerRadius(28);
    constexpr uint32_t kBelow = 0x808080;
    test::X11TestWindow below(QRect(0, 0, 1920, 1080), kBelow, /*overrideRedirect*/ false);
    test::xdotool({"mousemove", "5", "5"});
    const QRect bubble(1480, 732, 360, 268);

    // No compositing manager: the window is the bubble, cut to its rounded shape.
    ASSERT_FALSE(CompositingManager::isRunning());
    CameraOverlayConfigurationWindow window;
    showBubble(window);
    EXPECT_FALSE(window.paintsShadow());
    EXPECT_FALSE(window.mask().isEmpty());
    EXPECT_EQ(window.bubbleGeometry(), bubble);
    EXPECT_EQ(xwininfo(&window).rect(), bubble);
    window.hide();

    // With one, shown again: a window with alpha, larger by the shadow, the bubble where it was.
    QProcess manager;
    manager.start(QStringLiteral("xcompmgr"), QStringList{});
    ASSERT_TRUE(manager.waitForStarted());
    ASSERT_TRUE(test::waitUntil(&CompositingManager::isRunning, 10s)) << "xcompmgr took no screen";
    showBubble(window);
    ASSERT_TRUE(window.paintsShadow());
    EXPECT_TRUE(window.mask().isEmpty());
    EXPECT_EQ(window.bubbleGeometry(), bubble);
    const Geometry g = xwininfo(&window);
    EXPECT_EQ(g.depth, 32);
    EXPECT_EQ(g.rect(), window.geometry());
    EXPECT_TRUE(g.rect().adjusted(1, 1, -1, -1).contains(bubble)) << "no room for the shadow on some side";
    const QRect inWindow = bubble.translated(-window.geometry().topLeft());
    EXPECT_EQ(window.previewView()->geometry(), inWindow);
    // Only the bubble takes clicks: on the shadow they reach the window below.
    EXPECT_EQ(X11WindowStack::inputRegion(window.winId()), std::optional(std::vector<QRect>{inWindow}));

    QImage painted(window.size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    window.render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
    auto alpha = [&](QPoint p) { return qAlpha(painted.pixel(p)); };
    EXPECT_EQ(alpha(inWindow.center()), 255);
    // The corner's curve is smoothed: along it pixels are partly covered (a hard edge, as a
    // window shape cuts it, leaves none but the shadow's faint ones).
    int partial = 0;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 28; ++x) {
            const int a = alpha(inWindow.topLeft() + QPoint(x, y));
            partial += a > 40 && a < 215;
        }
    EXPECT_GE(partial, 10) << "the rounded corner has hard edges";
    EXPECT_LT(alpha(inWindow.topLeft() + QPoint(1, 1)), 40) << "the corner outside the curve is not see-through";
    // The shadow: some alpha outside the bubble, fading away from it.
    const int cx = inWindow.center().x(), cy = inWindow.center().y();
    const int b1 = alpha({cx, inWindow.bottom() + 2}), b2 = alpha({cx, inWindow.bottom() + 10});
    EXPECT_GT(b1, b2);
    EXPECT_GT(b2, 0);
    const int l1 = alpha({inWindow.left() - 2, cy}), l2 = alpha({inWindow.left() - 10, cy});
    EXPECT_GT(l1, l2);
    EXPECT_GT(l1, 0);
    // It has faded out at the window's edges, so no side of it is cut off.
    for (const QPoint edge : {QPoint(0, cy), QPoint(painted.width() - 1, cy), QPoint(cx, 0), QPoint(cx, painted.height() - 1)})
        EXPECT_EQ(alpha(edge), 0) << edge.x() << "," << edge.y();

    // On screen: the window below shows through the cut-off corner and darkens under the bubble.
    QImage screen;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            test::processEvents(50ms);
            screen = grabScreen();
            return !screen.isNull() && (screen.pixel(bubble.center()) & 0xFFFFFF) != kBelow;
        },
        15s));
    EXPECT_GT(brightness(screen.pixel(bubble.topLeft() + QPoint(1, 1))), 300) << "the corner came out black";
    // Between the black bubble and the grey below, the curve's pixels blend the two; a window
    // shape would leave only one or the other.
    int blended = 0;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 28; ++x) {
            const int b = brightness(screen.pixel(bubble.topLeft() + QPoint(x, y)));
            blended += b > 60 && b < 300;
        }
    EXPECT_GE(blended, 10) << "the rounded corner has hard edges on screen";
    EXPECT_LT(brightness(screen.pixel(bubble.center().x(), bubble.bottom() + 2)), 3 * 0x80) << "no shadow below";
    EXPECT_EQ(screen.pixel(bubble.center().x(), bubble.bottom() + 60) & 0xFFFFFF, kBelow);

    // The manager gone, the next showing is the cut shape again, in the same place.
    window.hide();
    manager.terminate();
    ASSERT_TRUE(manager.waitForFinished(5000));
    ASSERT_TRUE(test::waitUntil([] { return !CompositingManager::isRunning(); }));
    showBubble(window);
    EXPECT_FALSE(window.paintsShadow());
    EXPECT_FALSE(window.mask().isEmpty());
    EXPECT_EQ(xwininfo(&window).rect(), bubble);
    EXPECT_NE(xwininfo(&window).depth, 32);
    window.closeWindow();
}
