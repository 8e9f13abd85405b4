/*
 * Tests the settings store from the defaults file to the outside: how stored JSON is turned into
 * values, how one-time migrations rewrite it, what an assignment saves and announces, and how the
 * login item and camera follow. A typical case writes a file, opens a store with the fixture, and
 * checks the getters as well as the JSON written back. Opening again stands for a relaunch and
 * destroys the previous store. The startup sync of the login item and the reverts run on the event
 * loop, so those cases have to process events before they check.
 */
#include "SettingsFixture.h"

#include "platform/screens/ScreenDisplayID.h"

#include <QGuiApplication>

#include <cmath>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

namespace {

// Collects the top-level keys as a set, so a comparison ignores their order in the file and shows
// extra keys as well as missing ones.
std::set<std::string> keysOf(const json& j)
{
    std::set<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out.insert(it.key());
    return out;
}

// Counts the emissions of one change signal.
struct SignalCount {
    // The connection captures this and lives as long as the store, so the counter must stay at its
    // address and outlast the last change it could hear.
    template <typename Signal> SignalCount(SettingsManager* store, Signal signal)
    {
        QObject::connect(store, signal, store, [this] { ++n; });
    }
    int count() const { return n; }
    int n = 0;
};

} // namespace

using SettingsLoad = SettingsFixture;
using SettingsMigration = SettingsFixture;
using SettingsAssignment = SettingsFixture;
using SettingsLoginItem = SettingsFixture;
using SettingsDerived = SettingsFixture;

TEST_F(SettingsLoad, EmptyDomainGivesDefaultsAndWritesOnlyMigrationKeys)
{
    // No file has been written yet, so the values below are the built-in defaults.
    SettingsManager& s = open();
    EXPECT_TRUE(s.launchAtLogin());
    EXPECT_TRUE(s.showInDock());
    // For getters with an optional value, a false expectation means that nothing is set.
    EXPECT_FALSE(s.preferredUpdateChannel());
    EXPECT_FALSE(s.hasCompletedOnboarding());
    EXPECT_FALSE(s.hasStartedOnboarding());
    EXPECT_FALSE(s.menuBarPanelTopLeft());
    EXPECT_TRUE(s.autoUploadEnabled());
    EXPECT_FALSE(s.defaultProjectHashedId());
    EXPECT_FALSE(s.defaultProjectName());
    EXPECT_FALSE(s.isProjectManuallySelected());
    EXPECT_FALSE(s.copyLinkWhenUploadStarts());
    EXPECT_EQ(s.defaultShareVisibility(), ShareLinkVisibility::unlocked);
    EXPECT_TRUE(s.enableCommentsOnUpload());
    EXPECT_FALSE(s.captionsOnByDefault());
    EXPECT_TRUE(s.includeAudio());
    EXPECT_TRUE(s.includeMicrophone());
    EXPECT_TRUE(s.screenEnabled());
    EXPECT_FALSE(s.systemAudioMuted());
    EXPECT_TRUE(s.automaticLevelControl());
    EXPECT_FALSE(s.microphoneMuted());
    EXPECT_TRUE(s.showTrimAfterRecording());
    EXPECT_FALSE(s.hudCollapsed());
    EXPECT_FALSE(s.selectedMicrophoneID());
    EXPECT_EQ(s.recordingQuality(), RecordingQuality::hd1080);
    EXPECT_EQ(s.canvasAspectRatio(), CanvasAspectRatio::wide16x9);
    EXPECT_TRUE(s.hotkeyEnabled());
    EXPECT_EQ(s.hotkeyKeyCode(), 25);
    EXPECT_EQ(s.hotkeyModifiers(), 1179648u);
    EXPECT_FALSE(s.pauseHotkeyEnabled());
    EXPECT_EQ(s.pauseHotkeyKeyCode(), 28);
    EXPECT_EQ(s.pauseHotkeyModifiers(), 1179648u);
    EXPECT_FALSE(s.restartHotkeyEnabled());
    EXPECT_EQ(s.restartHotkeyKeyCode(), 26);
    EXPECT_EQ(s.restartHotkeyModifiers(), 1179648u);
    EXPECT_TRUE(s.drawingHotkeyEnabled());
    EXPECT_EQ(s.drawingHotkeyKeyCode(), 22);
    EXPECT_EQ(s.drawingHotkeyModifiers(), 1179648u);
    EXPECT_TRUE(s.cameraOverlayEnabled());
    EXPECT_FALSE(s.selectedCameraID());
    EXPECT_EQ(s.overlayCornerRadius(), 28);
    EXPECT_TRUE(s.overlayMirrored());
    EXPECT_FALSE(s.cameraBackgroundBlurEnabled());
    EXPECT_EQ(s.cameraBackgroundBlurAmount(), 14);
    EXPECT_TRUE(s.cameraVirtualBackground().isNone());
    EXPECT_TRUE(s.cameraVirtualBackgroundImages().isEmpty());
    EXPECT_FALSE(s.accountBrandColorHex());
    EXPECT_TRUE(s.overlayVisible());
    EXPECT_EQ(s.overlayAnchor(), OverlayAnchor::bottomRight);
    EXPECT_EQ(s.overlayMargin(), 80);
    EXPECT_EQ(s.overlayRelativeSize(), 0.25);
    EXPECT_TRUE(s.overlayShadowEnabled());
    EXPECT_FALSE(s.cursorEffectsEnabled());
    EXPECT_TRUE(s.transcriptionEnabled());
    EXPECT_EQ(s.cursorRippleDuration(), 0.4);
    EXPECT_EQ(s.cursorRippleMaxRadius(), 60);
    EXPECT_EQ(SettingsManager::hexString(s.gradientColor1()), "#2949E5");
    EXPECT_EQ(SettingsManager::hexString(s.gradientColor2()), "#E8EC1E");
    EXPECT_FALSE(s.customRecordingsDirectory());
    EXPECT_FALSE(s.customRecordingsDirectoryBookmark());
    EXPECT_FALSE(s.autoDeleteAfterUpload());
    EXPECT_EQ(s.storageWarningThresholdGB(), 20);
    EXPECT_EQ(s.lowDiskSpaceWarningGB(), 5);
    EXPECT_FALSE(s.teleprompterEnabled());
    EXPECT_EQ(s.teleprompterText(), "");
    EXPECT_EQ(s.teleprompterFontSize(), 20);
    EXPECT_EQ(s.teleprompterFontFamily(), TeleprompterFontFamily::sans);
    EXPECT_EQ(s.teleprompterListeningMode(), TeleprompterListeningMode::wordTracking);
    EXPECT_FALSE(s.teleprompterModeBeforeAutoFallback());
    EXPECT_EQ(s.teleprompterScrollSpeed(), 3);
    // Taken from the locale service of the fixture, as no locale is stored.
    EXPECT_EQ(s.teleprompterSpeechLocale(), "de_CH");
    EXPECT_EQ(s.teleprompterWindowFrame(), "");
    EXPECT_TRUE(s.drawingAnnotationsEnabled());
    EXPECT_EQ(s.drawingTool(), DrawingTool::pen);
    EXPECT_EQ(s.drawingThickness(), DrawingThickness::thin);
    EXPECT_EQ(s.drawingColor(), DrawingColor::blue);
    EXPECT_EQ(s.countdownDuration(), CountdownDuration::threeSeconds);
    EXPECT_TRUE(s.countdownSoundEnabled());
    EXPECT_EQ(s.lastStageBackground(), StageBackground::defaultBackground());

    const json j = stored();
    // The sets must match exactly: a default that loading starts to save, such as launchAtLogin,
    // would show up here as an extra key.
    EXPECT_EQ(keysOf(j),
        (std::set<std::string> { "didMigrateHudAndAutoOpenDefaults_v1", "hudCollapsed",
            "drawingAnnotationsEnabled", "drawingTool", "drawingThickness", "drawingColor", "overlayAnchor",
            "overlayMargin", "anchorMigrationComplete", "lastStageBackground",
            "stageBackgroundMigrationV1" }));
    EXPECT_EQ(j["didMigrateHudAndAutoOpenDefaults_v1"], true);
    EXPECT_EQ(j["hudCollapsed"], false);
    EXPECT_EQ(j["overlayAnchor"], "bottomRight");
    EXPECT_EQ(j["overlayMargin"], 80);
    EXPECT_EQ(j["drawingTool"], "pen");
}

TEST_F(SettingsLoad, LoadRulesByKind)
{
    // The first two flags mark the HUD and anchor migrations as done, so the result for
    // overlayAnchor below comes from the load rules and not from the migration.
    writeDefaults(R"({
        "didMigrateHudAndAutoOpenDefaults_v1": true, "anchorMigrationComplete": true,
        "recordingQuality": "1080P", "canvasAspectRatio": "9:16",
        "teleprompterFontSize": "xl", "teleprompterScrollSpeed": 2.5,
        "launchAtLogin": "no", "hasCompletedOnboarding": 2, "hasStartedOnboarding": 1,
        "defaultProjectHashedId": "abc123", "defaultProjectName": 123,
        "selectedCameraID": "system-default", "selectedMicrophoneID": "usb-mic",
        "hotkeyKeyCode": 70000, "pauseHotkeyKeyCode": 12.0, "restartHotkeyKeyCode": 40, "drawingHotkeyKeyCode": -1,
        "hotkeyModifiers": -5, "pauseHotkeyModifiers": 262144, "restartHotkeyModifiers": 1.5,
        "cameraVirtualBackground": "preset:yellow", "cameraVirtualBackgroundImages": ["a.png", 1],
        "overlayAnchor": "topLeft", "overlayCornerRadius": 12, "overlayMirrored": 0,
        "teleprompterSpeechLocale": "fr_FR", "teleprompterListeningMode": "silencePaused",
        "drawingTool": "marker", "drawingColor": "green", "countdownDuration": "fiveSeconds",
        "drawingAnnotationsEnabled": 0,
        "customRecordingsDirectoryBookmark": {"$data": "AAEC"}, "gradientColor1": "not data"
    })");
    SettingsManager& s = open();
    EXPECT_EQ(s.recordingQuality(), RecordingQuality::hd1080);
    EXPECT_EQ(s.canvasAspectRatio(), CanvasAspectRatio::tall9x16);
    // Size names are translated to numbers: xl gives 24, and the number is also written back to
    // the file.
    EXPECT_EQ(s.teleprompterFontSize(), 24);
    // 2.5 is not a whole step, so the default 3 is used, while the file keeps 2.5.
    EXPECT_EQ(s.teleprompterScrollSpeed(), 3);
    // Text is no boolean for this key, so "no" does not switch it off.
    EXPECT_TRUE(s.launchAtLogin());
    // Of the numbers, 0 and 1 count as booleans; 2 does not, so the default false applies.
    EXPECT_FALSE(s.hasCompletedOnboarding());
    EXPECT_TRUE(s.hasStartedOnboarding());
    // No flag is stored, so it is derived: a stored project id implies a manual choice.
    EXPECT_TRUE(s.isProjectManuallySelected());
    EXPECT_EQ(s.defaultProjectName(), QStringLiteral("123"));
    // The text system-default stands for no particular camera and is read as no value.
    EXPECT_FALSE(s.selectedCameraID());
    EXPECT_EQ(s.selectedMicrophoneID(), QStringLiteral("usb-mic"));
    // Key codes must be integers that fit 16 bits without a sign: 70000, 12.0 and -1 give the
    // defaults, 40 is kept.
    EXPECT_EQ(s.hotkeyKeyCode(), 25);
    EXPECT_EQ(s.pauseHotkeyKeyCode(), 28);
    EXPECT_EQ(s.restartHotkeyKeyCode(), 40);
    EXPECT_EQ(s.drawingHotkeyKeyCode(), 22);
    // Modifiers follow the same pattern: -5 and 1.5 are refused, 262144 is kept.
    EXPECT_EQ(s.hotkeyModifiers(), 1179648u);
    EXPECT_EQ(s.pauseHotkeyModifiers(), 262144u);
    EXPECT_EQ(s.restartHotkeyModifiers(), 1179648u);
    EXPECT_EQ(s.cameraVirtualBackground(), CameraBackgroundSelection::preset(CameraBackgroundPreset::yellow));
    // One entry that is not text rejects the whole list, so a.png is dropped as well.
    EXPECT_TRUE(s.cameraVirtualBackgroundImages().isEmpty());
    EXPECT_EQ(s.overlayAnchor(), OverlayAnchor::bottomRight);
    EXPECT_EQ(s.overlayCornerRadius(), 12);
    EXPECT_FALSE(s.overlayMirrored());
    EXPECT_EQ(s.teleprompterSpeechLocale(), "fr_FR");
    EXPECT_EQ(s.teleprompterListeningMode(), TeleprompterListeningMode::silencePaused);
    EXPECT_EQ(s.drawingTool(), DrawingTool::pen);
    EXPECT_EQ(s.drawingColor(), DrawingColor::green);
    EXPECT_TRUE(s.drawingAnnotationsEnabled()) << "the drawing switch takes only a stored boolean, unlike overlayMirrored";
    EXPECT_EQ(s.countdownDuration(), CountdownDuration::fiveSeconds);
    // AAEC is base64 for the bytes 0, 1 and 2. The length is given because the first byte is zero
    // and would end a C string.
    EXPECT_EQ(s.customRecordingsDirectoryBookmark(), QByteArray("\x00\x01\x02", 3));
    // Plain text lacks the $data wrapper of binary values, so the default colour is used.
    EXPECT_EQ(s.gradientColor1(), SettingsManager::defaultGradientColor1Archive());

    const json j = stored();
    EXPECT_EQ(j["recordingQuality"], "1080P"); // left as stored until assigned
    EXPECT_EQ(j["selectedCameraID"], "system-default");
    EXPECT_TRUE(j["teleprompterFontSize"].is_number_float());
    EXPECT_EQ(j["teleprompterFontSize"], 24.0);
    EXPECT_EQ(j["overlayAnchor"], "bottomRight"); // repaired in the same launch
    EXPECT_EQ(j["drawingTool"], "pen"); // written back normalised
    EXPECT_EQ(j["drawingAnnotationsEnabled"], true);
    EXPECT_EQ(j["teleprompterScrollSpeed"], 2.5);
}

TEST_F(SettingsLoad, SpecialRulesTable)
{
    struct Case {
        const char* json;
        // A predicate rather than an expected value, because the getters return different types.
        std::function<bool(const SettingsManager&)> check;
        const char* what;
    };
    // isProjectManuallySelected also reads text and fractions: "YES", " +007" and 0.5 are true,
    // and a stored "no" outweighs the project id. A project id that is a number does not imply a
    // choice. The anchor migration looks for the presence of its flag, so even a false flag
    // protects bottomLeft, whereas without the flag bottomLeft becomes bottomRight.
    const Case cases[] = {
        { R"({"teleprompterFontSize": 18})", [](auto& s) { return s.teleprompterFontSize() == 18; },
            "font number" },
        { R"({"teleprompterFontSize": "xs"})", [](auto& s) { return s.teleprompterFontSize() == 14; },
            "font xs" },
        { R"({"teleprompterFontSize": "huge"})", [](auto& s) { return s.teleprompterFontSize() == 20; },
            "font other" },
        { R"({"teleprompterFontSize": true})", [](auto& s) { return s.teleprompterFontSize() == 20; },
            "font bool" },
        { R"({"teleprompterScrollSpeed": 4})", [](auto& s) { return s.teleprompterScrollSpeed() == 4; },
            "speed 4" },
        { R"({"teleprompterScrollSpeed": 7})", [](auto& s) { return s.teleprompterScrollSpeed() == 3; },
            "speed 7" },
        { R"({"teleprompterScrollSpeed": 0})", [](auto& s) { return s.teleprompterScrollSpeed() == 3; },
            "speed 0" },
        { R"({"isProjectManuallySelected": "YES"})", [](auto& s) { return s.isProjectManuallySelected(); },
            "yes" },
        { R"({"isProjectManuallySelected": " +007"})", [](auto& s) { return s.isProjectManuallySelected(); },
            "+007" },
        { R"({"isProjectManuallySelected": "no", "defaultProjectHashedId": "x"})",
            [](auto& s) { return !s.isProjectManuallySelected(); }, "stored no wins" },
        { R"({"isProjectManuallySelected": 0.5})", [](auto& s) { return s.isProjectManuallySelected(); },
            "0.5" },
        { R"({"defaultProjectHashedId": 5})", [](auto& s) { return !s.isProjectManuallySelected(); },
            "id number" },
        { R"({"overlayAnchor": "bottomLeft"})",
            [](auto& s) { return s.overlayAnchor() == OverlayAnchor::bottomRight; },
            "anchor migration overrides" },
        { R"({"anchorMigrationComplete": false, "overlayAnchor": "bottomLeft"})",
            [](auto& s) { return s.overlayAnchor() == OverlayAnchor::bottomLeft; },
            "migration presence only" },
        { R"({"cameraVirtualBackground": "image:"})",
            [](auto& s) { return s.cameraVirtualBackground().isNone(); }, "empty image" },
        { R"({"showInDock": 1.0})", [](auto& s) { return s.showInDock(); }, "bool as 1.0" },
        { R"({"showInDock": 0})", [](auto& s) { return !s.showInDock(); }, "bool as 0" },
        { R"({"storageWarningThresholdGB": "50"})",
            [](auto& s) { return s.storageWarningThresholdGB() == 20; }, "number as text" },
        { R"({"teleprompterText": 2.5})", [](auto& s) { return s.teleprompterText() == "2.5"; },
            "text from number" },
    };
    for (const Case& c : cases) {
        writeDefaults(c.json);
        EXPECT_TRUE(c.check(open())) << c.what;
    }
}

// Damaged defaults: every bad key falls back to its default, good keys survive, the file is kept.
// Any number is taken as stored, except where a value past the slider's span would break what
// draws with it (the camera blur, the bubble's size, the teleprompter's font): there it is brought
// to the nearest bound.
TEST_F(SettingsLoad, NumbersAreTakenAsStoredExceptThoseThatWouldBreakDrawing)
{
    struct Case {
        const char* key;
        const char* stored;  // JSON text
        // A pointer to the getter lets one loop read different settings; all of them return
        // double.
        double (SettingsManager::*read)() const;
        double loaded;
    };
    // A relative size of 1e308 loads as 0.5 and -0.5 as 0.1, and a blur of 0 loads as 4, while a
    // margin of -80 or a corner radius of 1e300 passes unchanged.
    const Case cases[] = {
        {"overlayMargin", "-80", &SettingsManager::overlayMargin, -80},
        {"overlayCornerRadius", "1e300", &SettingsManager::overlayCornerRadius, 1e300},
        {"cursorRippleDuration", "0", &SettingsManager::cursorRippleDuration, 0},
        {"cursorRippleMaxRadius", "7", &SettingsManager::cursorRippleMaxRadius, 7},
        {"lowDiskSpaceWarningGB", "-5", &SettingsManager::lowDiskSpaceWarningGB, -5},
        {"storageWarningThresholdGB", "3e6", &SettingsManager::storageWarningThresholdGB, 3e6},
        {"overlayRelativeSize", "1e308", &SettingsManager::overlayRelativeSize, 0.5},
        {"overlayRelativeSize", "-0.5", &SettingsManager::overlayRelativeSize, 0.1},
        {"overlayRelativeSize", "0.3", &SettingsManager::overlayRelativeSize, 0.3},
        {"cameraBackgroundBlurAmount", "1e300", &SettingsManager::cameraBackgroundBlurAmount, 30},
        {"cameraBackgroundBlurAmount", "0", &SettingsManager::cameraBackgroundBlurAmount, 4},
        {"teleprompterFontSize", "1e9", &SettingsManager::teleprompterFontSize, 96},
        // Too large even for a double: no finite number, so the default.
        {"overlayRelativeSize", "1e999", &SettingsManager::overlayRelativeSize, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        // Without the flag the anchor migration would set overlayMargin to 80 and hide the stored
        // -80.
        writeDefaults(QByteArray(R"({"anchorMigrationComplete": true, ")") + c.key + "\": " + c.stored + "}");
        SettingsManager& s = open();
        EXPECT_EQ((s.*c.read)(), c.loaded);
    }
}

TEST_F(SettingsLoad, DamagedDefaultsFile)
{
    // The text breaks off inside the last string, so it is not valid JSON, yet the pairs before
    // the break are recovered.
    const QByteArray damaged = R"({"showInDock": false, "recordingQuality": "4K", "hotkeyKeyCode": "x",
        "launchAtLogin": [1, 2], "overlayCornerRadius": {"a": 1}, "teleprompterText": "hello",
        "canvasAspectRatio": "1:1", "cameraVirtualBackgroundImages": "a.png", "drawingColor": "pi)";
    writeDefaults(damaged);
    SettingsManager& s = open();
    EXPECT_FALSE(s.showInDock());
    EXPECT_EQ(s.recordingQuality(), RecordingQuality::hd4k);
    EXPECT_EQ(s.canvasAspectRatio(), CanvasAspectRatio::square1x1);
    EXPECT_EQ(s.teleprompterText(), "hello");
    // hotkeyKeyCode, launchAtLogin, overlayCornerRadius and the image list hold values of the
    // wrong type, so they fall back one by one.
    EXPECT_EQ(s.hotkeyKeyCode(), 25);
    EXPECT_TRUE(s.launchAtLogin());
    EXPECT_EQ(s.overlayCornerRadius(), 28);
    EXPECT_TRUE(s.cameraVirtualBackgroundImages().isEmpty());
    EXPECT_EQ(s.drawingColor(), DrawingColor::blue);
    // The damaged bytes are kept beside the new file, since rewriting would otherwise lose them.
    EXPECT_EQ(readFile(path() + ".corrupt"), damaged);
    // The rewritten file is whole again and keeps the good keys.
    const json j = stored();
    EXPECT_EQ(j["showInDock"], false);
    EXPECT_EQ(j["drawingColor"], "blue");

    // Nothing can be recovered here. The explicit length of 12 keeps the leading zero byte from
    // ending the data.
    writeDefaults(QByteArray("\x00\xff garbage \x01", 12));
    SettingsManager& g = open();
    EXPECT_EQ(g.recordingQuality(), RecordingQuality::hd1080);
    EXPECT_TRUE(g.showInDock());
    // The copy from the first damage is replaced by the newer one.
    EXPECT_EQ(readFile(path() + ".corrupt"), QByteArray("\x00\xff garbage \x01", 12));
}

TEST_F(SettingsLoad, OnboardingResetSwitch)
{
    struct Case {
        QStringList arguments;
        QString env; // value of ORVEL_RESET_ONBOARDING, empty for unset
        bool resets;
    };
    // Either the exact argument or the value 1 in the variable resets; a 0 in the variable does
    // not cancel the argument, and true or --reset-onboarding=1 are not recognised.
    const Case cases[] = {
        { { "Tavimo", "--reset-onboarding" }, {}, true },
        { { "Tavimo" }, "1", true },
        { { "Tavimo", "--reset-onboarding" }, "0", true },
        { { "Tavimo" }, "true", false },
        { { "Tavimo", "--reset-onboarding=1" }, {}, false },
        { { "Tavimo" }, {}, false },
    };
    for (const Case& c : cases) {
        writeDefaults(
            R"({"hasCompletedOnboarding": true, "hasStartedOnboarding": true, "showInDock": false})");
        QProcessEnvironment env;
        if (!c.env.isEmpty())
            env.insert("ORVEL_RESET_ONBOARDING", c.env);
        SettingsManager& s = open(c.arguments, env);
        EXPECT_EQ(s.hasCompletedOnboarding(), !c.resets)
            << c.arguments.join(' ').toStdString() << c.env.toStdString();
        EXPECT_EQ(s.hasStartedOnboarding(), !c.resets);
        // The reset leaves choices outside onboarding as they were.
        EXPECT_FALSE(s.showInDock());
    }
}

TEST_F(SettingsMigration, HudResetOnce)
{
    writeDefaults(R"({"hudCollapsed": true})");
    // The stored true is overridden this once, because the migration flag is absent.
    EXPECT_FALSE(open().hudCollapsed());
    store->setHudCollapsed(true);
    EXPECT_TRUE(open().hudCollapsed()); // the flag is set now: no second reset
}

TEST_F(SettingsMigration, AnchorResetOncePerInstallation)
{
    writeDefaults(R"({"overlayAnchor": "bottomLeft", "overlayMargin": 40})");
    SettingsManager& s = open();
    EXPECT_EQ(s.overlayAnchor(), OverlayAnchor::bottomRight);
    EXPECT_EQ(s.overlayMargin(), 80);
    // Choices made after the migration have to survive the next opening, which finds the flag set.
    s.setOverlayAnchor(OverlayAnchor::bottomLeft);
    s.setOverlayMargin(40);
    // From here on s refers to a destroyed store.
    SettingsManager& again = open();
    EXPECT_EQ(again.overlayAnchor(), OverlayAnchor::bottomLeft);
    EXPECT_EQ(again.overlayMargin(), 40);
}

TEST_F(SettingsMigration, StageBackgroundFromGradientColours)
{
    // archiveColor returns an optional, which holds a value for a valid colour like these two, so
    // it is dereferenced directly.
    const QByteArray red = *SettingsManager::archiveColor(QColor(255, 0, 0));
    const QByteArray blue = *SettingsManager::archiveColor(QColor(0, 0, 255));
    auto data = [](const QByteArray& d) { return UserDefaults::dataJson(d); };

    // Both colours: a gradient of the two; the colour keys are removed.
    json both { { "gradientColor1", data(red) }, { "gradientColor2", data(blue) } };
    writeDefaults(QByteArray::fromStdString(both.dump()));
    SettingsManager& s = open();
    EXPECT_EQ(s.lastStageBackground(), StageBackground::linearGradient("#FF0000", "#0000FF", 90));
    EXPECT_FALSE(stored().contains("gradientColor1"));
    EXPECT_FALSE(stored().contains("gradientColor2"));
    EXPECT_EQ(SettingsManager::hexString(s.gradientColor1()), "#FF0000"); // memory keeps its value
    EXPECT_EQ(stored()["stageBackgroundMigrationV1"], true);

    // Only one colour: the default background.
    writeDefaults(QByteArray::fromStdString(json { { "gradientColor1", data(red) } }.dump()));
    // One colour is not enough for a gradient, and it is removed from the file all the same.
    EXPECT_EQ(open().lastStageBackground(), StageBackground::defaultBackground());
    EXPECT_FALSE(stored().contains("gradientColor1"));

    // A background already chosen: only the flag is set.
    const auto chosen = StageBackground::solid("#123456").toJsonData();
    // The stage flag is absent here, so the stored background alone holds the conversion back.
    json existing { { "gradientColor1", data(red) }, { "gradientColor2", data(blue) },
        { "lastStageBackground", data(*chosen) } };
    writeDefaults(QByteArray::fromStdString(existing.dump()));
    EXPECT_EQ(open().lastStageBackground(), StageBackground::solid("#123456"));
    // The colour keys stay, because nothing was converted from them.
    EXPECT_TRUE(stored().contains("gradientColor1"));
    EXPECT_EQ(stored()["stageBackgroundMigrationV1"], true);

    // Migrated before: nothing happens.
    json done { { "gradientColor1", data(red) }, { "gradientColor2", data(blue) },
        { "stageBackgroundMigrationV1", true } };
    writeDefaults(QByteArray::fromStdString(done.dump()));
    // The flag is set but no background is stored, so the default is returned and the colours stay
    // unused in the file.
    EXPECT_EQ(open().lastStageBackground(), StageBackground::defaultBackground());
    EXPECT_TRUE(stored().contains("gradientColor2"));
}

TEST_F(SettingsAssignment, EqualValueRewritesKeyWithoutNotifying)
{
    SettingsManager& s = open();
    SignalCount spy(&s, &SettingsManager::recordingQualityChanged);
    // Taking the key away first makes the write visible: the value in memory is already hd1080, so
    // the setter has nothing to announce but must still save.
    defaults->remove("recordingQuality");
    s.setRecordingQuality(RecordingQuality::hd1080);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(stored()["recordingQuality"], "1080p");
    s.setRecordingQuality(RecordingQuality::hd4k);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(stored()["recordingQuality"], "4K");

    SignalCount nanSpy(&s, &SettingsManager::cursorRippleDurationChanged);
    s.setCursorRippleDuration(std::nan(""));
    s.setCursorRippleDuration(std::nan(""));
    EXPECT_EQ(nanSpy.count(), 2); // NaN never equals itself
    EXPECT_FALSE(stored().contains("cursorRippleDuration")); // JSON cannot hold it: the key is dropped

    SignalCount pointSpy(&s, &SettingsManager::menuBarPanelTopLeftChanged);
    // Two of the three calls notify: the second repeats the first, and the third differs by 1e-9,
    // which counts as a change. The position lives in memory and is not saved.
    s.setMenuBarPanelTopLeft(QPointF(10, 20));
    s.setMenuBarPanelTopLeft(QPointF(10, 20));
    s.setMenuBarPanelTopLeft(QPointF(10, 20.000000001));
    EXPECT_EQ(pointSpy.count(), 2);
    EXPECT_FALSE(stored().contains("menuBarPanelTopLeft"));
}

TEST_F(SettingsAssignment, StoredFormsSurviveRelaunch)
{
    SettingsManager& s = open();
    s.setSelectedCameraID(QStringLiteral("cam-1"));
    // Clearing an optional setting removes its key, so a relaunch finds no value instead of an
    // empty text.
    s.setSelectedCameraID(std::nullopt);
    s.setHotkeyKeyCode(40);
    s.setHotkeyModifiers(SettingsManager::controlModifier | SettingsManager::commandModifier);
    s.setCameraVirtualBackground(CameraBackgroundSelection::customImage(QStringLiteral("beach.png")));
    s.setCameraVirtualBackgroundImages({ QStringLiteral("beach.png"), QStringLiteral("office.jpg") });
    s.setCustomRecordingsDirectoryBookmark(QByteArray("\x00bookmark", 9));
    s.setTeleprompterScrollSpeed(5);
    s.setOverlayRelativeSize(0.3);
    s.setDefaultShareVisibility(ShareLinkVisibility::domainVerified);
    s.setPreferredUpdateChannel(QStringLiteral("beta"));
    // Held for the running session alone: it is absent from the file and gone after reopening.
    s.setTeleprompterModeBeforeAutoFallback(TeleprompterListeningMode::classic);

    const json j = stored();
    EXPECT_FALSE(j.contains("selectedCameraID"));
    // The code has to be stored as an integer, since loading refuses a value like 12.0.
    EXPECT_TRUE(j["hotkeyKeyCode"].is_number_integer());
    EXPECT_EQ(j["cameraVirtualBackground"], "image:beach.png");
    EXPECT_EQ(j["defaultShareVisibility"], "domain_verified");
    EXPECT_FALSE(j.contains("teleprompterModeBeforeAutoFallback"));

    SettingsManager& again = open();
    EXPECT_FALSE(again.selectedCameraID());
    EXPECT_EQ(again.hotkeyKeyCode(), 40);
    EXPECT_EQ(again.hotkeyModifiers(), SettingsManager::controlModifier | SettingsManager::commandModifier);
    EXPECT_EQ(
        again.cameraVirtualBackground(), CameraBackgroundSelection::customImage(QStringLiteral("beach.png")));
    EXPECT_EQ(again.cameraVirtualBackgroundImages().size(), 2);
    EXPECT_EQ(again.customRecordingsDirectoryBookmark(), QByteArray("\x00bookmark", 9));
    EXPECT_EQ(again.teleprompterScrollSpeed(), 5);
    EXPECT_EQ(again.overlayRelativeSize(), 0.3);
    EXPECT_EQ(again.defaultShareVisibility(), ShareLinkVisibility::domainVerified);
    EXPECT_EQ(again.preferredUpdateChannel(), QStringLiteral("beta"));
    EXPECT_FALSE(again.teleprompterModeBeforeAutoFallback());
}

TEST_F(SettingsAssignment, CameraEffectsArePushedEveryTime)
{
    SettingsManager& s = open();
    s.setCameraBackgroundBlurEnabled(true);
    s.setCameraBackgroundBlurAmount(9);
    s.setCameraVirtualBackground(CameraBackgroundSelection::brandGradient());
    // The camera gets a parsed number: the blank and the line break are trimmed, # is dropped and
    // lower case digits are accepted.
    s.setAccountBrandColorHex(QStringLiteral(" #5ae896\n"));
    EXPECT_TRUE(camera.blurEnabled);
    EXPECT_EQ(camera.blurSigma, 9);
    EXPECT_EQ(camera.background, CameraBackgroundSelection::brandGradient());
    EXPECT_EQ(camera.brandColor, 0x5AE896u);
    // Four setters, four pushes, so opening the store has pushed nothing by itself.
    EXPECT_EQ(camera.pushes, 4);

    s.setCameraBackgroundBlurEnabled(true); // unchanged, pushed again
    EXPECT_EQ(camera.pushes, 5);
    s.setAccountBrandColorHex(QStringLiteral("teal"));
    // A text that is no hex colour clears the camera's colour, though the setting keeps it. This
    // push brings the count to 6.
    EXPECT_FALSE(camera.brandColor);
    EXPECT_EQ(stored()["accountBrandColorHex"], "teal"); // kept as given
    s.setCameraVirtualBackgroundImages({ QStringLiteral("x.png") });
    EXPECT_EQ(camera.pushes, 6); // the image list is not the camera's business
}

TEST_F(SettingsAssignment, GradientColoursRecordStageBackground)
{
    SettingsManager& s = open(); // migrated: no colour keys are stored
    s.setGradientColor1(QColor(0x11, 0x22, 0x33));
    // The second colour has not been set, so its default completes the gradient.
    EXPECT_EQ(s.lastStageBackground(), StageBackground::linearGradient("#112233", "#E8EC1E", 90));
    // Hue 0.5 at full saturation and value is cyan, so the stored text is #00FFFF.
    s.setGradientColor2(QColor::fromHsvF(0.5f, 1.0f, 1.0f)); // converted to sRGB first
    EXPECT_EQ(s.lastStageBackground(), StageBackground::linearGradient("#112233", "#00FFFF", 90));

    const QByteArray before = s.gradientColor1();
    s.setGradientColor1(QColor()); // cannot be archived: nothing changes
    EXPECT_EQ(s.gradientColor1(), before);
    EXPECT_EQ(s.lastStageBackground(), StageBackground::linearGradient("#112233", "#00FFFF", 90));

    // The getter goes by the stored data at the time of the call, so a change made directly in the
    // defaults shows at once, here as the default background.
    defaults->setData("lastStageBackground", "{not json");
    EXPECT_EQ(s.lastStageBackground(), StageBackground::defaultBackground());
    s.setLastStageBackground(StageBackground::linearGradient("#000000", "#FFFFFF", std::nan("")));
    EXPECT_EQ(
        *defaults->dataValue("lastStageBackground"), QByteArray("{not json")); // unencodable: not written

    // Bytes that are no colour archive and an absent value both give no text, not a default
    // colour.
    EXPECT_FALSE(SettingsManager::hexString(QByteArray("\x01\x02")));
    EXPECT_FALSE(SettingsManager::hexString(std::nullopt));
    // Channels are limited to 0 through 1: 1.5 becomes FF, -0.2 becomes 00, and 0.5 is 127.5 of
    // 255, rounded up to 80 in hex.
    const QByteArray outOfRange = R"({"$type":"color","red":1.5,"green":-0.2,"blue":0.5,"alpha":1})";
    EXPECT_EQ(SettingsManager::hexString(outOfRange), "#FF0080");
}

TEST_F(SettingsAssignment, ListeningModeFallbackRemembersFirstMode)
{
    SettingsManager& s = open();
    s.setTeleprompterListeningMode(TeleprompterListeningMode::wordTracking);
    s.applyListeningModeFallback(TeleprompterListeningMode::classic);
    // The second fallback must not overwrite the remembered mode: the wordTracking set at first is
    // kept, not the intermediate classic.
    s.applyListeningModeFallback(TeleprompterListeningMode::silencePaused);
    EXPECT_EQ(s.teleprompterListeningMode(), TeleprompterListeningMode::silencePaused);
    EXPECT_EQ(s.teleprompterModeBeforeAutoFallback(), TeleprompterListeningMode::wordTracking);
    EXPECT_EQ(stored()["teleprompterListeningMode"], "silencePaused");
}

TEST_F(SettingsLoginItem, FailuresRevertOnceOrLeaveTheChoice)
{
    SettingsManager& s = open();
    test::processEvents(); // launch sync registers (default launchAtLogin is true)
    EXPECT_EQ(login.registers, 1);
    login.registers = 0;

    // Denied by the user: the choice stands.
    login.registerError
        = LoginItemError { LoginItemError::Domain::loginItem, LoginItemError::disabledByUser, "off" };
    s.setLaunchAtLogin(true);
    // A revert would arrive through the event loop, so time is given for one before the value is
    // checked.
    test::processEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(s.launchAtLogin());

    // Any other failure flips the setting back on the main loop, observers told.
    login.registerError = LoginItemError { LoginItemError::Domain::fileSystem, 0, "read-only" };
    // Unregistering has no error preset, so this succeeds and leaves the setting off; the counter
    // is attached afterwards and does not hear this change.
    s.setLaunchAtLogin(false);
    SignalCount spy(&s, &SettingsManager::launchAtLoginChanged);
    s.setLaunchAtLogin(true);
    EXPECT_TRUE(test::waitUntil([&] { return !s.launchAtLogin(); }));
    // One signal for the change to true and one for the revert to false.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(stored()["launchAtLogin"], false);

    // Both directions failing: one revert, not an endless alternation.
    login.registers = login.unregisters = 0;
    login.unregisterError = LoginItemError { LoginItemError::Domain::fileSystem, 0, "read-only" };
    s.setLaunchAtLogin(true);
    // The failed registration turns the setting off, which tries to unregister and fails too; a
    // second revert would register again, so 200 ms are allowed for such a loop to show in the
    // counters.
    test::processEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(login.registers, 1);
    EXPECT_EQ(login.unregisters, 1);
    EXPECT_FALSE(s.launchAtLogin());
}

TEST_F(SettingsLoginItem, StartupSyncFollowsStoredChoice)
{
    struct Case {
        const char* json;
        LoginItemStatus status;
        int registers, unregisters;
    };
    // The sync acts when the login item differs from the stored choice, and {} means the default
    // true. requiresApproval does not count as enabled, so registration is attempted for it too.
    const Case cases[] = {
        { "{}", LoginItemStatus::notRegistered, 1, 0 },
        { "{}", LoginItemStatus::requiresApproval, 1, 0 },
        { "{}", LoginItemStatus::enabled, 0, 0 },
        { R"({"launchAtLogin": false})", LoginItemStatus::enabled, 0, 1 },
        { R"({"launchAtLogin": false})", LoginItemStatus::notRegistered, 0, 0 },
    };
    for (const Case& c : cases) {
        login.registers = login.unregisters = 0;
        login.currentStatus = c.status;
        // Preset also for the rows that do not register, where it has no effect; in the others it
        // shows that a failed sync does not revert.
        login.registerError = LoginItemError { LoginItemError::Domain::fileSystem, 0, "swallowed" };
        writeDefaults(c.json);
        SettingsManager& s = open();
        EXPECT_EQ(login.registers, 0); // not before the creation has returned
        // The sync was put off during creation and runs here.
        test::processEvents();
        EXPECT_EQ(login.registers, c.registers) << c.json;
        EXPECT_EQ(login.unregisters, c.unregisters) << c.json;
        test::processEvents(std::chrono::milliseconds(20));
        EXPECT_EQ(s.launchAtLogin(), QByteArray(c.json) == "{}"); // a failed sync changes nothing
    }
}

TEST_F(SettingsDerived, OverlaySize)
{
    // The height is the screen height times the ratio, with a width of 4/3: 1440 and 0.25 give 480
    // by 360. Results are multiples of four, so 270 appears as 268. Widths stay between 148 and
    // 600 in these rows, which is why 1080 at 0.5 and 2160 at 0.25 give the same size.
    const std::tuple<double, double, QSizeF> cases[] = {
        { 1080, 0.25, { 360, 268 } },
        { 1080, 0.1, { 148, 108 } },
        { 1080, 0.5, { 600, 448 } },
        { 1440, 0.25, { 480, 360 } },
        { 2160, 0.25, { 600, 448 } },
        { 400, 0.25, { 148, 108 } },
    };
    for (const auto& [h, r, size] : cases)
        EXPECT_EQ(SettingsManager::overlaySizeFor(h, r), size) << h << " " << r;
    SettingsManager& s = open();
    screenHeight = std::nullopt; // no screen attached: sized for 1080
    EXPECT_EQ(s.overlaySize(), QSizeF(360, 268));
    // The store asks the service for the height anew, so a changed screen counts without
    // reopening.
    screenHeight = 1440;
    EXPECT_EQ(s.overlaySize(), QSizeF(480, 360));
}

TEST(SettingsHotkeys, KeyNames)
{
    // Codes do not follow the order of the digits: 25 is 9 and 22 is 6, the defaults of two
    // hotkeys. Codes without a name, such as 10 and the largest 16-bit value, give a question
    // mark.
    const std::pair<uint16_t, const char*> names[] = {
        { 0, "A" },
        { 25, "9" },
        { 22, "6" },
        { 36, "\u21B5" },
        { 49, "Space" },
        { 53, "\u238B" },
        { 122, "F1" },
        { 111, "F12" },
        { 10, "?" },
        { 65535, "?" },
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(SettingsManager::keyName(code), QString::fromUtf8(name)) << code;
}

// The offscreen platform gives its screens no display id: they count as 0.
TEST(SettingsScreens, DisplayIDZeroIsTheFirstScreenWithoutAnIDAndAnUnknownIDIsNone)
{
    // front() on an empty list is undefined, so the test stops here if there is no screen.
    ASSERT_FALSE(QGuiApplication::screens().isEmpty());
    ASSERT_EQ(screenDisplayID(QGuiApplication::screens().front()), 0u);
    EXPECT_EQ(screenForDisplayID(0), QGuiApplication::screens().front());
    // An unknown id gives a null pointer instead of falling back to some screen, so callers must
    // handle it.
    EXPECT_EQ(screenForDisplayID(4242), nullptr);
}
