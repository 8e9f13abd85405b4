// The settings window's pure rules: the page table, the account, storage, update and sharing
// texts, the stage-colour match, the chip layout and the shortcut capture.

#include "settings/SettingsRules.h"

#include "core/SettingsManager.h"
#include "service/AccountUsage.h"
#include "service/ServiceResult.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::SettingsRules;

// Calls the settings rules as plain functions with literal inputs and compares the exact texts,
// fractions, rectangles and key codes they return, so it needs no window. Where a rule has many
// cases, a table of inputs and expected results is walked by one loop, and the streamed value in a
// failure names the row. The tests share no state and can run in any order. The expected texts are
// the ones shown to the user, and the raw values are matched letter for letter.
TEST(SettingsPages, TableOfRawValuesTitlesSymbolsAndColours)
{
    struct Row {
        SettingsPage page;
        const char* raw;
        const char* title;
        const char* symbol;
        QColor color;
    };
    // Row order is part of the expectation, since the loop compares by index: a page added to
    // allPages() needs its row at the same position. Raw value and title are separate: "recording"
    // is titled "Camera".
    const Row rows[] = {
        {SettingsPage::general, "general", "General", "gearshape.fill", QColor(142, 142, 147)},
        {SettingsPage::preferences, "preferences", "Preferences", "line.3.horizontal", QColor(0, 122, 255)},
        {SettingsPage::recording, "recording", "Camera", "circle.inset.filled", QColor(52, 199, 89)},
        {SettingsPage::cameraAndAppearance, "cameraAndAppearance", "Effects", "sparkles", QColor(175, 82, 222)},
        {SettingsPage::sharing, "sharing", "Sharing", "arrow.up.forward", QColor(50, 173, 230)},
        {SettingsPage::keyboardShortcuts, "keyboardShortcuts", "Shortcuts", "command", QColor(255, 149, 0)},
        {SettingsPage::storage, "storage", "Storage", "externaldrive.fill", QColor(88, 86, 214)},
        {SettingsPage::tavimo, "tavimo", "Tavimo", "", QColor::fromRgbF(0.161f, 0.286f, 0.898f)},
    };
    const auto pages = allPages();
    // Stops the test on a mismatch, because the loop runs to pages.size() and a longer page list
    // would read past the end of rows.
    ASSERT_EQ(pages.size(), std::size(rows));
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(pages[i], rows[i].page);  // sidebar order
        EXPECT_EQ(rawValue(rows[i].page), QString::fromLatin1(rows[i].raw));
        // The way back from text to page must give the same page, so a stored or passed raw value
        // survives a round trip.
        EXPECT_EQ(fromRawValue<SettingsPage>(QString::fromLatin1(rows[i].raw)), rows[i].page);
        const PageStyle style = pageStyle(rows[i].page);
        EXPECT_EQ(style.title, QString::fromLatin1(rows[i].title));
        EXPECT_EQ(style.symbol, QString::fromLatin1(rows[i].symbol));
        // rgb() reduces both colours to 8 bits a channel, so a colour given in fractions can be
        // compared with one given in integers; a red of 0.161 becomes 41.
        EXPECT_EQ(style.iconColor.rgb(), rows[i].color.rgb());
    }
    EXPECT_EQ(pageStyle(SettingsPage::recording).weight, QFont::Light);
    // The parser takes raw values and not titles, and it is case sensitive: neither "camera" nor
    // "General" names a page.
    EXPECT_FALSE(fromRawValue<SettingsPage>(u"camera"));
    EXPECT_FALSE(fromRawValue<SettingsPage>(u"General"));
}

TEST(SettingsAccountTexts, InitialsPlanAndInviteTitle)
{
    using O = std::optional<QString>;
    // The first letters of the first two words, in upper case; the third word adds nothing. With a
    // usable name, the address and the company are not looked at.
    EXPECT_EQ(accountInitials(O("ada king lovelace"), O("x@y.z"), O("Acme")), O("AK"));
    // A name of blanks counts as no name, so the address is next in line and gives a single
    // letter. An empty address is passed over in the same way, which leaves the company.
    EXPECT_EQ(accountInitials(O("   "), O("grace@navy.mil"), O("Acme")), O("G"));
    EXPECT_EQ(accountInitials(std::nullopt, O("grace@navy.mil"), std::nullopt), O("G"));
    EXPECT_EQ(accountInitials(O(""), O(""), O("acme")), O("A"));
    EXPECT_EQ(accountInitials(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(accountInitials(O("Cher"), std::nullopt, std::nullopt), O("C"));

    // The suffix is taken off together with the space before it. "ProPlan" has no space and
    // "Planner" goes on after the word, so both stay whole, while " Plan" leaves an empty text.
    EXPECT_EQ(planDescription("Pro Plan"), "Pro");
    EXPECT_EQ(planDescription(" Plan"), "");
    EXPECT_EQ(planDescription("Planner"), "Planner");
    EXPECT_EQ(planDescription("ProPlan"), "ProPlan");

    EXPECT_EQ(inviteSuccessTitle(1), "Added 1 teammate.");
    // Zero takes the plural; exactly one takes the singular.
    EXPECT_EQ(inviteSuccessTitle(0), "Added 0 teammates.");
    EXPECT_EQ(inviteSuccessTitle(3), "Added 3 teammates.");
}

TEST(SettingsAccountTexts, ServiceLinksOpenOnlyAsWebAddresses)
{
    // Both web schemes pass, and a loopback address with a port does too; other schemes, plain
    // words and an empty text do not.
    EXPECT_TRUE(isOpenableServiceURL("https://app.tavimo.com/plans"));
    EXPECT_TRUE(isOpenableServiceURL("http://127.0.0.1:8080/users"));
    EXPECT_FALSE(isOpenableServiceURL("file:///etc/passwd"));
    EXPECT_FALSE(isOpenableServiceURL("javascript:alert(1)"));
    EXPECT_FALSE(isOpenableServiceURL("not a url"));
    EXPECT_FALSE(isOpenableServiceURL(""));
    // The account's own address wins and gets "/users" appended; without one, the given host is
    // used over https.
    EXPECT_EQ(manageTeammatesURL(QStringLiteral("https://acme.tavimo.com"), "app.tavimo.com"), "https://acme.tavimo.com/users");
    EXPECT_EQ(manageTeammatesURL(std::nullopt, "app.tavimo.com"), "https://app.tavimo.com/users");
    // An account address the service's pages don't accept opens nothing, as everywhere else.
    for (const char* account : {"ftp://x", "https://evil.example", "http://acme.tavimo.com", "https://user@acme.tavimo.com"})
        EXPECT_FALSE(isOpenableServiceURL(manageTeammatesURL(QString::fromLatin1(account), "app.tavimo.com"))) << account;
}

TEST(SettingsStorage, UsageTextBarAndCleanUp)
{
    EXPECT_EQ(storageUsageText(12.34, 3.0), QString::fromUtf8("12.3 GB used \u00b7 3.0 GB already on Tavimo"));
    EXPECT_EQ(cleanUpTitle(12.34, 3.0), "Free up 3.0 GB?");
    EXPECT_TRUE(isCleanUpOffered(12.34, 3.0));
    // An uploaded amount of 0.04 GB would print as 0.0, so that half of the text is left out, and
    // the clean-up is not offered for it either.
    EXPECT_EQ(storageUsageText(12.34, 0.04), "12.3 GB used");
    EXPECT_FALSE(isCleanUpOffered(12.34, 0.04));
    EXPECT_DOUBLE_EQ(reclaimableGB(2.0, 5.0), 2.0);  // a stale upload figure is capped

    struct Case {
        double used, uploaded, threshold, solid, striped;
    };
    // Worked for the first row: 10 of 20 GB fills 0.5 of the bar, 4 of 20 is striped, and the
    // solid part is the 0.3 between them. In the second, 25 of 20 is 1.25 and is capped at 1.
    const Case cases[] = {
        {10, 4, 20, 0.3, 0.2},
        {25, 0, 20, 1.0, 0.0},
        {0.5, 0.5, 0.2, 0.0, 0.5},  // a threshold below 1 scales to 1 GB
        {0, 0, 20, 0, 0},
    };
    for (const Case& c : cases) {
        const StorageBar bar = storageBar(c.used, c.uploaded, c.threshold);
        // usedFraction includes the reclaimable part, so the solid stretch is the difference. The
        // tolerance absorbs binary rounding in sums such as 0.5 - 0.2.
        EXPECT_NEAR(bar.usedFraction - bar.reclaimableFraction, c.solid, 1e-9) << c.used;
        EXPECT_NEAR(bar.reclaimableFraction, c.striped, 1e-9) << c.used;
    }

    EXPECT_EQ(thresholdSelection(20), "20");
    EXPECT_EQ(thresholdSelection(15), "15");  // matches no choice
    EXPECT_DOUBLE_EQ(parseThreshold("50"), 50);
    // Parsing is strict: a leading space is enough to reject the text, and rejected text gives the
    // default of 20 rather than 0.
    EXPECT_DOUBLE_EQ(parseThreshold(" 50"), 20);
    EXPECT_DOUBLE_EQ(parseThreshold("fifty"), 20);
}

TEST(SettingsEffects, ColourMatchIsBelowOneHundredthPerComponent)
{
    const Rgb base{0.5, 0.5, 0.5};
    // 0.5099 is 0.0099 away and matches. A step of 0.01 is outside in both directions, and one
    // component out of range is enough to fail the match.
    EXPECT_TRUE(colorsMatch(base, Rgb{0.5099, 0.5, 0.5}));
    EXPECT_FALSE(colorsMatch(base, Rgb{0.51, 0.5, 0.5}));
    EXPECT_FALSE(colorsMatch(base, Rgb{0.5, 0.5, 0.49}));

    const auto& presets = stageColorPresets();
    EXPECT_EQ(selectedPreset(presets[1].primary, presets[1].secondary), 1);
    // Both colours must belong to the same preset; one from each is a custom pair with no
    // selection.
    EXPECT_EQ(selectedPreset(presets[0].primary, presets[1].secondary), std::nullopt);
    // Stored defaults read as preset 1; unreadable data reads as the default.
    EXPECT_EQ(selectedPreset(stageColor(SettingsManager::defaultGradientColor1Archive(), {}),
                             stageColor(SettingsManager::defaultGradientColor2Archive(), {})),
              0);
    // The second argument is the fallback, returned when the bytes cannot be read as a colour.
    const Rgb unreadable = stageColor(QByteArray("garbage"), presets[0].primary);
    EXPECT_TRUE(colorsMatch(unreadable, presets[0].primary));
}

TEST(SettingsUpdates, ChannelChoiceAndVersion)
{
    const QString beta = QStringLiteral("2.4.0-beta.3");
    EXPECT_EQ(preferenceForChoice(UpdateChannel::beta, beta), std::nullopt);  // the build's own: key removed
    EXPECT_EQ(preferenceForChoice(UpdateChannel::stable, beta), QStringLiteral("stable"));
    EXPECT_EQ(shownChannel(std::nullopt, beta), UpdateChannel::beta);
    // Stored text that names no channel is ignored, so the channel comes from the version: "2.3.1"
    // has no suffix and reads as stable. A valid stored channel wins over the version.
    EXPECT_EQ(shownChannel(QStringLiteral("nonsense"), "2.3.1"), UpdateChannel::stable);
    EXPECT_EQ(shownChannel(QStringLiteral("dev"), "2.3.1"), UpdateChannel::dev);

    const QString domain = QStringLiteral("tavimo.com");
    // The domain is compared without regard to case and has to be the whole part after the at
    // sign, so "nottavimo.com" fails although it ends in "tavimo.com".
    EXPECT_TRUE(showsStaffChannel(QStringLiteral("Ada@TAVIMO.COM"), std::nullopt, "2.3.1", domain));
    EXPECT_FALSE(showsStaffChannel(QStringLiteral("ada@nottavimo.com"), std::nullopt, "2.3.1", domain));
    // Without an address, a stored "dev" or a dev version is enough to keep the channel in the
    // list; otherwise a channel in use would be absent from its own menu.
    EXPECT_TRUE(showsStaffChannel(std::nullopt, QStringLiteral("dev"), "2.3.1", domain));
    EXPECT_FALSE(showsStaffChannel(std::nullopt, QStringLiteral("junk"), "2.3.1", domain));
    EXPECT_TRUE(showsStaffChannel(std::nullopt, std::nullopt, "3.0.0-dev.7", domain));

    EXPECT_EQ(versionText("2.3.1", UpdateCheckStatus::upToDate), QString::fromUtf8("2.3.1 \u00b7 up to date"));
    // Of the states tried here, just upToDate adds a suffix; a running check and no check at all
    // both leave the bare version.
    EXPECT_EQ(versionText("2.3.1", UpdateCheckStatus::checking), "2.3.1");
    EXPECT_EQ(versionText("2.3.1", std::nullopt), "2.3.1");
}

TEST(SettingsSharing, VisibilityAndFolderTexts)
{
    // The folder name is quoted exactly as stored, with its spaces; trimming belongs to
    // trimmedFolderName().
    EXPECT_EQ(visibilitySubtitle(ShareLinkVisibility::locked, QStringLiteral(" Team ")),
              QString::fromUtf8("Only people with access to \u201c Team \u201d can view"));
    EXPECT_EQ(visibilitySubtitle(ShareLinkVisibility::locked, std::nullopt),
              QString::fromUtf8("Only people with access to \u201cthe folder\u201d can view"));
    EXPECT_EQ(visibilitySymbol(ShareLinkVisibility::unlocked), "lock.open");
    EXPECT_EQ(moreFoldersText(2), QString::fromUtf8("2 more\u2026"));
    EXPECT_EQ(folderKindLabel(FolderKind::account), "Shared with your whole company");
    // Blanks, tabs and the no-break space are cut at both ends, while spaces inside the name stay.
    EXPECT_EQ(trimmedFolderName(" \t Q3 plans \u00a0"), "Q3 plans");
    EXPECT_EQ(trimmedFolderName("\nname\n"), "\nname\n");  // line breaks stay
    EXPECT_EQ(trimmedFolderName("   "), "");
}

TEST(SettingsChips, FlowLayoutMeasuresAndPlaces)
{
    // With a given width the layout takes that whole width even when empty; with no width it takes
    // what its children need, here nothing.
    EXPECT_EQ(flowMeasure({}, 6, 200), QSize(200, 0));
    EXPECT_EQ(flowMeasure({}, 6, std::nullopt), QSize(0, 0));
    // A first child wider than the row sits at the top left; the next starts a second row.
    EXPECT_EQ(flowMeasure({QSize(300, 20)}, 6, 200), QSize(200, 20));
    const std::vector<QSize> wideFirst{QSize(300, 20), QSize(50, 24)};
    // The 300 wide chip keeps its row and the next one wraps: 20 + 6 spacing + 24 = 50 high. The
    // reported width is the offered 200, not the 300 of the chip.
    EXPECT_EQ(flowMeasure(wideFirst, 6, 200), QSize(200, 20 + 6 + 24));
    const auto placed = flowPlace(wideFirst, 6, QRect(10, 10, 200, 100));
    EXPECT_EQ(placed[0], QRect(10, 10, 300, 20));
    // The second row starts at the rectangle's top plus the first row and one spacing: 10 + 20 + 6
    // = 36.
    EXPECT_EQ(placed[1], QRect(10, 36, 50, 24));
    // Open width: every width plus one spacing per child, on one row.
    EXPECT_EQ(flowMeasure({QSize(40, 10), QSize(60, 12)}, 6, std::nullopt), QSize(40 + 6 + 60 + 6, 12));
}

TEST(SettingsShortcuts, CaptureMapsKeysymsAndModifiers)
{
    // Ctrl+Alt+K from an X event: command and option, key code 40.
    Capture c = captureFor(KeyPress::fromX11('k', 0x4 | 0x8));
    EXPECT_EQ(c.kind, Capture::Kind::capture);
    EXPECT_EQ(c.keyCode, 40);
    // The stored value is the sum of the two modifier bits, in the settings' own layout and not in
    // that of the X state mask passed in.
    EXPECT_EQ(c.modifiers, 0x180000u);
    // Caps Lock (and Num Lock) held: only the real modifier is stored.
    c = captureFor(KeyPress::fromX11('J', 0x4 | 0x2 | 0x10));
    EXPECT_EQ(c.kind, Capture::Kind::capture);
    // The upper case keysym maps to the same kind of physical key code as a lower case one, so
    // Caps Lock does not change which key is stored.
    EXPECT_EQ(c.keyCode, 38);
    EXPECT_EQ(c.modifiers, SettingsManager::commandModifier);
    // Super is control, Shift alone counts.
    c = captureFor(KeyPress::fromX11(0xff08, 0x1 | 0x40));
    EXPECT_EQ(c.keyCode, 51);
    EXPECT_EQ(c.modifiers, SettingsManager::shiftModifier | SettingsManager::controlModifier);
    // A bare key is not captured; Escape cancels with or without modifiers.
    EXPECT_EQ(captureFor(KeyPress::fromX11('k', 0)).kind, Capture::Kind::ignore);
    // Escape is judged before the rule about bare keys, which would otherwise ignore it and leave
    // no way out by keyboard.
    EXPECT_EQ(captureFor(KeyPress::fromX11(0xff1b, 0)).kind, Capture::Kind::cancel);
    EXPECT_EQ(captureFor(KeyPress::fromX11(0xff1b, 0x4)).kind, Capture::Kind::cancel);
    // A key the hot keys cannot grab (no stored code) is not captured either.
    EXPECT_EQ(captureFor(KeyPress::fromX11(0x20ac /* EuroSign */, 0x4)).kind, Capture::Kind::ignore);
    // Pressing Control itself arrives as a key too. Ignoring it keeps the capture waiting for the
    // key that is to go with it.
    EXPECT_EQ(captureFor(KeyPress::fromX11(0xffe3 /* Control_L */, 0x4)).kind, Capture::Kind::ignore);
}

TEST(SettingsAccountTexts, PlansLinkIsReadFromTheUsageReply)
{
    const auto withLink = AccountUsage::decode(
        R"({"plan":{"tier":"pro","name":"Pro Plan","is_standard":true},"links":{"plans_url":"https://app.tavimo.com/plans"}})");
    // Must stop here on failure, since the next line reads through the result.
    ASSERT_TRUE(withLink.ok());
    EXPECT_EQ(withLink->plansURL, QStringLiteral("https://app.tavimo.com/plans"));
    // A missing, null or odd link is no link, and no failure.
    for (const char* links : {"", R"(,"links":null)", R"(,"links":{"plans_url":7})", R"(,"links":"x")"}) {
        // The fragment is spliced in after the plan object, before the closing brace; the empty
        // one yields a reply with no "links" key at all.
        const auto usage = AccountUsage::decode(
            QByteArray(R"({"plan":{"tier":"pro","name":"Pro","is_standard":false})") + links + "}");
        ASSERT_TRUE(usage.ok()) << links;
        EXPECT_EQ(usage->plansURL, std::nullopt) << links;
    }
}
