#include "library/RecordingsListStyle.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace orvel {

namespace {

QString family()
{
    static const QString f = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* name : {"Inter Display", "Inter"}) {
            if (families.contains(QLatin1String(name)))
                return QString::fromLatin1(name);
        }
        return QFont().family();
    }();
    return f;
}

QFont font(qreal pointSize, QFont::Weight weight)
{
    QFont f(family());
    f.setPixelSize(int(pointSize + 0.5));
    f.setWeight(weight);
    return f;
}

// Desktop symbols standing in for the named ones until the shared symbol registry serves them.
QString symbolFile(const QString& name)
{
    static const QHash<QString, QString> files{
        {QStringLiteral("scissors"), QStringLiteral("actions/edit-cut-symbolic.svg")},
        {QStringLiteral("folder"), QStringLiteral("places/folder-symbolic.svg")},
        {QStringLiteral("trash"), QStringLiteral("places/user-trash-symbolic.svg")},
        {QStringLiteral("play.fill"), QStringLiteral("actions/media-playback-start-symbolic.svg")},
        {QStringLiteral("chevron.right"), QStringLiteral("ui/pan-end-symbolic.svg")},
        {QStringLiteral("film"), QStringLiteral("mimetypes/video-x-generic-symbolic.svg")},
        {QStringLiteral("film.stack"), QStringLiteral("mimetypes/video-x-generic-symbolic.svg")},
        {QStringLiteral("link"), QStringLiteral("actions/insert-link-symbolic.svg")},
        {QStringLiteral("checkmark"), QStringLiteral("actions/object-select-symbolic.svg")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("actions/go-next-symbolic.svg")},
    };
    return QStringLiteral("/usr/share/icons/Adwaita/scalable/") + files.value(name);
}

} // namespace

QColor RecordingsListStyle::textPrimary() { return QColor(0x1d, 0x1d, 0x1f); }
QColor RecordingsListStyle::textSecondary() { return QColor(0x6e, 0x6e, 0x73); }
QColor RecordingsListStyle::textTertiary() { return QColor(0xa1, 0xa1, 0xa6); }
QColor RecordingsListStyle::error() { return QColor(0xe5, 0x48, 0x4d); }
QColor RecordingsListStyle::accent() { return QColor(0x2f, 0x6b, 0xff); }
QColor RecordingsListStyle::interactiveText() { return QColor(0x2f, 0x6b, 0xff); }
QColor RecordingsListStyle::surfaceInactive() { return QColor(0xec, 0xec, 0xf0); }
QColor RecordingsListStyle::windowBackground() { return QColor(0xfa, 0xfa, 0xfc); }
QColor RecordingsListStyle::separator() { return QColor(0, 0, 0, 26); }

QColor RecordingsListStyle::toneColor(Tone tone)
{
    switch (tone) {
    case Tone::info: return QColor(0x2f, 0x6b, 0xff);
    case Tone::success: return QColor(0x1f, 0x9d, 0x55);
    case Tone::warning: return QColor(0xd9, 0x8a, 0x00);
    case Tone::error: return error();
    case Tone::neutral: break;
    }
    return textSecondary();
}

QFont RecordingsListStyle::callout(QFont::Weight weight) { return font(13, weight); }
QFont RecordingsListStyle::caption() { return font(11, QFont::Normal); }
QFont RecordingsListStyle::captionSmall() { return font(10, QFont::Normal); }

QFont RecordingsListStyle::sectionHeader()
{
    QFont f = font(10, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return f;
}

QIcon RecordingsListStyle::symbol(const QString& name, const QColor& color, int px)
{
    const QString path = symbolFile(name);
    QPixmap pixmap(px * 2, px * 2);
    pixmap.fill(Qt::transparent);
    if (QFile::exists(path)) {
        QPainter p(&pixmap);
        QIcon(path).paint(&p, pixmap.rect());
        // Tint: keep the symbol's coverage, take the colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), color);
    }
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

} // namespace orvel
