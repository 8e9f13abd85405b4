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

#include "TestSupport.h"
#include "Xdotool.h"

#include <QApplication>
#include <QMessageBox>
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
    int x = -1, y = -1, width = 0, height = 0;
};

Geometry xwininfo(const QWidget* w)
{
    const QString out = QString::fromUtf8(test::runProgram("xwininfo", {"-id", wid(w)}));
    auto field = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(out).captured(1).toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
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
