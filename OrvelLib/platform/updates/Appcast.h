#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <set>
#include <vector>

namespace orvel {

// One release announced by the update feed (an RSS document):
//
//   <rss version="2.0" xmlns:orvel="https://tavimo.com/xml/appcast">
//     <channel><item>
//       <title>Tavimo 1.4.0</title>
//       <orvel:version>1.4.0</orvel:version>
//       <orvel:channel>beta</orvel:channel>          (absent: the stable channel)
//       <orvel:criticalUpdate/>                      (optional)
//       <enclosure url="https://…/Tavimo-1.4.0.tar.gz" length="123456"
//                  orvel:edSignature="<base64 Ed25519 signature of the package>"/>
//     </item></channel>
//   </rss>
struct AppcastItem {
    QString title;
    QString version;
    std::optional<QString> channel;  // none: stable
    bool isCritical = false;
    QUrl url;
    qint64 length = -1;       // -1: not given (such an item is never installed)
    QByteArray signature;     // raw bytes; empty: not signed (never installed)
};

class Appcast {
public:
    static constexpr const char* namespaceURI = "https://tavimo.com/xml/appcast";

    // The items of a feed in document order; nullopt with a reason when the document is not a feed.
    static std::optional<std::vector<AppcastItem>> parse(const QByteArray& xml, QString* error = nullptr);

    // The newest item newer than currentVersion on the stable channel or one of the allowed
    // channels; none when there is none.
    static std::optional<AppcastItem> bestUpdate(const std::vector<AppcastItem>& items, const QString& currentVersion,
                                                 const std::set<QString>& allowedChannels);

    // Orders "1.2.10" after "1.2.9"; a pre-release ("1.3.0-beta.2") before its release ("1.3.0").
    static int compareVersions(const QString& a, const QString& b);
};

} // namespace orvel
