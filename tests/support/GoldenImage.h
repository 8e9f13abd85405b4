/*
 * Judges rendered pictures against expected ones and words the outcome for gtest. One check reads
 * a stored picture from the source tree and allows a small drift per channel, or rewrites that
 * picture when the environment asks for it. The others work on pictures and colours already in
 * memory, either byte for byte or within a tolerance.
 */
#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace orvel::test {

// Compares an image with tests/<area>/golden/<name>.png, <area> being the test executable's own
// (ORVEL_TEST_AREA): same size, and every channel of every pixel within `tolerance`. With
// ORVEL_UPDATE_GOLDEN=1 the file is (re)written instead.
inline ::testing::AssertionResult matchesGolden(const QImage& image, const QString& name, int tolerance = 3)
{
    const QString path = sourceDir() + QStringLiteral("/tests/" ORVEL_TEST_AREA "/golden/") + name
        + QStringLiteral(".png");
    // Both pictures are brought to ARGB32 before the comparison, so the same byte offset means the
    // same channel of the same pixel in each.
    const QImage actual = image.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIntValue("ORVEL_UPDATE_GOLDEN") == 1) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        actual.save(path);
        return ::testing::AssertionSuccess();
    }
    // A file that is absent or cannot be decoded gives a null image, which fails the check.
    QImage expected(path);
    if (expected.isNull())
        return ::testing::AssertionFailure() << "no golden image " << path.toStdString();
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "size differs for " << name.toStdString();
    int worst = 0;
    QPoint at;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const uchar*>(actual.constScanLine(y));
        const auto* e = reinterpret_cast<const uchar*>(expected.constScanLine(y));
        // Walks bytes, four to a pixel: byte 10 belongs to pixel 10 / 4 = 2 of the row.
        for (int i = 0; i < actual.width() * 4; ++i) {
            const int d = std::abs(int(a[i]) - int(e[i]));
            // Strictly greater, so the position reported is the first one with the largest
            // difference.
            if (d > worst) {
                worst = d;
                at = QPoint(i / 4, y);
            }
        }
    }
    if (worst > tolerance) {
        actual.save(QDir::tempPath() + QStringLiteral("/") + name + QStringLiteral("-actual.png"));
        return ::testing::AssertionFailure() << name.toStdString() << ": channel off by " << worst << " at ("
                                             << at.x() << ", " << at.y() << ")";
    }
    return ::testing::AssertionSuccess();
}

// Exact equality, for formats of four bytes a pixel. Rows are compared one by one so that padding
// after them cannot matter.
inline bool sameBytes(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

// Scaling filters may move a channel by a level or two.
inline ::testing::AssertionResult colorNear(const QColor& a, const QColor& e, int tolerance = 3)
{
    if (std::abs(a.red() - e.red()) <= tolerance && std::abs(a.green() - e.green()) <= tolerance
        && std::abs(a.blue() - e.blue()) <= tolerance && std::abs(a.alpha() - e.alpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << a.name(QColor::HexArgb).toStdString() << " is not near " << e.name(QColor::HexArgb).toStdString();
}

inline QColor colorAt(const QImage& img, int x, int y)
{
    // fromRgba keeps the pixel's alpha, which the QColor constructor taking a QRgb would ignore.
    return QColor::fromRgba(img.pixel(x, y));
}

} // namespace orvel::test
