#pragma once

#include "core/RecordingQuality.h"
#include "core/SettingsPage.h"
#include "core/ShareLinkVisibility.h"
#include "core/UpdateChannel.h"
#include "service/TavimoProject.h"
#include "shell/CheckForUpdatesViewModel.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// The settings window's pure rules: the page table, the texts built from account, storage and
// update state, the colour match of the stage presets, the chip layout and the shortcut capture.
namespace SettingsRules {

// Page table.
struct PageStyle {
    QString title;
    QString symbol;  // empty for the letter tile
    QFont::Weight weight;
    QColor iconColor;
};
PageStyle pageStyle(SettingsPage page);
std::vector<SettingsPage> allPages();

// Account.
std::optional<QString> accountInitials(const std::optional<QString>& contactName,
                                       const std::optional<QString>& contactEmail,
                                       const std::optional<QString>& accountName);
QString planDescription(const QString& planName);
QString inviteSuccessTitle(int processedCount);
// A service link the program may open: http or https with a host.
bool isOpenableServiceURL(const QString& text);
// The teammate page: the account's address, else the web application's, followed by "/users";
// empty (opens nothing) for an account address the service's pages don't accept.
QString manageTeammatesURL(const std::optional<QString>& accountURL, const QString& webApplicationHost);

// Storage.
struct StorageBar {
    double usedFraction = 0;
    double reclaimableFraction = 0;
};
double reclaimableGB(double currentUsageGB, double uploadedUsageGB);
bool isCleanUpOffered(double currentUsageGB, double uploadedUsageGB);
StorageBar storageBar(double currentUsageGB, double uploadedUsageGB, double thresholdGB);
QString storageUsageText(double currentUsageGB, double uploadedUsageGB);
QString cleanUpTitle(double currentUsageGB, double uploadedUsageGB);
std::vector<std::pair<QString, QString>> thresholdChoices();
QString thresholdSelection(double thresholdGB);
double parseThreshold(const QString& text);

// Effects.
// sRGB components kept as stored (a QColor would round them to 16 bits).
struct Rgb {
    double r = 0, g = 0, b = 0;
    static Rgb of(const QColor& color);
    QColor toColor() const { return QColor::fromRgbF(float(r), float(g), float(b)); }
};
bool colorsMatch(const Rgb& a, const Rgb& b);
struct StagePreset {
    Rgb primary, secondary;
};
const std::vector<StagePreset>& stageColorPresets();
// A stored stage colour, or the fallback when it does not decode.
Rgb stageColor(const QByteArray& archived, const Rgb& fallback);
// The first preset both colours match, none when the pair is custom.
std::optional<int> selectedPreset(const Rgb& color1, const Rgb& color2);

// Camera.
// What a minute of the composite costs at the quality, from the recorder's own rates.
QString qualityEstimate(RecordingQuality quality);

// Sharing.
QString visibilityTitle(ShareLinkVisibility visibility);
QString visibilitySymbol(ShareLinkVisibility visibility);
QString visibilitySubtitle(ShareLinkVisibility visibility, const std::optional<QString>& folderName);
QString folderKindLabel(FolderKind kind);
QString folderKindSymbol(FolderKind kind);
QString moreFoldersText(int hiddenCount);
// Spaces and tabs (not line breaks) trimmed from both ends, as the new-folder name is.
QString trimmedFolderName(const QString& name);

// Updates.
QString channelLabel(UpdateChannel channel);
UpdateChannel shownChannel(const std::optional<QString>& preferred, const QString& version);
// What choosing a channel stores: none when it is the version's own default.
std::optional<QString> preferenceForChoice(UpdateChannel chosen, const QString& version);
bool showsStaffChannel(const std::optional<QString>& contactEmail, const std::optional<QString>& preferred,
                       const QString& version, const QString& staffDomain);
QString versionText(const QString& version, std::optional<UpdateCheckStatus> status);
inline constexpr const char* staffDomain = "tavimo.com";

// Chips: the children's ideal sizes laid left to right, wrapping at maxWidth (open when none).
QSize flowMeasure(const std::vector<QSize>& sizes, int spacing, std::optional<int> maxWidth);
std::vector<QRect> flowPlace(const std::vector<QSize>& sizes, int spacing, const QRect& bounds);

// Shortcut capture. Modifier flags as the toolkit reports them: Ctrl is command, Super
// (Meta) control, Alt option, Shift shift; the lock keys play no part.
struct KeyPress {
    std::optional<uint32_t> keysym;  // the key's unshifted keysym
    bool ctrl = false, alt = false, shift = false, super = false;
    bool escape = false;
    // From an X key event's keysym and state (Shift 0x1, Lock 0x2, Control 0x4, Mod1 Alt 0x8,
    // Mod4 Super 0x40; the lock bits are dropped).
    static KeyPress fromX11(uint32_t keysym, uint32_t state);
};
struct Capture {
    enum class Kind { capture, cancel, ignore } kind = Kind::ignore;
    uint16_t keyCode = 0;
    uint64_t modifiers = 0;
};
Capture captureFor(const KeyPress& press);

} // namespace SettingsRules

} // namespace orvel
