// The zoom inspector and target picker as widgets: what they show, the level field's commits,
// adding focus points, picker drags and nudges, and the still loader over a real video.
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomLevelField.h"
#include "editor/ZoomPickerStillLoader.h"
#include "editor/ZoomTargetPickerView.h"
#include "design/OrvelButton.h"
#include "design/OrvelTypography.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace orvel;

namespace {

ZoomKeyframe kf(std::string id, double start, double end, double in, double out, NormalizedPoint target = {0.5, 0.5},
                double scale = 2)
{
    ZoomKeyframe k;
    k.id = std::move(id);
    k.startTime = start;
    k.endTime = end;
    k.inDuration = in;
    k.outDuration = out;
    k.source = ZoomSource::manual;
    k.target = target;
    k.scale = scale;
    return k;
}

struct Inspector {
    std::vector<ZoomKeyframe> keyframes;
    std::optional<std::string> active;
    bool stopSelected = false;
    std::vector<std::string> selected, deletedStops;
    int backs = 0, deletedChains = 0;
    std::unique_ptr<ZoomInspectorView> view;

    Inspector(std::vector<ZoomKeyframe> ks, std::optional<std::string> activeID, double playhead)
        : keyframes(std::move(ks))
        , active(std::move(activeID))
    {
        ZoomInspectorView::Inputs in;
        in.keyframes = ZoomBinding<std::vector<ZoomKeyframe>>::over(&keyframes);
        in.activeStopID = ZoomBinding<std::optional<std::string>>::over(&active);
        in.stopSelected = ZoomBinding<bool>::over(&stopSelected);
        in.canvasSize = {1920, 1080};
        in.playbackPosition = playhead;
        in.onBack = [this] { ++backs; };
        in.onDeleteChain = [this] { ++deletedChains; };
        in.onDeleteStop = [this](const std::string& id) { deletedStops.push_back(id); };
        in.onSelectStop = [this](const std::string& id) {
            selected.push_back(id);
            active = id;
            view->refresh();
        };
        view = std::make_unique<ZoomInspectorView>(std::move(in));
        view->resize(320, 720);
        view->show();
        test::processEvents();
    }

    template <typename W>
    QList<W*> all() const { return view->findChildren<W*>(); }
    QStringList labels() const
    {
        QStringList out;
        for (QLabel* l : all<QLabel>())
            if (l->isVisibleTo(view.get()))
                out << l->text();
        return out;
    }
    OrvelButton* button(const QString& text) const
    {
        for (OrvelButton* b : all<OrvelButton>())
            if (b->text() == text || b->accessibleName() == text)
                return b;
        return nullptr;
    }
    void type(const QString& text, bool submit)
    {
        ZoomLevelField* field = view->levelField();
        view->activateWindow();
        QApplication::setActiveWindow(view.get());
        field->setFocus();
        test::waitUntil([&] { return field->hasFocus(); }, std::chrono::seconds(5));
        field->selectAll();
        field->insert(text);
        if (submit) {
            QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(field, &ret);
        }
    }
};

void send(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {})
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(ZoomInspector, WithoutAnActiveFocusPoint)
{
    Inspector in({kf("a", 0, 2, 1, 0.5), kf("b", 5, 7, 1, 0.5)}, std::nullopt, 1);
    const QStringList labels = in.labels();
    EXPECT_TRUE(labels.contains("Zoom 1 of 2"));
    EXPECT_TRUE(labels.contains(QString::fromUtf8("0:00.0 – 0:00.0")));
    EXPECT_TRUE(labels.contains("Drag to reposition"));
    EXPECT_TRUE(labels.contains("Move the playhead inside this zoom to add a focus point."));
    EXPECT_FALSE(in.button("Reset to center")->isEnabled());
    EXPECT_FALSE(in.button("Add focus point at playhead")->isEnabled());
    EXPECT_EQ(in.view->levelField()->text(), QString::fromUtf8("1.75×"));
    // A screen reader hears the level in words as the field's and the slider's value.
    for (QWidget* control : {static_cast<QWidget*>(in.view->levelField()), static_cast<QWidget*>(in.view->levelSlider())}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Zoom level"));
        EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("1.75 times"));
        EXPECT_NE(a->text(QAccessible::Description), QStringLiteral("1.75 times"));
    }
    ASSERT_NE(QAccessible::queryAccessibleInterface(in.view->levelField())->textInterface(), nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(in.view->levelField())->textInterface()->text(0, -1), QString::fromUtf8("1.75×"));
    // Changing the level without a focus point changes nothing.
    in.view->levelSlider()->setValue(in.view->levelSlider()->maximum());
    EXPECT_EQ(in.keyframes[0].scale, 2);
}

TEST(ZoomInspector, SpanAndRowTimesReadTheNearestTenth)
{
    // 0.05-59.96 s, its focus point at 0.25 s: each time rounds up where a cut-off would not.
    Inspector in({kf("a", 0.05, 59.96, 0.2, 0.5)}, std::string("a"), 1);
    EXPECT_TRUE(in.labels().contains(QString::fromUtf8("0:00.1 – 1:00.0"))) << in.labels().join('|').toStdString();
    QAbstractButton* row = nullptr;
    for (QAbstractButton* b : in.all<QAbstractButton>())
        if (b->accessibleName().startsWith("Focus point 1,"))
            row = b;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleName(), QStringLiteral("Focus point 1, 0:00.3"));
}

// The inspector's words are set in the editor's own, smaller type, as the sidebar around it is:
// the title in its headline, the level's name in its callout, the times, caption and refusal in
// its caption and the 1×-3× ticks in its small caption.
TEST(ZoomInspector, WordsAreInTheEditorsType)
{
    Inspector in({kf("a", 0, 2, 1, 0.5)}, std::string("a"), 5);  // a playhead outside the zoom
    const auto& type = OrvelTypography::editor();
    const auto shown = [&](const QString& text) -> QLabel* {
        for (QLabel* l : in.all<QLabel>())
            if (l->isVisibleTo(in.view.get()) && l->text() == text)
                return l;
        return nullptr;
    };
    const struct {
        QString text;
        const QFont& font;
    } cases[] = {
        {QStringLiteral("Zoom 1 of 1"), type.headline},
        {QString::fromUtf8("0:00.0 – 0:02.0"), type.caption},
        {QStringLiteral("Drag to reposition"), type.caption},
        {QStringLiteral("Zoom level"), type.callout},
        {QString::fromUtf8("1×"), type.captionSmall},
        {QString::fromUtf8("3×"), type.captionSmall},
        {QStringLiteral("Move the playhead inside this zoom to add a focus point."), type.caption},
    };
    for (const auto& c : cases) {
        QLabel* label = shown(c.text);
        ASSERT_NE(label, nullptr) << c.text.toStdString() << " in " << in.labels().join('|').toStdString();
        EXPECT_EQ(label->font().family(), c.font.family()) << c.text.toStdString();
        EXPECT_EQ(label->font().pixelSize(), c.font.pixelSize()) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), c.font.pointSizeF()) << c.text.toStdString();
        EXPECT_EQ(label->font().weight(), c.font.weight()) << c.text.toStdString();
    }
}

// Dragged anywhere along its track, the slider sets a level in steps of 0.05 and the field shows it.
TEST(ZoomInspector, TheLevelSliderMovesInSteps)
{
    Inspector in({kf("a", 0, 2, 1, 0.5)}, std::string("a"), 1);
    QSlider* slider = in.view->levelSlider();
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect knob = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    ASSERT_FALSE(knob.isEmpty());
    const QPointF from = knob.center();
    send(slider, QEvent::MouseButtonPress, from, Qt::LeftButton);
    std::set<double> levels;
    for (int dx = -slider->width(); dx <= slider->width(); dx += 3) {
        send(slider, QEvent::MouseMove, from + QPointF(dx, 0), Qt::LeftButton);
        const double level = in.keyframes[0].scale;
        levels.insert(level);
        EXPECT_NEAR(level * 20, std::round(level * 20), 1e-9) << "dragged " << dx << " to " << level;
        EXPECT_EQ(in.view->levelField()->text(), formatZoomScale(level));
    }
    send(slider, QEvent::MouseButtonRelease, from, Qt::NoButton);
    EXPECT_EQ(*levels.begin(), 1);
    EXPECT_EQ(*levels.rbegin(), 3);
}

TEST(ZoomInspector, LevelFieldCommitsTypedText)
{
    Inspector in({kf("a", 0, 2, 1, 0.5, {0.05, 0.95}), kf("b", 1.5, 4, 1.5, 0.5)}, std::string("a"), 1);
    struct Case {
        const char* typed;
        double level;
        const char* shown;
    };
    const Case cases[] = {{"2,5", 2.5, "2.50×"}, {"4", 3, "3×"}, {"0.5", 1, "1×"}, {"2.5x", 2.5, "2.50×"},
                          {"abc", 2.5, "2.50×"}, {"2.5\n", 2.5, "2.50×"}};
    for (const Case& c : cases) {
        in.type(QString::fromUtf8(c.typed), true);
        EXPECT_DOUBLE_EQ(in.keyframes[0].scale, c.level) << c.typed;
        EXPECT_EQ(in.view->levelField()->text(), QString::fromUtf8(c.shown)) << c.typed;
        if (c.typed == std::string("2,5")) {
            // The target followed the level into the frame.
            EXPECT_NEAR(in.keyframes[0].target.x, 0.2, 1e-12);
            EXPECT_NEAR(in.keyframes[0].target.y, 0.8, 1e-12);
        }
    }
    EXPECT_EQ(in.view->levelSlider()->value(), 50);  // 2.5 in steps of 0.05

    // Typed but not submitted: a level change elsewhere leaves the text; leaving commits it.
    in.type("1,5", false);
    in.keyframes[0].scale = 2.0;
    in.view->refresh();
    EXPECT_EQ(in.view->levelField()->text(), QStringLiteral("1,5"));
    in.view->levelSlider()->setFocus();
    test::waitUntil([&] { return !in.view->levelField()->hasFocus(); }, std::chrono::seconds(2));
    EXPECT_DOUBLE_EQ(in.keyframes[0].scale, 1.5);
    EXPECT_EQ(in.view->levelField()->text(), QString::fromUtf8("1.50×"));

    // Another focus point becoming active refreshes the text even while the field has focus.
    in.type("2", false);
    in.active = "b";
    in.view->refresh();
    EXPECT_EQ(in.view->levelField()->text(), QString::fromUtf8("2×"));
}

TEST(ZoomInspector, RowsAddAndRefusals)
{
    // 0–1.6 s peak 1.0 and 1.4–3.0 s peak 2.0.
    Inspector in({kf("a", 0, 1.6, 1.0, 0.6), kf("b", 1.4, 3.0, 0.6, 1.0)}, std::string("a"), 1.3);
    EXPECT_TRUE(in.labels().contains(QString::fromUtf8(
        "Too close to a focus point — they need at least 0.4 seconds between them.")));
    EXPECT_FALSE(in.button("Add focus point at playhead")->isEnabled());
    EXPECT_TRUE(in.labels().contains("Editing focus 1"));

    in.view->setPlaybackPosition(1.5);
    OrvelButton* add = in.button("Add focus point at playhead");
    ASSERT_TRUE(add->isEnabled());
    add->click();
    ASSERT_EQ(in.keyframes.size(), 3u);
    EXPECT_TRUE(in.stopSelected);
    EXPECT_EQ(in.active, in.keyframes[1].id);
    EXPECT_NEAR(in.keyframes[1].startTime, 1.1, 1e-9);
    EXPECT_TRUE(in.labels().contains("Editing focus 2"));
    // A screen reader hears which row is the one being edited.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int rowsRead = 0;
    for (QAbstractButton* b : in.all<QAbstractButton>()) {
        if (!b->accessibleName().startsWith("Focus point "))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->state().selected, b->accessibleName().startsWith("Focus point 2,")) << b->accessibleName().toStdString();
        EXPECT_TRUE(a->actionInterface() && a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        ++rowsRead;
    }
    EXPECT_EQ(rowsRead, 3);

    // Keyboard focus moving onto a row selects its focus point.
    QAbstractButton* third = nullptr;
    for (QAbstractButton* b : in.all<QAbstractButton>())
        if (b->accessibleName().startsWith("Focus point 3,"))
            third = b;
    ASSERT_TRUE(third);
    in.view->activateWindow();
    QApplication::setActiveWindow(in.view.get());
    third->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return !in.selected.empty(); }, std::chrono::seconds(2)));
    EXPECT_EQ(in.selected.back(), "b");

    // Each row has its delete.
    OrvelButton* del = in.button("Delete focus point 3");
    ASSERT_TRUE(del);
    del->click();
    EXPECT_EQ(in.deletedStops, std::vector<std::string>{"b"});
    in.button("Back")->click();
    EXPECT_EQ(in.backs, 1);
    for (QAbstractButton* b : in.all<QAbstractButton>())
        if (b->accessibleName() == "Delete zoom")
            b->click();
    EXPECT_EQ(in.deletedChains, 1);

    // A lone focus point cannot be deleted from its row.
    Inspector one({kf("s", 0, 2, 1, 0.5)}, std::string("s"), 0.5);
    OrvelButton* lone = one.button("Delete focus point 1");
    ASSERT_TRUE(lone);
    EXPECT_FALSE(lone->isEnabled());
    EXPECT_EQ(lone->toolTip(), QStringLiteral("A zoom needs at least one focus point. Delete the zoom instead."));
    EXPECT_TRUE(one.labels().contains("Drag to reposition"));
}

TEST(ZoomTargetPicker, DragsSnapAndNudgesReportTargets)
{
    ZoomTargetPickerView picker;
    ZoomTargetPickerView::Inputs in;
    in.stops = {kf("a", 0, 2, 1, 0.5, {0.4, 0.4}, 2), kf("b", 1.5, 4, 1.5, 0.5, {0.7, 0.7}, 2)};
    in.activeStopID = "a";
    in.canvasSize = {1920, 1080};
    picker.setInputs(in);
    picker.resize(400, 225);
    picker.show();
    test::processEvents();
    std::vector<NormalizedPoint> reported;
    std::vector<std::string> tapped;
    picker.onDragActive = [&](NormalizedPoint p) { reported.push_back(p); };
    picker.onTapStop = [&](const std::string& id) { tapped.push_back(id); };

    const RectD f = picker.frameRect();
    const QPointF handle(f.width * 0.4, f.height * 0.4);
    // The open hand over the zoom area, kept while it is dragged.
    send(&picker, QEvent::MouseMove, handle, Qt::NoButton);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::OpenHandCursor);
    send(&picker, QEvent::MouseButtonPress, handle, Qt::LeftButton);
    send(&picker, QEvent::MouseMove, handle + QPointF(f.width * 0.1 - 4, 0), Qt::LeftButton);  // 4 points short of 1/2
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::OpenHandCursor);
    // A snap draws no guide of its own: the centre line stays bare below the zoom area.
    const QImage snapped = picker.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int accentRows = 0;
    for (int y = int(f.height * 0.75); y < int(f.height * 0.98); ++y) {
        const QColor c = snapped.pixelColor(int(f.x + f.width / 2), int(f.y) + y);
        accentRows += c.blue() > c.red() + 60;
    }
    EXPECT_EQ(accentRows, 0) << "a guide line runs down the centre";
    send(&picker, QEvent::MouseMove, handle + QPointF(f.width * 0.1 - 4, 0), Qt::LeftButton, Qt::AltModifier);
    send(&picker, QEvent::MouseButtonRelease, handle, Qt::NoButton);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_DOUBLE_EQ(reported[0].x, 0.5);
    EXPECT_NEAR(reported[1].x, 0.5 - 4 / f.width, 1e-9);

    QAccessibleInterface* pickerElement = QAccessible::queryAccessibleInterface(&picker);
    ASSERT_TRUE(pickerElement);
    QAccessibleInterface* area = pickerElement->child(0);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->text(QAccessible::Name), QStringLiteral("Zoom area"));
    EXPECT_EQ(area->text(QAccessible::Value), QStringLiteral("Zoom centered 40% across, 40% down."));

    reported.clear();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
    QApplication::sendEvent(&picker, &right);
    EXPECT_TRUE(right.isAccepted());
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0].x, 0.5, 1e-9);

    // The other stop's dot: a click picks it.
    const auto rows = ZoomInspectorOperations::focusRows(in.stops, in.activeStopID);
    const auto markers = ZoomTargetPickerGeometry::focusMarkers(rows, in.stops, f);
    ASSERT_EQ(markers.size(), 1u);
    const QPointF dot(markers[0].displayCenter.x, markers[0].displayCenter.y);
    send(&picker, QEvent::MouseButtonPress, dot, Qt::LeftButton);
    send(&picker, QEvent::MouseButtonRelease, dot, Qt::NoButton);
    EXPECT_EQ(tapped, std::vector<std::string>{"b"});

    // Without an active stop there is nothing to drag or nudge.
    in.activeStopID.reset();
    picker.setInputs(in);
    reported.clear();
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&picker, &left);
    EXPECT_TRUE(reported.empty());
}

// The centre dot casts a soft shadow a point down: below the dot the darkening fades over a few
// rows instead of stopping at an edge.
TEST(ZoomTargetPicker, TheCentreDotsShadowIsBlurred)
{
    ZoomTargetPickerView picker;
    ZoomTargetPickerView::Inputs in;
    in.stops = {kf("a", 0, 2, 1, 0.5, {0.5, 0.5}, 2)};
    in.activeStopID = "a";
    in.canvasSize = {1920, 1080};
    picker.setInputs(in);
    picker.resize(400, 225);
    picker.show();
    test::processEvents();
    const QImage shot = picker.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const RectD f = picker.frameRect();
    const int cx = int(f.x + f.width / 2), cy = int(f.y + f.height / 2);
    const auto grey = [&](int dy) { return qGray(shot.pixel(cx, cy + dy)); };
    // The dot's edge is 7 points from its centre; a hard shadow one point down would end at 8.
    const int clear = grey(20);
    EXPECT_LT(grey(8), grey(9));
    EXPECT_LE(grey(9), clear - 8) << "no shadow past the offset dot's edge";
    EXPECT_LT(grey(9), grey(11));
}

TEST(ZoomPickerStillLoader, NewestStillWinsAndBurstsDecodeOnce)
{
    QTemporaryDir dir;
    const QString video = dir.filePath("composite.mp4");
    int status = -1;
    test::runProgram("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=2000x1000:rate=4:duration=2",
                                "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "5", video},
                     &status);
    ASSERT_EQ(status, 0);

    // A placement of (500, 0, 1000, 1000) on 2000 x 1000: decoded at 1280 x 640, cut to 640 x 640.
    const auto crop = ZoomTargetPickerGeometry::normalizedCrop(RectD{500, 0, 1000, 1000}, {2000, 1000});
    const QImage still = ZoomPickerStillLoader::generateThumbnail(video, crop, -3);
    EXPECT_EQ(still.size(), QSize(640, 640));
    EXPECT_EQ(ZoomPickerStillLoader::generateThumbnail(video, std::nullopt, 1).size(), QSize(640, 320));
    EXPECT_TRUE(ZoomPickerStillLoader::generateThumbnail(dir.filePath("missing.mp4"), crop, 1).isNull());

    ZoomPickerStillLoader loader;
    std::vector<QString> delivered;
    std::optional<size_t> deliveredBeforeB;
    loader.connect(&loader, &ZoomPickerStillLoader::stillReady, &loader,
                   [&](const QImage& image, const QString& key) {
                       EXPECT_FALSE(image.isNull());
                       delivered.push_back(key);
                   });
    // The waits below only guard against a hang: what is judged is which stills arrive, in which
    // order. A decode of this size under a thread sanitizer on a loaded machine takes tens of seconds.
    const auto hang = std::chrono::seconds(180);
    for (double t : {0.1, 0.2, 0.3})
        loader.request(video, crop, t);
    ASSERT_TRUE(test::waitUntil([&] { return !delivered.empty(); }, hang));
    EXPECT_EQ(loader.decodesStarted(), 1);
    EXPECT_EQ(delivered.back(), ZoomPickerStillLoader::keyFor(video, 0.3));

    // A decode still running when a newer request arrives still delivers its still, unless the
    // newer one came first: it is never delivered after it.
    delivered.clear();
    loader.request(video, crop, 1.0);
    ASSERT_TRUE(test::waitUntil([&] { return loader.decodesStarted() == 2; }, hang));
    deliveredBeforeB = delivered.size();
    loader.request(video, crop, 1.5);
    ASSERT_TRUE(test::waitUntil([&] { return !delivered.empty() && delivered.back() == ZoomPickerStillLoader::keyFor(video, 1.5); },
                                hang));
    test::processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(delivered.back(), ZoomPickerStillLoader::keyFor(video, 1.5));
    std::vector<QString> after(delivered.begin() + long(*deliveredBeforeB), delivered.end());
    const std::vector<QString> both{ZoomPickerStillLoader::keyFor(video, 1.0), ZoomPickerStillLoader::keyFor(video, 1.5)};
    EXPECT_TRUE(after == both || after == std::vector<QString>{both.back()}) << after.size() << " stills";
    // Superseded while it decoded, its still is stored all the same, and the newer one replaces it
    // when it comes: here the newer frame lies 300 frames after the only key frame, so its decode
    // surely ends after the older one's, at the key frame.
    const QString long_ = dir.filePath("long-gop.mp4");
    test::runProgram("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30:duration=10", "-pix_fmt",
                                "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-g", "600", "-bf", "0", long_},
                     &status);
    ASSERT_EQ(status, 0);
    delivered.clear();
    loader.request(long_, std::nullopt, 0.0);
    ASSERT_TRUE(test::waitUntil([&] { return loader.decodesStarted() == 4; }, hang));
    loader.request(long_, std::nullopt, 9.9);
    ASSERT_TRUE(test::waitUntil([&] { return !delivered.empty() && delivered.back() == ZoomPickerStillLoader::keyFor(long_, 9.9); },
                                hang));
    test::processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(delivered, (std::vector<QString>{ZoomPickerStillLoader::keyFor(long_, 0.0), ZoomPickerStillLoader::keyFor(long_, 9.9)}))
        << "the superseded decode's still was dropped";
}
