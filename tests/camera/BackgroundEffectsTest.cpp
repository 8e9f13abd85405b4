#include "camera/CameraBackgroundEffectsProcessor.h"
#include "camera/CameraBackgroundRenderer.h"
#include "camera/CameraBackgroundSpec.h"
#include "camera/PersonSegmenter.h"
#include "camera/VirtualBackgroundImageStore.h"
#include "platform/image/ImageBlur.h"
#include "platform/inference/OnnxRuntime.h"
#include "telemetry/ProductionLog.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace orvel;

namespace {

QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// A segmenter that answers a fixed mask and counts its calls.
struct FixedSegmenter : PersonSegmenter {
    QImage mask;
    int calls = 0;
    std::optional<QImage> segment(const QImage&) override
    {
        ++calls;
        return mask;
    }
};

// Left half background, right half person.
QImage halfMask(int w, int h)
{
    QImage m(w, h, QImage::Format_Grayscale8);
    m.fill(0);
    for (int y = 0; y < h; ++y)
        std::memset(m.scanLine(y) + w / 2, 255, size_t(w - w / 2));
    return m;
}

int maxChannelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

struct CountingRenderer {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    CameraBackgroundEffectsProcessor::Renderer fn()
    {
        return [c = calls](const CameraBackgroundSpec& s, int w, int h) {
            ++*c;
            return renderCameraBackground(s, w, h);
        };
    }
};

CameraBackgroundEffectConfig preset(CameraBackgroundPreset p)
{
    return {CameraBackgroundEffectConfig::Preset {p}};
}

} // namespace

TEST(CameraBackgroundSpecs, BrandStartColourTakesTheDarkOrTheLightnessBranch)
{
    const struct {
        uint32_t in, out;
    } cases[] = {
        {0x000000, 0x4D4D4D}, // (77, 77, 77): 76.5 rounds away from zero
        {0xFFFFFF, 0xD9D9D9}, // (217, 217, 217)
        {0xFF0000, 0xB30000}, // (179, 0, 0)
        {0x5AE896, 0x1ED76C}, // (90, 232, 150) → (30, 215, 108)
        {0x2949E5, 0x6980ED}, // (41, 73, 229), luminance ≈ 0.109 → (105, 128, 237)
    };
    for (const auto& c : cases)
        EXPECT_EQ(brandGradientStartColor(c.in), c.out) << std::hex << c.in;

    const CameraBackgroundSpec brand = brandGradientSpec(0x5AE896);
    const auto* g = std::get_if<CameraBackgroundSpec::Gradient>(&brand.value);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->backdropHex, 0x5AE896u);
    ASSERT_EQ(g->layers.size(), 1u);
    EXPECT_EQ(g->layers[0].kind, CameraBackgroundGradientLayer::Kind::linear);
    EXPECT_EQ(g->layers[0].angleDegrees, 90);
    // Drawn left to right from the start colour to the brand colour.
    const QImage img = *renderCameraBackground(brand, 96, 60);
    EXPECT_LE(maxChannelDifference(img.pixel(0, 30), qRgb(30, 215, 108)), 3);
    EXPECT_LE(maxChannelDifference(img.pixel(95, 30), qRgb(90, 232, 150)), 3);
    EXPECT_EQ(img.pixel(48, 0), img.pixel(48, 59));
}

TEST(CameraBackgroundSpecs, PresetsDrawTheirStopsWhereTheGeometryPutsThem)
{
    // Photographs come from the program's resources.
    for (auto p : {CameraBackgroundPreset::tavimoInterior, CameraBackgroundPreset::tavimoBubbles,
                   CameraBackgroundPreset::tavimoCafe, CameraBackgroundPreset::tavimoOrangeChairs}) {
        const auto img = renderCameraBackground(spec(p), 96, 60);
        ASSERT_TRUE(img) << rawValue(p).toStdString();
        EXPECT_EQ(img->size(), QSize(96, 60));
    }
    // Yellow: the first stop sits at the circle's centre (0.4, 0.6 from the top).
    const QImage yellow = *renderCameraBackground(spec(CameraBackgroundPreset::yellow), 100, 100);
    EXPECT_LE(maxChannelDifference(yellow.pixel(40, 60), qRgb(248, 247, 193)), 3);
    // Blue & black: lightest at (0.5, 0.85), darkest far from it at the top corners.
    const QImage blue = *renderCameraBackground(spec(CameraBackgroundPreset::blueBlack), 96, 60);
    EXPECT_LE(maxChannelDifference(blue.pixel(48, 51), qRgb(165, 181, 255)), 6);
    EXPECT_LT(qBlue(blue.pixel(0, 0)), 110);
    // Blue & white: the linear layer at 135° runs from the light top left to the bottom right,
    // under white glows in the left corners.
    const QImage bw = *renderCameraBackground(spec(CameraBackgroundPreset::blueWhite), 96, 60);
    EXPECT_GT(qRed(bw.pixel(2, 2)), 240);
    EXPECT_LE(maxChannelDifference(bw.pixel(95, 59), qRgb(138, 123, 216)), 4);
}

TEST(CameraBackgroundRendering, GeometryEmptySizesAndMissingParts)
{
    const RadialGeometry mid = radialCircleGeometry(0.5, 0.5, 96, 60);
    EXPECT_NEAR(mid.radiusX, 56.6, 0.05);
    const RadialGeometry corner = radialCircleGeometry(0, 0, 96, 60);
    EXPECT_EQ(corner.center, QPointF(0, 60));
    EXPECT_DOUBLE_EQ(corner.radiusX, std::sqrt(96.0 * 96 + 60 * 60));
    const RadialGeometry ellipse = radialEllipseGeometry(0, 0, 96, 60);
    EXPECT_EQ(ellipse.center, QPointF(0, 60));
    EXPECT_DOUBLE_EQ(ellipse.radiusX, 96 * 1.4142135623730951);
    EXPECT_DOUBLE_EQ(ellipse.radiusY, 60 * 1.4142135623730951);
    const LinearGeometry right = linearGeometry(90, 96, 60);
    EXPECT_NEAR(right.start.x(), 0, 1e-9);
    EXPECT_NEAR(right.start.y(), 30, 1e-9);
    EXPECT_NEAR(right.end.x(), 96, 1e-9);
    const LinearGeometry diagonal = linearGeometry(135, 96, 60);
    EXPECT_LT(diagonal.start.x(), 48); // upper left in y-up coordinates
    EXPECT_GT(diagonal.start.y(), 30);
    const QRectF photo = photoCoverRect(1920, 1080, 96, 60);
    EXPECT_NEAR(photo.width(), 106.7, 0.05);
    EXPECT_NEAR(photo.height(), 60, 1e-9);
    EXPECT_NEAR(photo.x(), -5.33, 0.005);

    const CameraBackgroundSpec yellow = spec(CameraBackgroundPreset::yellow);
    EXPECT_FALSE(renderCameraBackground(yellow, 0, 60));
    EXPECT_FALSE(renderCameraBackground(yellow, 96, -1));
    const QImage backdrop = *renderCameraBackground({CameraBackgroundSpec::Gradient {{}, 0x123456}}, 8, 8);
    EXPECT_EQ(backdrop.pixel(3, 3), qRgb(0x12, 0x34, 0x56));
    // A layer without stops is skipped and the others still drawn.
    const CameraBackgroundSpec partial {CameraBackgroundSpec::Gradient {
        {CameraBackgroundGradientLayer::linear(90, {}),
         CameraBackgroundGradientLayer::linear(90, {{1, 0, 0, 1, 0}, {1, 0, 0, 1, 1}})},
        0x000000}};
    EXPECT_EQ(renderCameraBackground(partial, 8, 8)->pixel(4, 4), qRgb(255, 0, 0));
    EXPECT_FALSE(renderCameraBackground({CameraBackgroundSpec::BundledImage {"no-such-picture", "png"}}, 96, 60));
}

TEST(CameraBackgroundEffects, SegmentationBackgroundsAndTheirCache)
{
    auto seg = std::make_shared<FixedSegmenter>();
    seg->mask = halfMask(64, 36);
    CountingRenderer renderer;
    CameraBackgroundEffectsProcessor proc(seg, renderer.fn());
    const QImage frame = solid(128, 72, QColor(10, 200, 30));

    // No effect: nothing, and no segmentation.
    EXPECT_FALSE(proc.process(frame, {}));
    EXPECT_EQ(seg->calls, 0);

    // A mask half the frame's size is scaled by 2; the person half keeps the frame, the rest
    // shows the preset.
    const auto out = proc.process(frame, preset(CameraBackgroundPreset::yellow));
    ASSERT_TRUE(out);
    EXPECT_EQ(proc.lastMaskScale(), QSizeF(2, 2));
    EXPECT_EQ(out->size(), frame.size());
    EXPECT_EQ(out->pixel(120, 36), frame.pixel(120, 36));
    const QImage yellow = *renderCameraBackground(spec(CameraBackgroundPreset::yellow), 128, 72);
    EXPECT_EQ(out->pixel(4, 36), yellow.pixel(4, 36));

    // A, B, A draws three times; A on 50 frames once.
    *renderer.calls = 0;
    proc.process(frame, preset(CameraBackgroundPreset::blueBlack));
    proc.process(frame, preset(CameraBackgroundPreset::yellow));
    EXPECT_EQ(*renderer.calls, 2);
    for (int i = 0; i < 50; ++i)
        proc.process(frame, preset(CameraBackgroundPreset::yellow));
    EXPECT_EQ(*renderer.calls, 2);

    // A new frame size makes a new background.
    seg->mask = halfMask(256, 144);
    ASSERT_TRUE(proc.process(solid(1920, 1080, Qt::gray), preset(CameraBackgroundPreset::yellow)));
    EXPECT_EQ(*renderer.calls, 3);

    // A segmenter that fails gives nothing, and so does no segmenter at all.
    seg->mask = QImage();
    EXPECT_FALSE(proc.process(frame, preset(CameraBackgroundPreset::yellow)));
    CameraBackgroundEffectsProcessor none(nullptr);
    EXPECT_FALSE(none.process(frame, preset(CameraBackgroundPreset::yellow)));
}

TEST(CameraBackgroundEffects, OutputsFromThePoolAreNeverOverwrittenWhileHeld)
{
    auto seg = std::make_shared<FixedSegmenter>();
    seg->mask = halfMask(32, 18);
    CameraBackgroundEffectsProcessor proc(seg);
    const auto a = proc.process(solid(32, 18, Qt::red), preset(CameraBackgroundPreset::yellow));
    const auto b = proc.process(solid(32, 18, Qt::blue), preset(CameraBackgroundPreset::yellow));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixel(30, 9), qRgb(255, 0, 0));
    EXPECT_EQ(b->pixel(30, 9), qRgb(0, 0, 255));
    EXPECT_NE(a->constBits(), b->constBits());
}

// The camera feed's encoder reads an output on its own thread and lets go of it there, with nothing
// ordering that before the frames that follow. No later frame may be written where it was read
// (a thread sanitizer run reports it; without one the frames still must come out whole).
TEST(CameraBackgroundEffects, AnOutputLetGoOnAnotherThreadIsNotWrittenAgain)
{
    auto seg = std::make_shared<FixedSegmenter>();
    seg->mask = halfMask(32, 18);
    CameraBackgroundEffectsProcessor proc(seg);
    std::optional<QImage> first = proc.process(solid(32, 18, Qt::red), preset(CameraBackgroundPreset::yellow));
    ASSERT_TRUE(first);
    std::atomic<bool> letGo{false};
    uint32_t seen = 0;
    std::thread reader([&, image = std::move(*first)]() mutable {
        for (int y = 0; y < image.height(); ++y)
            seen |= reinterpret_cast<const uint32_t*>(image.constScanLine(y))[30];
        image = QImage();
        letGo.store(true, std::memory_order_relaxed);  // orders nothing, as the encoder's release
    });
    while (!letGo.load(std::memory_order_relaxed))
        std::this_thread::yield();
    for (int i = 0; i < 6; ++i) {
        const auto next = proc.process(solid(32, 18, Qt::blue), preset(CameraBackgroundPreset::yellow));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->pixel(30, 9), qRgb(0, 0, 255));
    }
    reader.join();
    EXPECT_EQ(seen, qRgb(255, 0, 0));
}

TEST(CameraBackgroundEffects, BlurOfAFlatFrameKeepsItsEdges)
{
    auto seg = std::make_shared<FixedSegmenter>();
    seg->mask = QImage(160, 90, QImage::Format_Grayscale8);
    seg->mask.fill(0); // all background
    CameraBackgroundEffectsProcessor proc(seg);
    const QImage frame = solid(160, 90, QColor(200, 120, 60));
    const auto out = proc.process(frame, {CameraBackgroundEffectConfig::Blur {14}});
    ASSERT_TRUE(out);
    int worst = 0;
    for (int y = 0; y < 90; ++y)
        for (int x : {0, 1, 5, 80, 154, 158, 159})
            worst = std::max(worst, maxChannelDifference(out->pixel(x, y), frame.pixel(x, y)));
    EXPECT_LE(worst, 2);
}

// The blur is computed at a quarter of the size: it must still look like the full-size σ14 blur
// it stands for, with nothing shifted or sharpened, on a frame with hard edges and fine grain.
TEST(CameraBackgroundEffects, QuarterSizeBlurLooksLikeTheFullSizeOne)
{
    auto seg = std::make_shared<FixedSegmenter>();
    seg->mask = QImage(80, 45, QImage::Format_Grayscale8);
    seg->mask.fill(0); // all background
    CameraBackgroundEffectsProcessor proc(seg);
    QImage frame(642, 362, QImage::Format_ARGB32_Premultiplied); // not a multiple of 4
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            frame.setPixel(x, y, qRgb(((x / 50 + y / 50) % 2) * 200 + (x * 7 + y * 13) % 48, (x * 255) / 641, (y * 255) / 361));
    const auto out = proc.process(frame, {CameraBackgroundEffectConfig::Blur {14}});
    ASSERT_TRUE(out);
    QImage full = frame.copy();
    gaussianBlur(full, 14, BlurEdges::clamp);
    double sq = 0;
    int worst = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb a = out->pixel(x, y), b = full.pixel(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                sq += d * d;
                worst = std::max(worst, std::abs(d));
            }
        }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (sq / (3.0 * frame.width() * frame.height())));
    EXPECT_GE(psnr, 45) << "worst " << worst; // 50.8 dB and 3 levels as built
    EXPECT_LE(worst, 6);
}

TEST(CameraBackgroundEffects, CustomPicturesCoverTheFrameAndBadOnesAreTriedOnEveryFrame)
{
    QTemporaryDir dir;
    // 4000 × 3000: red bands of 375 rows at top and bottom, green between. Scaled by 0.48 to
    // 1920 × 1440, the middle 1080 rows from y = 180 are exactly the green part.
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(Qt::green);
    {
        QPainter p(&big);
        p.fillRect(0, 0, 4000, 375, Qt::red);
        p.fillRect(0, 2625, 4000, 375, Qt::red);
    }
    const QImage crop = CameraBackgroundEffectsProcessor::coverCrop(big, 1920, 1080);
    ASSERT_EQ(crop.size(), QSize(1920, 1080));
    for (int y : {1, 540, 1078})
        EXPECT_LE(maxChannelDifference(crop.pixel(960, y), qRgb(0, 255, 0)), 2) << y;

    auto seg = std::make_shared<FixedSegmenter>();
    seg->mask = halfMask(64, 36);
    CameraBackgroundEffectsProcessor proc(seg);
    const QString bad = dir.path() + "/bad.png";
    test::writeFile(bad, "not a picture");
    const CameraBackgroundEffectConfig config {CameraBackgroundEffectConfig::CustomImage {bad}};
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(proc.process(solid(64, 36, Qt::gray), config));
    EXPECT_EQ(proc.backgroundsMade(), 20) << "every frame decodes the file again";
    // Fixed on disk: the next frame uses it, with no other choice in between.
    QImage good(32, 18, QImage::Format_RGB32);
    good.fill(Qt::magenta);
    ASSERT_TRUE(good.save(bad, "PNG"));
    const auto out = proc.process(solid(64, 36, Qt::gray), config);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixel(2, 18), qRgb(255, 0, 255));
    // Then it is cached like any other background.
    proc.process(solid(64, 36, Qt::gray), config);
    EXPECT_EQ(proc.backgroundsMade(), 21);
}

TEST(VirtualBackgroundStore, ImportChecksSizeAndKindAndNamesStayInside)
{
    QTemporaryDir dir;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    // Padding after the picture's end keeps it decodable and sets the size exactly.
    auto padded = [&](const QString& name, qint64 size) {
        QByteArray bytes = png;
        bytes.append(QByteArray(int(size - png.size()), '\0'));
        const QString path = dir.path() + "/" + name;
        test::writeFile(path, bytes);
        return path;
    };
    using Store = VirtualBackgroundImageStore;
    const auto before = QDir(Store::directory()).entryList(QDir::Files).size();
    const auto atLimit = Store::importImage(padded("limit.png", Store::kMaxFileSize));
    ASSERT_TRUE(std::holds_alternative<QString>(atLimit));
    const auto over = Store::importImage(padded("over.png", Store::kMaxFileSize + 1));
    ASSERT_TRUE(std::holds_alternative<Store::ImportError>(over));
    EXPECT_EQ(std::get<Store::ImportError>(over), Store::ImportError::fileTooLarge);
    EXPECT_EQ(Store::describe(Store::ImportError::fileTooLarge), "File is too large. Maximum size is 10MB.");
    EXPECT_EQ(QDir(Store::directory()).entryList(QDir::Files).size(), before + 1);

    test::writeFile(dir.path() + "/PHOTO.JPG", png); // the content decides the decoder
    const QString upper = std::get<QString>(Store::importImage(dir.path() + "/PHOTO.JPG"));
    EXPECT_TRUE(upper.endsWith(".jpg"));
    EXPECT_EQ(upper.size(), 36 + 4);
    EXPECT_EQ(upper.left(36), upper.left(36).toUpper());
    test::writeFile(dir.path() + "/noextension", png);
    const QString plain = std::get<QString>(Store::importImage(dir.path() + "/noextension"));
    EXPECT_TRUE(plain.endsWith(".png"));
    const QString again = std::get<QString>(Store::importImage(dir.path() + "/noextension"));
    EXPECT_NE(plain, again);

    // The content is not looked at: a file that is no picture is stored like any other.
    test::writeFile(dir.path() + "/text.png", "hello");
    const auto text = Store::importImage(dir.path() + "/text.png");
    ASSERT_TRUE(std::holds_alternative<QString>(text));
    EXPECT_TRUE(Store::url(std::get<QString>(text)));
    Store::remove(std::get<QString>(text));

    // A folder, a missing file: refused, nothing copied.
    const auto count = QDir(Store::directory()).entryList(QDir::Files).size();
    for (const QString& path : {dir.path(), dir.path() + "/missing.png"}) {
        const auto r = Store::importImage(path);
        ASSERT_TRUE(std::holds_alternative<Store::ImportError>(r)) << path.toStdString();
        EXPECT_EQ(std::get<Store::ImportError>(r), Store::ImportError::unreadable);
    }
    EXPECT_EQ(QDir(Store::directory()).entryList(QDir::Files).size(), count);
    EXPECT_EQ(Store::describe(Store::ImportError::unreadable), "That file couldn't be read as an image.");

    EXPECT_TRUE(Store::url(plain));
    Store::remove(plain);
    EXPECT_FALSE(Store::url(plain));
    Store::remove(plain); // gone already: nothing happens
    for (const QString& name : {QString(), QString("a/b.png"), QString(".."), QString("x..png")})
        EXPECT_FALSE(Store::isPlainName(name)) << name.toStdString();
    test::writeFile(Store::directory() + "/../outside.png", png);
    EXPECT_FALSE(Store::url("../outside.png"));
}

TEST(PersonSegmentation, MissingOrAlteredModelsLeaveEffectsOffWithAReason)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/model.onnx";
    test::writeFile(path, "model bytes");
    int runtimeLoads = 0;
    auto noRuntime = [&] {
        ++runtimeLoads;
        return std::shared_ptr<OnnxRuntime>();
    };
    const auto missing = OnnxPersonSegmenter::load(std::nullopt, path, noRuntime);
    EXPECT_FALSE(missing.segmenter);
    EXPECT_EQ(missing.reason, "Background effects need the person segmentation model, which is missing from this "
                              "installation of Tavimo. Reinstall Tavimo to get them back.");
    EXPECT_EQ(runtimeLoads, 0);
    const auto noOnnx = OnnxPersonSegmenter::load(path, path, noRuntime);
    EXPECT_FALSE(noOnnx.segmenter);
    EXPECT_TRUE(noOnnx.reason.contains("ONNX Runtime")) << noOnnx.reason.toStdString();
    EXPECT_TRUE(noOnnx.reason.contains("reinstall Tavimo")) << noOnnx.reason.toStdString();
    EXPECT_FALSE(noOnnx.reason.contains("scripts/")) << noOnnx.reason.toStdString();
    // The unavailable state is the reason alone: the processor that loads the model never logs.
    ProductionLog::shared().flush();
    const QString log = ProductionLog::shared().tail(100000);
    EXPECT_FALSE(log.contains("segmentation")) << log.toStdString();
    if (auto runtime = OnnxRuntime::shared()) {
        // A model file that is not the one this build knows is refused before it is run.
        const auto altered = OnnxPersonSegmenter::load(path, path, [&] { return runtime; });
        EXPECT_FALSE(altered.segmenter);
        EXPECT_TRUE(altered.reason.contains("couldn't be loaded")) << altered.reason.toStdString();
    }
    const QByteArray digest = OnnxPersonSegmenter::fileSha256(path);
    EXPECT_EQ(digest.size(), 64);
    QString error;
    const OnnxPersonSegmenter::ModelFile altered {path, QByteArray(64, 'a'), 256, 256};
    EXPECT_FALSE(OnnxPersonSegmenter::open(nullptr, altered, altered, &error));
    EXPECT_TRUE(error.contains("expected")) << error.toStdString();
}

TEST(PersonSegmentation, TheInstalledModelFindsThePersonInAPortrait)
{
    const QString astronaut = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    const auto segmenter = OnnxPersonSegmenter::shared();
    if (!segmenter)
        GTEST_SKIP() << OnnxPersonSegmenter::unavailableReason().toStdString();
    ProductionLog::shared().flush();
    const QString log = ProductionLog::shared().tail(100000);
    EXPECT_FALSE(log.contains("segmentation")) << log.toStdString();
    if (!QFile::exists(astronaut))
        GTEST_SKIP() << "python3-skimage's astronaut portrait is not installed";
    const QImage image = QImage(astronaut).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(image.size(), QSize(512, 512));
    const auto mask = segmenter->segment(image);
    ASSERT_TRUE(mask);
    const QImage m = mask->scaled(512, 512);
    auto mean = [&](QRect box) {
        double sum = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                sum += m.constScanLine(y)[x] / 255.0;
        return sum / (box.width() * box.height());
    };
    // Boxes on the 512 × 512 portrait: her face, her suit, the shuttle and the flag behind her.
    const double face = mean(QRect(180, 80, 80, 90));
    const double torso = mean(QRect(150, 300, 150, 150));
    const double shuttle = mean(QRect(400, 40, 90, 200));
    const double flag = mean(QRect(10, 20, 90, 120));
    std::printf("face %.3f torso %.3f shuttle %.3f flag %.3f\n", face, torso, shuttle, flag);
    EXPECT_GE(face, 0.95);
    EXPECT_GE(torso, 0.95);
    EXPECT_LE(shuttle, 0.05);
    EXPECT_LE(flag, 0.05);
    // Frames with nobody in them: a test pattern and flat grey.
    QImage grey(1280, 720, QImage::Format_ARGB32_Premultiplied);
    grey.fill(QColor(128, 128, 128));
    const auto empty = segmenter->segment(grey);
    ASSERT_TRUE(empty);
    double sum = 0;
    for (int y = 0; y < empty->height(); ++y)
        for (int x = 0; x < empty->width(); ++x)
            sum += empty->constScanLine(y)[x] / 255.0;
    EXPECT_LE(sum / (empty->width() * empty->height()), 0.02);
}
