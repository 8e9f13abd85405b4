/*
 * Reads the update feed and picks the release to offer. parse() streams through the XML once,
 * collecting the fields of one item at a time, and bestUpdate() then filters the result by channel
 * and by version. compareVersions() decides both whether an item is newer than the running program
 * and which of several is newest. The code keeps no state between calls, and a missing length or
 * signature is recorded in the item and does not reject it here.
 */
#include "platform/updates/Appcast.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace orvel {

namespace {

// A version cut at its first dash: "1.3.0-beta.2" gives release {1, 3, 0} and preRelease {"beta",
// "2"}. The pre-release parts stay text because they may be words or numbers.
struct SplitVersion {
    std::vector<qint64> release;
    QStringList preRelease;  // empty: a release
};

SplitVersion splitVersion(const QString& version)
{
    SplitVersion split;
    const QString trimmed = version.trimmed();
    const int dash = trimmed.indexOf(QLatin1Char('-'));
    const QString core = dash < 0 ? trimmed : trimmed.left(dash);
    for (const QString& part : core.split(QLatin1Char('.')))
        split.release.push_back(part.toLongLong());
    if (dash >= 0)
        split.preRelease = trimmed.mid(dash + 1).split(QLatin1Char('.'));
    return split;
}

} // namespace

// Negative when a is older, positive when it is newer, 0 when they rank equal. The release numbers
// decide first and the pre-release parts break a tie.
int Appcast::compareVersions(const QString& a, const QString& b)
{
    const SplitVersion x = splitVersion(a);
    const SplitVersion y = splitVersion(b);
    const size_t n = std::max(x.release.size(), y.release.size());
    for (size_t i = 0; i < n; ++i) {
        // The shorter version is filled up with zeros, so "1.2" equals "1.2.0" and is older than
        // "1.2.1".
        const qint64 l = i < x.release.size() ? x.release[i] : 0;
        const qint64 r = i < y.release.size() ? y.release[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    // With equal release numbers, the side that has no pre-release part is the finished release
    // and ranks higher.
    if (x.preRelease.isEmpty() != y.preRelease.isEmpty())
        return x.preRelease.isEmpty() ? 1 : -1;
    const qsizetype m = std::max(x.preRelease.size(), y.preRelease.size());
    for (qsizetype i = 0; i < m; ++i) {
        // All parts so far were equal, so the version that runs out first is older: "1.3.0-beta"
        // comes before "1.3.0-beta.1".
        if (i >= x.preRelease.size())
            return -1;
        if (i >= y.preRelease.size())
            return 1;
        bool ln = false, rn = false;
        const qint64 l = x.preRelease[i].toLongLong(&ln);
        const qint64 r = y.preRelease[i].toLongLong(&rn);
        // Two numbers compare by value, so "beta.10" is newer than "beta.2"; as text the order
        // would be reversed. If either part is not a number, both compare as text.
        if (ln && rn) {
            if (l != r)
                return l < r ? -1 : 1;
        } else if (const int c = x.preRelease[i].compare(y.preRelease[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

// current is set between an item's start and end tags, so titles and other elements of the channel
// itself are passed over. Repeated elements overwrite earlier ones: the last enclosure in an item
// counts.
std::optional<std::vector<AppcastItem>> Appcast::parse(const QByteArray& xml, QString* error)
{
    const QString ns = QString::fromLatin1(namespaceURI);
    QXmlStreamReader reader(xml);
    std::vector<AppcastItem> items;
    std::optional<AppcastItem> current;
    bool sawRss = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            // Elements are matched by namespace address and not by prefix, so a feed may bind any
            // prefix to it.
            const bool ours = reader.namespaceUri() == ns;
            if (name == QLatin1String("rss") && reader.namespaceUri().isEmpty()) {
                sawRss = true;
            } else if (name == QLatin1String("item") && !ours) {
                current = AppcastItem{};
            } else if (current && name == QLatin1String("title") && !ours) {
                // readElementText() moves the reader on to the element's end tag. A child element
                // inside is an error by default, which ends the loop and fails the whole parse.
                current->title = reader.readElementText().trimmed();
            } else if (current && ours && name == QLatin1String("version")) {
                current->version = reader.readElementText().trimmed();
            } else if (current && ours && name == QLatin1String("channel")) {
                current->channel = reader.readElementText().trimmed();
            } else if (current && ours && name == QLatin1String("criticalUpdate")) {
                current->isCritical = true;
            } else if (current && name == QLatin1String("enclosure") && !ours) {
                const auto attributes = reader.attributes();
                current->url = QUrl(attributes.value(QLatin1String("url")).toString(), QUrl::StrictMode);
                bool ok = false;
                const qint64 length = attributes.value(QLatin1String("length")).toLongLong(&ok);
                // A missing, unreadable or negative length becomes -1, which
                // PackageVerifier::verify() refuses.
                current->length = ok && length >= 0 ? length : -1;
                const QString signature = attributes.value(ns, QLatin1String("edSignature")).toString();
                // Strict decoding: one invalid character leaves the signature empty, where lenient
                // decoding would skip it and yield other bytes.
                const auto decoded = QByteArray::fromBase64Encoding(signature.toLatin1(),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                current->signature = decoded ? *decoded : QByteArray();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && current) {
            // An item without a version cannot be ordered against the others, so it is dropped.
            if (!current->version.isEmpty())
                items.push_back(*current);
            current.reset();
        }
    }
    // The loop also ends on malformed XML, so the error is checked here, and items collected
    // before it are discarded. A valid feed with no items returns an empty list, not nullopt.
    if (reader.hasError() || !sawRss) {
        if (error)
            *error = reader.hasError() ? reader.errorString() : QStringLiteral("not an RSS document");
        return std::nullopt;
    }
    return items;
}

std::optional<AppcastItem> Appcast::bestUpdate(const std::vector<AppcastItem>& items, const QString& currentVersion,
                                               const std::set<QString>& allowedChannels)
{
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        // Items with no channel or an empty one count as stable and pass whatever allowedChannels
        // holds.
        if (item.channel && !item.channel->isEmpty() && !allowedChannels.count(*item.channel))
            continue;
        if (compareVersions(item.version, currentVersion) <= 0)
            continue;
        // Strictly newer, so among items of equal version the first in the document wins.
        if (!best || compareVersions(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace orvel
