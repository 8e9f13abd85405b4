/*
 * Works out what the settings window shows and stores from plain values: page titles and symbols,
 * account and storage texts, colour matches, update channels, chip positions and typed shortcuts.
 * The functions keep no state between calls apart from a constant preset table, so callers may use
 * them in any order. Related answers share one source so that they cannot disagree: the storage
 * texts, the bar and the clean-up offer go through reclaimableGB, and the channel rules fall back
 * on defaultChannel. Input that cannot be read leads to a fallback value, an empty text or no
 * result rather than an error.
 */
#include "settings/SettingsRules.h"

#include "core/RecordingBitRates.h"
#include "core/SettingsManager.h"
#include "design/OrvelColors.h"
#include "platform/hotkeys/GlobalHotKey.h"
#include "service/ServiceHosts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel::SettingsRules {

// The title serves the sidebar row, the heading above the page and the name assistive technology
// reads, so a change here shows in all three. The switch has no default, which lets the compiler
// warn when a new page lacks a case; the empty style at the end covers a value outside the
// enumerators.
PageStyle pageStyle(SettingsPage page)
{
    switch (page) {
    case SettingsPage::general:
        return {QStringLiteral("General"), QStringLiteral("gearshape.fill"), QFont::DemiBold, QColor(142, 142, 147)};
    case SettingsPage::preferences:
        return {QStringLiteral("Preferences"), QStringLiteral("line.3.horizontal"), QFont::DemiBold, QColor(0, 122, 255)};
    case SettingsPage::recording:
        return {QStringLiteral("Camera"), QStringLiteral("circle.inset.filled"), QFont::Light, QColor(52, 199, 89)};
    case SettingsPage::cameraAndAppearance:
        return {QStringLiteral("Effects"), QStringLiteral("sparkles"), QFont::DemiBold, QColor(175, 82, 222)};
    case SettingsPage::sharing:
        return {QStringLiteral("Sharing"), QStringLiteral("arrow.up.forward"), QFont::DemiBold, QColor(50, 173, 230)};
    case SettingsPage::keyboardShortcuts:
        return {QStringLiteral("Shortcuts"), QStringLiteral("command"), QFont::DemiBold, QColor(255, 149, 0)};
    case SettingsPage::storage:
        return {QStringLiteral("Storage"), QStringLiteral("externaldrive.fill"), QFont::DemiBold, QColor(88, 86, 214)};
    case SettingsPage::tavimo:
        return {QStringLiteral("Tavimo"), QString(), QFont::Bold, OrvelColors::tavimoBlue()};
    }
    return {};
}

// The sidebar steps through this list with the arrow keys and uses its positions as accessible
// child indexes, while rowRect places a row by the enumerator's number. The two agree as long as
// the list follows the enumerators from 0 without gaps.
std::vector<SettingsPage> allPages()
{
    return allCases<SettingsPage>();
}

// MARK: account

namespace {
// Empty text counts as missing, so accountInitials moves on to its next source instead of showing
// a blank.
std::optional<QString> firstLetter(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    return text->left(1);
}
} // namespace

// Takes the first letters of the first two words of the name, then the first letter of the email,
// then that of the account name. "first middle last" therefore gives "FM", not "FL". A name made
// of spaces yields no words and falls through to the email as if it were absent.
std::optional<QString> accountInitials(const std::optional<QString>& contactName,
                                       const std::optional<QString>& contactEmail,
                                       const std::optional<QString>& accountName)
{
    QString letters;
    if (contactName) {
        const QStringList words = contactName->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < std::min<qsizetype>(2, words.size()); ++i)
            letters += words[i].left(1);
    }
    std::optional<QString> result;
    if (!letters.isEmpty())
        result = letters;
    else if (auto e = firstLetter(contactEmail))
        result = e;
    else
        result = firstLetter(accountName);
    if (result)
        return result->toUpper();
    return std::nullopt;
}

// Cuts the five characters of " Plan", space included: "Business Plan" becomes "Business". The
// match is case-sensitive and needs the space, so a plan called just "Plan" keeps its name.
QString planDescription(const QString& planName)
{
    if (planName.endsWith(QLatin1String(" Plan")))
        return planName.chopped(5);
    return planName;
}

// Only 1 takes the singular; 0 gives "Added 0 teammates."
QString inviteSuccessTitle(int processedCount)
{
    return QStringLiteral("Added %1 %2.").arg(processedCount).arg(processedCount == 1 ? QStringLiteral("teammate")
                                                                                      : QStringLiteral("teammates"));
}

bool isOpenableServiceURL(const QString& text)
{
    // Strict parsing refuses malformed text that the default mode would try to repair. The scheme
    // test then keeps out addresses such as "file:", and the host test those that name no server.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty();
}

QString manageTeammatesURL(const std::optional<QString>& accountURL, const QString& webApplicationHost)
{
    // A missing address and a refused one part here: the web application's page stands in for the
    // missing one alone.
    if (!accountURL)
        return QStringLiteral("https://") + webApplicationHost + QStringLiteral("/users");
    // The account's address under the rule of every other page of the service: one it does not
    // accept opens nothing.
    const std::optional<QString> base = ServiceHosts::pageBase(accountURL);
    return base ? *base + QStringLiteral("/users") : QString();
}

// MARK: storage

double reclaimableGB(double currentUsageGB, double uploadedUsageGB)
{
    // Taking the smaller keeps the offer within what is in use: 3 GB in use with 5 GB uploaded
    // gives 3.
    return std::min(currentUsageGB, uploadedUsageGB);
}

// 0.05 is where "%.1f" starts to print 0.1, so the window does not offer to free "0.0 GB".
bool isCleanUpOffered(double currentUsageGB, double uploadedUsageGB)
{
    return reclaimableGB(currentUsageGB, uploadedUsageGB) >= 0.05;
}

// Usage of 15 with 5 uploaded and a threshold of 20 gives 0.75 used and 0.25 reclaimable. With a
// threshold of 10 the used part would be 1.5 and stops at 1.
StorageBar storageBar(double currentUsageGB, double uploadedUsageGB, double thresholdGB)
{
    // The floor of 1 keeps a zero or negative threshold from dividing by zero or turning the bar
    // negative.
    const double scale = std::max(1.0, thresholdGB);
    StorageBar bar;
    bar.usedFraction = std::clamp(currentUsageGB / scale, 0.0, 1.0);
    // Bounded by the used part, of which it is a share. That bound is at least 0 after the line
    // above, as std::clamp needs its upper limit not to lie below the lower.
    bar.reclaimableFraction = std::clamp(reclaimableGB(currentUsageGB, uploadedUsageGB) / scale, 0.0, bar.usedFraction);
    return bar;
}

// The second part appears under the same test as the clean-up offer: 12.34 used and 3.21 uploaded
// read "12.3 GB used · 3.2 GB already on Tavimo".
QString storageUsageText(double currentUsageGB, double uploadedUsageGB)
{
    QString text = QString::asprintf("%.1f GB used", currentUsageGB);
    if (isCleanUpOffered(currentUsageGB, uploadedUsageGB))
        text += QString::asprintf(" \u00b7 %.1f GB already on Tavimo", reclaimableGB(currentUsageGB, uploadedUsageGB));
    return text;
}

// Same amount and rounding as the usage text, so the question repeats the figure the user has just
// read.
QString cleanUpTitle(double currentUsageGB, double uploadedUsageGB)
{
    return QString::asprintf("Free up %.1f GB?", reclaimableGB(currentUsageGB, uploadedUsageGB));
}

// The first of each pair must be spelled as thresholdSelection prints the number, since the menu
// finds its item by comparing texts.
std::vector<std::pair<QString, QString>> thresholdChoices()
{
    return {{"10", "10 GB"}, {"20", "20 GB"}, {"50", "50 GB"}, {"100", "100 GB"}};
}

// Rounds to a whole number to meet the values of thresholdChoices: 20.0 gives "20". A stored 30
// gives "30", which is not among the choices and leaves the menu without a selected item.
QString thresholdSelection(double thresholdGB)
{
    return QString::asprintf("%.0f", thresholdGB);
}

double parseThreshold(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || text.isEmpty() || text.front().isSpace() || !std::isfinite(value))
        return 20;
    return value;
}

// MARK: effects

Rgb Rgb::of(const QColor& color)
{
    // One conversion serves the three reads; the alpha is dropped.
    const QColor c = color.toRgb();
    return {c.redF(), c.greenF(), c.blueF()};
}

// Each component may differ by less than 0.01, a little over two steps of an 8-bit channel (1/255
// is about 0.004), so a preset still matches after rounding to 8 bits. 0.161 and 0.165 match,
// 0.161 and 0.175 do not.
bool colorsMatch(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) < 0.01 && std::abs(a.g - b.g) < 0.01 && std::abs(a.b - b.b) < 0.01;
}

// A preset's place in this table is the number selectedPreset returns, so reordering the entries
// changes what that number means to callers.
const std::vector<StagePreset>& stageColorPresets()
{
    static const std::vector<StagePreset> presets = {
        {{0.161, 0.286, 0.898}, {0.91, 0.925, 0.118}},
        {{0.11, 0.11, 0.12}, {0.23, 0.23, 0.25}},
        {{0.94, 0.92, 0.88}, {0.87, 0.84, 0.77}},
    };
    return presets;
}

// Tries two stored forms in turn: a JSON object with red, green and blue numbers, then the archive
// SettingsManager reads. Bytes that are not JSON parse to an empty object, so they fail the
// component test and go on to the second form.
Rgb stageColor(const QByteArray& archived, const Rgb& fallback)
{
    const QJsonObject o = QJsonDocument::fromJson(archived).object();
    const auto component = [&](const char* key) { return o.value(QLatin1String(key)); };
    if (component("red").isDouble() && component("green").isDouble() && component("blue").isDouble()) {
        const Rgb c{component("red").toDouble(), component("green").toDouble(), component("blue").toDouble()};
        if (std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b))
            return c;
    }
    if (const auto color = SettingsManager::unarchiveColor(archived); color && color->isValid())
        return Rgb::of(*color);
    return fallback;
}

// Both colours must match within the same preset and in their own places; a swapped pair, or
// colours from two presets, counts as custom.
std::optional<int> selectedPreset(const Rgb& color1, const Rgb& color2)
{
    const auto& presets = stageColorPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (colorsMatch(color1, presets[i].primary) && colorsMatch(color2, presets[i].secondary))
            return int(i);
    return std::nullopt;
}

// MARK: camera

QString qualityEstimate(RecordingQuality quality)
{
    // What the recorder asks of the encoder for a landscape recording at this quality: the
    // composite's rates as it decides them, not a table of its own.
    const QSize canvas = canvasSize(quality, CanvasAspectRatio::wide16x9, std::nullopt).toSize();
    // Decimal megabytes rounded to the nearest whole: 45,600,000 bytes a minute read "~46 MB /
    // min".
    const double megabytes = double(RecordingBitRates::decide(quality, canvas).compositeBytesPerMinute()) / 1e6;
    return QStringLiteral("~%1 MB / min").arg(std::lround(megabytes));
}

// MARK: sharing

QString visibilityTitle(ShareLinkVisibility visibility)
{
    switch (visibility) {
    case ShareLinkVisibility::unlocked:
        return QStringLiteral("Anyone with the link");
    case ShareLinkVisibility::account:
        return QStringLiteral("Account members");
    case ShareLinkVisibility::locked:
        return QStringLiteral("Invited users");
    case ShareLinkVisibility::domainVerified:
        return QStringLiteral("Verified domain");
    }
    return {};
}

QString visibilitySymbol(ShareLinkVisibility visibility)
{
    switch (visibility) {
    case ShareLinkVisibility::unlocked:
        return QStringLiteral("lock.open");
    case ShareLinkVisibility::account:
        return QStringLiteral("building.2");
    case ShareLinkVisibility::locked:
        return QStringLiteral("lock");
    case ShareLinkVisibility::domainVerified:
        return QStringLiteral("checkmark.seal");
    }
    return {};
}

// The folder name plays a part in the invited-users sentence alone; the other cases ignore it.
QString visibilitySubtitle(ShareLinkVisibility visibility, const std::optional<QString>& folderName)
{
    switch (visibility) {
    case ShareLinkVisibility::unlocked:
        return QStringLiteral("Anyone you send the link to can view \u2014 no sign-in needed");
    case ShareLinkVisibility::account:
        return QStringLiteral("Only people in your Tavimo account can view");
    case ShareLinkVisibility::locked:
        // Without a chosen folder the sentence names "the folder" in the same quotation marks.
        return QStringLiteral("Only people with access to \u201c") + folderName.value_or(QStringLiteral("the folder"))
            + QStringLiteral("\u201d can view");
    case ShareLinkVisibility::domainVerified:
        return QStringLiteral("Only people on your verified domain can view");
    }
    return {};
}

QString folderKindLabel(FolderKind kind)
{
    switch (kind) {
    case FolderKind::library:
        return QStringLiteral("Your library");
    case FolderKind::shared:
        return QStringLiteral("Shared with you");
    case FolderKind::account:
        return QStringLiteral("Shared with your whole company");
    case FolderKind::unknown:
        return QStringLiteral("Tavimo folder");
    }
    return {};
}

QString folderKindSymbol(FolderKind kind)
{
    switch (kind) {
    case FolderKind::library:
        return QStringLiteral("lock.fill");
    case FolderKind::shared:
        return QStringLiteral("person.2.fill");
    case FolderKind::account:
        return QStringLiteral("building.2.fill");
    case FolderKind::unknown:
        return QStringLiteral("folder.fill");
    }
    return {};
}

QString moreFoldersText(int hiddenCount)
{
    return QStringLiteral("%1 more\u2026").arg(hiddenCount);
}

QString trimmedFolderName(const QString& name)
{
    // isSpace also accepts line breaks, so each of them is excluded by hand: line feed, carriage
    // return, the two Unicode separators, vertical tab, form feed and next line. "Demos" followed
    // by a line feed and a space loses the space and keeps the line feed.
    auto isBlank = [](QChar c) { return c != QLatin1Char('\n') && c != QLatin1Char('\r') && c.isSpace()
                                     && c != QChar(0x2028) && c != QChar(0x2029) && c != QChar(0x0b) && c != QChar(0x0c)
                                     && c != QChar(0x85); };
    qsizetype start = 0, end = name.size();
    while (start < end && isBlank(name[start]))
        ++start;
    // Stopping at start keeps the length from going negative; a name of blanks alone comes out
    // empty.
    while (end > start && isBlank(name[end - 1]))
        --end;
    return name.mid(start, end - start);
}

// MARK: updates

QString channelLabel(UpdateChannel channel)
{
    // Display text only: preferenceForChoice stores the raw value, so a label can change without
    // touching saved choices.
    switch (channel) {
    case UpdateChannel::stable:
        return QStringLiteral("Stable");
    case UpdateChannel::beta:
        return QStringLiteral("Beta");
    case UpdateChannel::dev:
        return QStringLiteral("Corvix");
    }
    return {};
}

// Stored text that names no known channel counts as no choice, and the version's default shows
// instead.
UpdateChannel shownChannel(const std::optional<QString>& preferred, const QString& version)
{
    if (preferred)
        if (const auto channel = fromRawValue<UpdateChannel>(*preferred))
            return *channel;
    return defaultChannel(version);
}

std::optional<QString> preferenceForChoice(UpdateChannel chosen, const QString& version)
{
    // With nothing stored, shownChannel asks for the default afresh and so follows the installed
    // version. Storing the default by name would pin it across updates.
    if (chosen == defaultChannel(version))
        return std::nullopt;
    return rawValue(chosen);
}

bool showsStaffChannel(const std::optional<QString>& contactEmail, const std::optional<QString>& preferred,
                       const QString& version, const QString& domain)
{
    // The "@" in front makes the whole domain match, so a longer domain that merely ends in the
    // same letters does not. Both sides are lowered, as domains ignore case.
    if (contactEmail && contactEmail->toLower().endsWith(QLatin1Char('@') + domain.toLower()))
        return true;
    // A readable choice settles the matter, even against a version whose default is dev; an
    // unreadable one falls through to that default.
    if (preferred && fromRawValue<UpdateChannel>(*preferred))
        return *preferred == QLatin1String("dev");
    return defaultChannel(version) == UpdateChannel::dev;
}

QString versionText(const QString& version, std::optional<UpdateCheckStatus> status)
{
    // An empty optional compares unequal to the status, so an unknown state shows the bare
    // version.
    if (status == UpdateCheckStatus::upToDate)
        return version + QStringLiteral(" \u00b7 up to date");
    return version;
}

// MARK: chips

QSize flowMeasure(const std::vector<QSize>& sizes, int spacing, std::optional<int> maxWidth)
{
    // Without a maximum nothing wraps and one row holds everything. Widths 40, 30 and 50, all 10
    // high, with spacing 5 and a maximum of 80: the second ends at 75 and fits, the third would
    // end at 130 and wraps, giving a height of 10 + 5 + 10 = 25.
    const double limit = maxWidth ? double(*maxWidth) : std::numeric_limits<double>::infinity();
    double x = 0, rowHeight = 0, height = 0;
    for (const QSize& s : sizes) {
        // The x > 0 test leaves an item wider than the limit on its row instead of opening an
        // empty row above it. The gap after an item is not part of the test, so one that ends
        // exactly at the limit stays.
        if (x > 0 && x + s.width() > limit) {
            height += rowHeight + spacing;
            rowHeight = s.height();
            x = s.width() + spacing;
        } else {
            x += s.width() + spacing;
            rowHeight = std::max<double>(rowHeight, s.height());
        }
    }
    height += rowHeight;
    return QSize(maxWidth ? *maxWidth : int(x), int(height));
}

// Wraps by the same rule as flowMeasure, and the two must change together or the measured height
// would not fit the placed rows. The sizes in its example land at (0, 0), (45, 0) and (0, 15) in
// bounds starting at the origin.
std::vector<QRect> flowPlace(const std::vector<QSize>& sizes, int spacing, const QRect& bounds)
{
    std::vector<QRect> out;
    int x = bounds.left(), y = bounds.top(), rowHeight = 0;
    // Added up by hand because QRect::right() lies one less than left plus width.
    const int maxX = bounds.left() + bounds.width();
    for (const QSize& s : sizes) {
        if (x > bounds.left() && x + s.width() > maxX) {
            x = bounds.left();
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        out.emplace_back(QPoint(x, y), s);
        x += s.width() + spacing;
        rowHeight = std::max(rowHeight, s.height());
    }
    return out;
}

// MARK: shortcut capture

KeyPress KeyPress::fromX11(uint32_t keysym, uint32_t state)
{
    // The keysym is set here whatever its value, so the missing-keysym test in captureFor concerns
    // presses built in other ways.
    KeyPress press;
    press.keysym = keysym;
    press.escape = keysym == 0xff1b;
    press.shift = state & 0x1;
    press.ctrl = state & 0x4;
    press.alt = state & 0x8;
    press.super = state & 0x40;
    return press;
}

Capture captureFor(const KeyPress& press)
{
    // Comes before the modifiers are read, so Escape cancels even with Ctrl or Shift held and
    // cannot itself become a shortcut.
    if (press.escape)
        return {Capture::Kind::cancel};
    uint64_t modifiers = 0;
    if (press.ctrl)
        modifiers |= SettingsManager::commandModifier;
    if (press.super)
        modifiers |= SettingsManager::controlModifier;
    if (press.alt)
        modifiers |= SettingsManager::optionModifier;
    if (press.shift)
        modifiers |= SettingsManager::shiftModifier;
    // A key without a modifier is passed over, since as a global shortcut it would take plain
    // typing away from other programs.
    if (modifiers == 0 || !press.keysym)
        return {Capture::Kind::ignore};
    // A key the hot keys cannot grab would show as set and never fire.
    const auto code = GlobalHotKey::keyCodeForKeysym(*press.keysym);
    if (!code)
        return {Capture::Kind::ignore};
    return {Capture::Kind::capture, *code, modifiers};
}

} // namespace orvel::SettingsRules
