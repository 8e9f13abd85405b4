/*
 * Checks the stage background renderer, the image folder it reads from and the preset list.
 * Backgrounds are rendered to small images, which are compared with goldens, with each other at
 * different times, and at single pixels where a colour or direction matters. The image tests write
 * real files into the store's folder first, because an image background holds a file name rather
 * than pixels. The preset test needs no rendering and compares background values directly.
 */
#include "stage/StageBackgroundImageStore.h"
#include "stage/StageBackgroundPresets.h"
#include "stage/StageBackgroundRenderer.h"

#include "GoldenImage.h"

#include <QDir>
#include <QFile>

using namespace orvel;

namespace {

// Builds a new renderer for each call, so two equal results can't come from state kept inside one
// renderer. The pixel positions used in the tests below assume the default 160 x 90 size.
QImage render(const StageBackground& bg, double t = 0, int w = 160, int h = 90)
{
    StageBackgroundRenderer r(bg, w, h);
    return r.renderPixelBuffer(t);
}

// Writes the file straight into the store's folder, without going through an import, and returns
// the name that StageBackground::image expects. The image starts all red and its left half is then
// painted blue: at width 40, columns 0 to 19 are blue and 20 to 39 red. PNG is lossless, so tests
// can compare exact colours.
QString storeTestImage(const QString& name, QSize size)
{
    QDir().mkpath(StageBackgroundImageStore::folderURL());
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::red);
    for (int x = 0; x < size.width() / 2; ++x)
        for (int y = 0; y < size.height(); ++y)
            img.setPixel(x, y, qRgb(0, 0, 255));
    img.save(StageBackgroundImageStore::folderURL() + "/" + name, "PNG");
    return name;
}

} // namespace

TEST(StageBackgroundRendererTest, EveryKindMatchesItsGolden)
{
    const StageBackgroundEffects noise { StageBackgroundEffects::noise };
    const StageBackgroundEffects spiral { StageBackgroundEffects::spiral };
    // The name is also the end of the golden's name, after "stage-". The name "mesh-t7" selects
    // the render time below as well, so renaming that case would silently render it at time 0.
    const std::vector<std::pair<QString, StageBackground>> cases = {
        { "solid", StageBackground::solid("#336699") },
        { "linear-90", StageBackground::linearGradient("#FF0000", "#0000FF", 90) },
        { "linear-45", StageBackground::linearGradient("#FF0000", "#0000FF", 45) },
        { "linear-noise", StageBackground::linearGradient("#202020", "#E0E0E0", 0, noise) },
        { "linear-spiral", StageBackground::linearGradient("#FF0000", "#0000FF", 90, spiral) },
        { "radial", StageBackground::radialGradient("#2949E5") },
        { "radial-noise-spiral",
            StageBackground::radialGradient(
                "#e6e87a", { StageBackgroundEffects::noise | StageBackgroundEffects::spiral }) },
        { "mesh-t0", StageBackground::defaultBackground() },
        { "mesh-t7", StageBackground::defaultBackground() },
        { "pattern-rings", StageBackground::pattern(StagePatternKind::rings, "#3A7BD5") },
    };
    for (const auto& [name, bg] : cases) {
        const QImage a = render(bg, name == "mesh-t7" ? 7.0 : 0.0);
        ASSERT_FALSE(a.isNull()) << name.toStdString();
        EXPECT_EQ(a.size(), QSize(160, 90));
        EXPECT_TRUE(test::matchesGolden(a, QStringLiteral("stage-") + name)) << name.toStdString();
        EXPECT_TRUE(test::sameBytes(a, render(bg, name == "mesh-t7" ? 7.0 : 0.0))) << name.toStdString();
    }
}

TEST(StageBackgroundRendererTest, ColoursDirectionsAndTime)
{
    // Unusable colours: black solid; linear falls back to black and white.
    EXPECT_EQ(test::colorAt(render(StageBackground::solid("336699")), 5, 5), QColor(0, 0, 0));
    // Five digits are as unusable as a missing "#", while lower-case digits are accepted.
    EXPECT_EQ(test::colorAt(render(StageBackground::solid("#33669")), 5, 5), QColor(0, 0, 0));
    EXPECT_EQ(test::colorAt(render(StageBackground::solid("#abcdef")), 5, 5), QColor("#ABCDEF"));
    const QImage fallback = render(StageBackground::linearGradient("x", "y", 90));
    // The bounds leave room for edge pixels that are close to the end colours without reaching
    // them.
    EXPECT_LT(test::colorAt(fallback, 0, 45).red(), 10);
    EXPECT_GT(test::colorAt(fallback, 159, 45).red(), 245);

    // 90 degrees runs left to right; 0 runs from the bottom edge to the top edge.
    const QImage l90 = render(StageBackground::linearGradient("#FF0000", "#0000FF", 90));
    EXPECT_GT(test::colorAt(l90, 0, 45).red(), 240);
    EXPECT_GT(test::colorAt(l90, 159, 45).blue(), 240);
    // Rows count downwards, so the start colour, red, is expected in row 89 and the end colour,
    // blue, in row 0.
    const QImage l0 = render(StageBackground::linearGradient("#FF0000", "#0000FF", 0));
    EXPECT_GT(test::colorAt(l0, 80, 89).red(), 240);
    EXPECT_GT(test::colorAt(l0, 80, 0).blue(), 240);

    // The mesh and animated gradients move with time; everything else holds still.
    StageBackgroundRenderer mesh(StageBackground::defaultBackground(), 160, 90);
    EXPECT_TRUE(mesh.usesAnimatedMesh());
    EXPECT_FALSE(test::sameBytes(mesh.renderPixelBuffer(0), mesh.renderPixelBuffer(5)));
    // Having plausible colours isn't enough for the mesh: a lower-case start colour here, and an
    // added noise effect below, both have to leave it off.
    StageBackgroundRenderer lower(StageBackground::linearGradient("#2949e5", "#E8EC1E", 90), 160, 90);
    EXPECT_FALSE(lower.usesAnimatedMesh());
    StageBackgroundRenderer withEffect(
        StageBackground::linearGradient("#2949E5", "#E8EC1E", 90, { StageBackgroundEffects::noise }), 160,
        90);
    EXPECT_FALSE(withEffect.usesAnimatedMesh());
    // The animated effect makes a plain linear gradient change with time, without the mesh.
    StageBackgroundRenderer animated(
        StageBackground::linearGradient("#FF0000", "#0000FF", 90, { StageBackgroundEffects::animated }), 160,
        90);
    EXPECT_FALSE(test::sameBytes(animated.renderPixelBuffer(0), animated.renderPixelBuffer(6)));
    // Noise and spiral are fixed textures: times 0 and 9 must give the same bytes, so neither may
    // be drawn afresh from random values for each frame.
    StageBackgroundRenderer spiral(StageBackground::radialGradient("#8a6fe8",
                                       { StageBackgroundEffects::spiral | StageBackgroundEffects::noise }),
        160, 90);
    EXPECT_TRUE(test::sameBytes(spiral.renderPixelBuffer(0), spiral.renderPixelBuffer(9)));
    // Invalid radial colour: black.
    EXPECT_EQ(test::colorAt(render(StageBackground::radialGradient("#GG0000")), 80, 45), QColor(0, 0, 0));
    // A zero width gives a null image rather than a failure.
    EXPECT_TRUE(
        StageBackgroundRenderer(StageBackground::solid("#000000"), 0, 90).renderPixelBuffer(0).isNull());
}

TEST(StageBackgroundRendererTest, ImageBackgroundsFillTileAndSurviveDeletion)
{
    storeTestImage("halves.png", QSize(40, 20)); // left half blue, right half red
    const QImage fill = render(StageBackground::image("halves.png", StageImageMode::fill));
    EXPECT_TRUE(test::matchesGolden(fill, "stage-image-fill"));
    // Columns 10 and 150 are far from the border between the halves, so smoothing during scaling
    // can't change these samples.
    EXPECT_EQ(test::colorAt(fill, 10, 45), QColor(0, 0, 255));
    EXPECT_EQ(test::colorAt(fill, 150, 45), QColor(255, 0, 0));
    const QImage tile = render(StageBackground::image("halves.png", StageImageMode::tile));
    EXPECT_TRUE(test::matchesGolden(tile, "stage-image-tile"));
    // Four tiles across 160 px: each 40 wide, blue then red.
    for (int i = 0; i < 4; ++i) {
        // For i = 1 the samples are at x 45 and 75, well inside the two halves of the tile that
        // covers 40 to 79. The source is 20 high, so row 85 also shows that tiles repeat
        // downwards.
        EXPECT_EQ(test::colorAt(tile, i * 40 + 5, 85), QColor(0, 0, 255)) << i;
        EXPECT_EQ(test::colorAt(tile, i * 40 + 35, 85), QColor(255, 0, 0)) << i;
    }
    // This renderer is built while the file exists and draws after it is gone, so it must have
    // taken the pixels in when it was constructed. The new renderer further down finds no file and
    // gives black.
    StageBackgroundRenderer kept(StageBackground::image("halves.png", StageImageMode::fill), 160, 90);
    QFile::remove(StageBackgroundImageStore::folderURL() + "/halves.png");
    EXPECT_TRUE(test::sameBytes(kept.renderPixelBuffer(3), fill));
    EXPECT_EQ(test::colorAt(render(StageBackground::image("halves.png", StageImageMode::fill)), 80, 45),
        QColor(0, 0, 0));
    // A name from a settings file that tries to leave the folder renders black, never the file.
    QDir().mkpath(StageBackgroundImageStore::folderURL());
    // The file really is written, one level above the folder, and holds just red and blue. Black
    // therefore shows that the name was refused, not that the file was missing.
    storeTestImage("../escape.png", QSize(10, 10));
    EXPECT_EQ(test::colorAt(render(StageBackground::image("../escape.png", StageImageMode::fill)), 80, 45),
        QColor(0, 0, 0));
}

TEST(StageBackgroundPresetsTest, TenPresetsNineRadial)
{
    const auto& presets = stageBackgroundPresets();
    ASSERT_EQ(presets.size(), 10u);
    // Keeps the ids in preset order, so the front and back checks below also fix the order of the
    // list.
    std::vector<QString> radial;
    for (const auto& p : presets)
        if (p.background.as<StageBackground::RadialGradient>())
            radial.push_back(p.id);
    ASSERT_EQ(radial.size(), 9u);
    EXPECT_EQ(radial.front(), "yellow");
    EXPECT_EQ(radial.back(), "pink");
    EXPECT_EQ(presets.back().background, StageBackground::radialGradient("#d678a5"));
    // Equality compares the colour text as written, so a different letter case makes a different
    // background, although the renderer accepts either case. The effects count as well, as the
    // next check shows.
    EXPECT_NE(presets.back().background, StageBackground::radialGradient("#D678A5"));
    EXPECT_NE(presets.back().background,
        StageBackground::radialGradient("#d678a5", { StageBackgroundEffects::animated }));
}
