#include "core/SettingsManager.h"

#include "platform/Logger.h"
#include "platform/screens/ScreenDisplayID.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace orvel {

using nlohmann::json;

namespace {

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("Settings"));
    return logger;
}

// Equality of the assignment protocol: by value; a NaN differs from everything, itself included.
template <typename T> bool sameValue(const T& a, const T& b)
{
    return a == b;
}
bool sameValue(double a, double b)
{
    return a == b;
}
bool sameValue(const std::optional<QPointF>& a, const std::optional<QPointF>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->x() == b->x() && a->y() == b->y(); // exact, not Qt's fuzzy point comparison
}

// Load rules by kind of value.
bool loadBool(const UserDefaults& d, const std::string& key, bool fallback)
{
    const auto v = d.object(key);
    if (!v)
        return fallback;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number()) {
        const double n = v->get<double>();
        if (n == 0 || n == 1)
            return n == 1;
    }
    return fallback;
}

// A number that only makes sense within bounds (a fraction, a slider's span, a size that must fit
// on a screen): a stored value outside them is brought to the nearest bound, one that is not a
// finite number reads as the default. Either way the stored value is left as it is.
double loadNumberIn(const UserDefaults& d, const std::string& key, double fallback, double lowest, double highest)
{
    const auto stored = d.numberValue(key);
    if (!stored)
        return fallback;
    const double value = std::isfinite(*stored) ? std::clamp(*stored, lowest, highest) : fallback;
    if (value != *stored)
        log().warning(QStringLiteral("setting %1 = %2 is outside %3...%4; using %5")
                          .arg(QString::fromStdString(key)).arg(*stored).arg(lowest).arg(highest).arg(value));
    return value;
}

// The string read: a text, or a number as its decimal text.
std::optional<QString> readString(const UserDefaults& d, const std::string& key)
{
    const auto v = d.object(key);
    if (!v)
        return std::nullopt;
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>());
    if (v->is_number())
        return QString::fromStdString(v->dump());
    return std::nullopt;
}

template <typename E> E loadEnum(const UserDefaults& d, const std::string& key, E fallback)
{
    const auto text = readString(d, key);
    if (!text)
        return fallback;
    return fromRawValue<E>(*text).value_or(fallback);
}

uint16_t loadKeyCode(const UserDefaults& d, const std::string& key, uint16_t fallback)
{
    // Whole numbers only; one outside 0...65535 cannot be a key code and reads as the default.
    const auto n = d.integerValue(key);
    if (!n || *n < 0 || *n > 65535)
        return fallback;
    return uint16_t(*n);
}

uint64_t loadModifiers(const UserDefaults& d, const std::string& key, uint64_t fallback)
{
    const auto v = d.object(key);
    if (!v)
        return fallback;
    if (v->is_number_unsigned())
        return v->get<uint64_t>();
    if (v->is_number_integer() && v->get<int64_t>() >= 0)
        return uint64_t(v->get<int64_t>());
    return fallback;
}

// The platform's own Boolean read: numbers are true when not zero; texts when they start (after
// blanks, a sign and zeros) with Y, y, T, t or a digit 1-9.
bool platformBool(const json& v)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    if (!v.is_string())
        return false;
    const std::string s = v.get<std::string>();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i >= s.size())
        return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

struct ColorComponents {
    double red, green, blue, alpha;
};

QByteArray archiveComponents(const ColorComponents& c)
{
    json j { { "$type", "color" }, { "colorSpace", "sRGB" }, { "red", c.red }, { "green", c.green },
        { "blue", c.blue }, { "alpha", c.alpha } };
    return QByteArray::fromStdString(j.dump());
}

std::optional<ColorComponents> unarchiveComponents(const QByteArray& data)
{
    const json j = json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("$type", std::string()) != "color")
        return std::nullopt;
    ColorComponents c {};
    for (auto [key, field] : { std::pair { "red", &c.red }, std::pair { "green", &c.green },
             std::pair { "blue", &c.blue }, std::pair { "alpha", &c.alpha } }) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number())
            return std::nullopt;
        *field = it->get<double>();
    }
    return c;
}

constexpr ColorComponents defaultColor1 { 0.161, 0.286, 0.898, 1 };
constexpr ColorComponents defaultColor2 { 0.91, 0.925, 0.118, 1 };

} // namespace

// MARK: creation

SettingsManager& SettingsManager::shared()
{
    // The login item is brought in line by the tray program's start-up only: a one-shot command
    // line run must not register a copy to start at every login.
    static SettingsManager* instance = create(UserDefaults::standard(), QCoreApplication::arguments(),
                                              QProcessEnvironment::systemEnvironment(), {}, false)
                                           .release();
    return *instance;
}

bool SettingsManager::applyOnboardingResetSwitch(
    UserDefaults& defaults, const QStringList& arguments, const QProcessEnvironment& environment)
{
    const bool reset = environment.value(QStringLiteral("ORVEL_RESET_ONBOARDING")) == QLatin1String("1")
        || arguments.contains(QStringLiteral("--reset-onboarding"));
    if (!reset)
        return false;
    defaults.remove("hasCompletedOnboarding");
    defaults.remove("hasStartedOnboarding");
    return true;
}

std::unique_ptr<SettingsManager> SettingsManager::create(UserDefaults& defaults, const QStringList& arguments,
    const QProcessEnvironment& environment, Services services, bool syncLoginItem)
{
    applyOnboardingResetSwitch(defaults, arguments, environment);
    auto store = std::make_unique<SettingsManager>(defaults, std::move(services));
    if (!syncLoginItem)
        return store;
    // After creation has returned, so the first reader already holds the store.
    QPointer<SettingsManager> self(store.get());
    QTimer::singleShot(0, store.get(), [self] {
        if (self)
            self->syncLoginItemAtStartup();
    });
    return store;
}

SettingsManager::SettingsManager(UserDefaults& defaults, Services services, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_services(std::move(services))
{
    // The first launch of this version expands the HUD once.
    const auto hudFlag = m_defaults.object("didMigrateHudAndAutoOpenDefaults_v1");
    if (!hudFlag || !platformBool(*hudFlag)) {
        m_defaults.setBool("hudCollapsed", false);
        m_defaults.setBool("didMigrateHudAndAutoOpenDefaults_v1", true);
    }

    loadAll();
    loadDrawingSettings();

    if (!m_defaults.contains("anchorMigrationComplete")) {
        setOverlayAnchor(OverlayAnchor::bottomRight);
        setOverlayMargin(80);
        m_defaults.setBool("anchorMigrationComplete", true);
    }

    const auto storedAnchor = readString(m_defaults, "overlayAnchor");
    if (storedAnchor && *storedAnchor != QLatin1String("bottomRight")
        && *storedAnchor != QLatin1String("bottomLeft")) {
        setOverlayAnchor(OverlayAnchor::bottomRight);
        m_defaults.setString("overlayAnchor", QStringLiteral("bottomRight"));
    }

    migrateStageBackgroundIfNeeded();
}

SettingsManager::~SettingsManager() = default;

void SettingsManager::loadAll()
{
    const UserDefaults& d = m_defaults;
    m_launchAtLogin = loadBool(d, "launchAtLogin", true);
    m_showInDock = loadBool(d, "showInDock", true);
    m_preferredUpdateChannel = readString(d, "preferredUpdateChannel");
    m_hasCompletedOnboarding = loadBool(d, "hasCompletedOnboarding", false);
    m_hasStartedOnboarding = loadBool(d, "hasStartedOnboarding", false);
    m_autoUploadEnabled = loadBool(d, "autoUploadEnabled", true);
    m_defaultProjectHashedId = readString(d, "defaultProjectHashedId");
    m_defaultProjectName = readString(d, "defaultProjectName");
    if (const auto stored = d.object("isProjectManuallySelected"))
        m_isProjectManuallySelected = platformBool(*stored);
    else
        m_isProjectManuallySelected = d.stringValue("defaultProjectHashedId").has_value();
    m_showTrimAfterRecording = loadBool(d, "showTrimAfterRecording", true);
    m_includeAudio = loadBool(d, "includeAudio", true);
    m_includeMicrophone = loadBool(d, "includeMicrophone", true);
    m_screenEnabled = loadBool(d, "screenEnabled", true);
    m_systemAudioMuted = loadBool(d, "systemAudioMuted", false);
    m_automaticLevelControl = loadBool(d, "automaticLevelControl", true);
    m_microphoneMuted = loadBool(d, "microphoneMuted", false);
    m_copyLinkWhenUploadStarts = loadBool(d, "copyLinkWhenUploadStarts", false);
    m_defaultShareVisibility = loadEnum(d, "defaultShareVisibility", ShareLinkVisibility::unlocked);
    m_enableCommentsOnUpload = loadBool(d, "enableCommentsOnUpload", true);
    m_captionsOnByDefault = loadBool(d, "captionsOnByDefault", false);
    m_hudCollapsed = loadBool(d, "hudCollapsed", false);
    m_selectedMicrophoneID = readString(d, "selectedMicrophoneID");
    m_recordingQuality = loadEnum(d, "recordingQuality", RecordingQuality::hd1080);
    m_canvasAspectRatio = loadEnum(d, "canvasAspectRatio", CanvasAspectRatio::wide16x9);
    m_hotkeyEnabled = loadBool(d, "hotkeyEnabled", true);
    m_hotkeyKeyCode = loadKeyCode(d, "hotkeyKeyCode", 25);
    m_hotkeyModifiers = loadModifiers(d, "hotkeyModifiers", defaultHotkeyModifiers);
    m_pauseHotkeyEnabled = loadBool(d, "pauseHotkeyEnabled", false);
    m_pauseHotkeyKeyCode = loadKeyCode(d, "pauseHotkeyKeyCode", 28);
    m_pauseHotkeyModifiers = loadModifiers(d, "pauseHotkeyModifiers", defaultHotkeyModifiers);
    m_restartHotkeyEnabled = loadBool(d, "restartHotkeyEnabled", false);
    m_restartHotkeyKeyCode = loadKeyCode(d, "restartHotkeyKeyCode", 26);
    m_restartHotkeyModifiers = loadModifiers(d, "restartHotkeyModifiers", defaultHotkeyModifiers);
    m_drawingHotkeyEnabled = loadBool(d, "drawingHotkeyEnabled", true);
    m_drawingHotkeyKeyCode = loadKeyCode(d, "drawingHotkeyKeyCode", 22);
    m_drawingHotkeyModifiers = loadModifiers(d, "drawingHotkeyModifiers", defaultHotkeyModifiers);
    m_cameraOverlayEnabled = loadBool(d, "cameraOverlayEnabled", true);
    m_selectedCameraID = readString(d, "selectedCameraID");
    if (m_selectedCameraID == QStringLiteral("system-default"))
        m_selectedCameraID.reset(); // the stored text stays until the setting is next assigned
    m_overlayCornerRadius = loadNumberIn(d, "overlayCornerRadius", 28, 0, 300);
    m_overlayMirrored = loadBool(d, "overlayMirrored", true);
    m_cameraBackgroundBlurEnabled = loadBool(d, "cameraBackgroundBlurEnabled", false);
    m_cameraBackgroundBlurAmount = loadNumberIn(d, "cameraBackgroundBlurAmount", 14, 4, 30);
    m_cameraVirtualBackground
        = CameraBackgroundSelection::fromStorageString(readString(d, "cameraVirtualBackground"));
    m_cameraVirtualBackgroundImages
        = d.stringArrayValue("cameraVirtualBackgroundImages").value_or(QStringList());
    m_accountBrandColorHex = readString(d, "accountBrandColorHex");
    m_overlayVisible = loadBool(d, "overlayVisible", true);
    m_overlayAnchor = readString(d, "overlayAnchor") == QStringLiteral("bottomLeft")
        ? OverlayAnchor::bottomLeft
        : OverlayAnchor::bottomRight;
    m_overlayMargin = loadNumberIn(d, "overlayMargin", 80, 0, 500);
    m_overlayRelativeSize = loadNumberIn(d, "overlayRelativeSize", 0.25, 0.1, 0.5);
    m_overlayShadowEnabled = loadBool(d, "overlayShadowEnabled", true);
    m_cursorEffectsEnabled = loadBool(d, "cursorEffectsEnabled", false);
    m_transcriptionEnabled = loadBool(d, "transcriptionEnabled", true);
    m_cursorRippleDuration = loadNumberIn(d, "cursorRippleDuration", 0.4, 0.05, 5);
    m_cursorRippleMaxRadius = loadNumberIn(d, "cursorRippleMaxRadius", 60, 0, 500);
    // The default colours live in memory only.
    m_gradientColor1 = d.dataValue("gradientColor1").value_or(defaultGradientColor1Archive());
    m_gradientColor2 = d.dataValue("gradientColor2").value_or(defaultGradientColor2Archive());
    m_customRecordingsDirectory = readString(d, "customRecordingsDirectory");
    m_customRecordingsDirectoryBookmark = d.dataValue("customRecordingsDirectoryBookmark");
    m_autoDeleteAfterUpload = loadBool(d, "autoDeleteAfterUpload", false);
    m_storageWarningThresholdGB = loadNumberIn(d, "storageWarningThresholdGB", 20, 0, 1e6);
    m_lowDiskSpaceWarningGB = loadNumberIn(d, "lowDiskSpaceWarningGB", 5, 0, 1e6);
    m_teleprompterEnabled = loadBool(d, "teleprompterEnabled", false);
    m_teleprompterText = readString(d, "teleprompterText").value_or(QString());
    if (const auto size = d.object("teleprompterFontSize"); size && size->is_string()) {
        // The older named sizes become points, written back so the next launch finds a number.
        const std::string name = size->get<std::string>();
        m_teleprompterFontSize = name == "xs" ? 14 : name == "sm" ? 16 : name == "xl" ? 24 : 20;
        m_defaults.setNumber("teleprompterFontSize", m_teleprompterFontSize);
    } else {
        m_teleprompterFontSize = loadNumberIn(d, "teleprompterFontSize", 20, 8, 96);
    }
    m_teleprompterFontFamily = loadEnum(d, "teleprompterFontFamily", TeleprompterFontFamily::sans);
    m_teleprompterListeningMode
        = loadEnum(d, "teleprompterListeningMode", TeleprompterListeningMode::wordTracking);
    const auto speed = d.integerValue("teleprompterScrollSpeed");
    m_teleprompterScrollSpeed = speed && *speed >= 1 && *speed <= 5 ? int(*speed) : 3;
    m_teleprompterSpeechLocale
        = readString(d, "teleprompterSpeechLocale")
              .value_or(m_services.currentLocaleIdentifier ? m_services.currentLocaleIdentifier()
                                                           : QLocale().name());
    m_teleprompterWindowFrame = readString(d, "teleprompterWindowFrame").value_or(QString());
    m_countdownDuration = loadEnum(d, "countdownDuration", CountdownDuration::threeSeconds);
    m_countdownSoundEnabled = loadBool(d, "countdownSoundEnabled", true);
}

// MARK: operations run by construction

void SettingsManager::loadDrawingSettings()
{
    // Each is assigned through its setter, so the four keys are written back normalised.
    setDrawingAnnotationsEnabled(loadBool(m_defaults, "drawingAnnotationsEnabled", true));
    setDrawingTool(loadEnum(m_defaults, "drawingTool", DrawingTool::pen));
    setDrawingThickness(loadEnum(m_defaults, "drawingThickness", DrawingThickness::thin));
    setDrawingColor(loadEnum(m_defaults, "drawingColor", DrawingColor::blue));
}

void SettingsManager::migrateStageBackgroundIfNeeded()
{
    if (const auto flag = m_defaults.object("stageBackgroundMigrationV1"); flag && platformBool(*flag))
        return;
    if (m_defaults.dataValue("lastStageBackground")) {
        m_defaults.setBool("stageBackgroundMigrationV1", true);
        return;
    }
    const auto from = hexString(m_defaults.dataValue("gradientColor1"));
    const auto to = hexString(m_defaults.dataValue("gradientColor2"));
    const StageBackground background
        = from && to ? StageBackground::linearGradient(*from, *to, 90) : StageBackground::defaultBackground();
    if (const auto data = background.toJsonData())
        m_defaults.setData("lastStageBackground", *data);
    m_defaults.remove("gradientColor1");
    m_defaults.remove("gradientColor2");
    m_defaults.setBool("stageBackgroundMigrationV1", true);
}

// MARK: login item

LoginItemService& SettingsManager::loginItem() const
{
    return m_services.loginItem ? *m_services.loginItem : LoginItemService::mainApp();
}

void SettingsManager::syncLoginItemAtStartup()
{
    const LoginItemStatus status = loginItem().status();
    std::optional<LoginItemError> error;
    if (m_launchAtLogin && status != LoginItemStatus::enabled)
        error = loginItem().registerItem();
    else if (!m_launchAtLogin && status == LoginItemStatus::enabled)
        error = loginItem().unregisterItem();
    if (error)
        log().info(QStringLiteral("login item not brought in line at launch: %1").arg(error->message));
}

void SettingsManager::updateLoginItem()
{
    const bool wanted = m_launchAtLogin;
    const auto error = wanted ? loginItem().registerItem() : loginItem().unregisterItem();
    if (!error || error->leavesSettingStanding())
        return;
    log().error(QStringLiteral("cannot %1 the login item: %2")
                    .arg(wanted ? QStringLiteral("register") : QStringLiteral("unregister"), error->message));
    if (m_revertingLoginItem) {
        // Both directions fail: the setting keeps the reverted value instead of flipping forever.
        log().error(QStringLiteral("login item revert failed too; leaving launchAtLogin=%1")
                        .arg(wanted ? QStringLiteral("true") : QStringLiteral("false")));
        return;
    }
    QPointer<SettingsManager> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_revertingLoginItem = true;
        self->setLaunchAtLogin(!self->m_launchAtLogin);
        self->m_revertingLoginItem = false;
    });
}

// MARK: camera effects

void SettingsManager::pushCameraEffect(const std::function<void(CameraEffectSettingsTarget&)>& assign)
{
    CameraEffectSettingsTarget* camera
        = m_services.camera ? m_services.camera() : CameraEffectSettingsTarget::shared();
    if (!camera)
        return;
    std::lock_guard lock(camera->blurStateLock());
    assign(*camera);
}

void SettingsManager::pushBrandColor()
{
    CameraEffectSettingsTarget* camera
        = m_services.camera ? m_services.camera() : CameraEffectSettingsTarget::shared();
    if (!camera)
        return;
    const std::optional<uint32_t> rgb = parseHexColor(m_accountBrandColorHex); // parsed before the lock
    std::lock_guard lock(camera->blurStateLock());
    camera->setBrandColorHex(rgb);
}

// MARK: writes

void SettingsManager::writeOptionalString(const std::string& key, const std::optional<QString>& value)
{
    if (value)
        m_defaults.setString(key, *value);
    else
        m_defaults.remove(key);
}

void SettingsManager::writeOptionalData(const std::string& key, const std::optional<QByteArray>& value)
{
    if (value)
        m_defaults.setData(key, *value);
    else
        m_defaults.remove(key);
}

// MARK: derived values

QSizeF SettingsManager::overlaySizeFor(double screenHeight, double relativeSize)
{
    const double w0 = screenHeight * relativeSize * (4.0 / 3.0);
    const double q = w0 > 600 ? 150 : std::max(w0, 150.0) / 4;
    const double width = 4 * std::floor(q);
    const double height = 4 * std::floor(width / (4.0 / 3.0) / 4);
    return { width, height };
}

QSizeF SettingsManager::overlaySize() const
{
    std::optional<double> height;
    if (m_services.mainScreenHeight) {
        height = m_services.mainScreenHeight();
    } else {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen && !QGuiApplication::screens().isEmpty())
            screen = QGuiApplication::screens().first();
        if (screen)
            height = screen->geometry().height();
    }
    return overlaySizeFor(height.value_or(1080), m_overlayRelativeSize);
}

StageBackground SettingsManager::lastStageBackground() const
{
    if (const auto data = m_defaults.dataValue("lastStageBackground")) {
        if (auto background = StageBackground::fromJsonData(*data))
            return *background;
    }
    return StageBackground::defaultBackground();
}

void SettingsManager::setLastStageBackground(const StageBackground& background)
{
    if (const auto data = background.toJsonData())
        m_defaults.setData("lastStageBackground", *data);
}

void SettingsManager::setGradientColor1(const QColor& color)
{
    const auto archive = archiveColor(color);
    if (!archive)
        return;
    setGradientColor1(*archive);
    setLastStageBackground(StageBackground::linearGradient(
        hexString(m_defaults.dataValue("gradientColor1")).value_or(QStringLiteral("#2949E5")),
        hexString(m_defaults.dataValue("gradientColor2")).value_or(QStringLiteral("#E8EC1E")), 90));
}

void SettingsManager::setGradientColor2(const QColor& color)
{
    const auto archive = archiveColor(color);
    if (!archive)
        return;
    setGradientColor2(*archive);
    setLastStageBackground(StageBackground::linearGradient(
        hexString(m_defaults.dataValue("gradientColor1")).value_or(QStringLiteral("#2949E5")),
        hexString(m_defaults.dataValue("gradientColor2")).value_or(QStringLiteral("#E8EC1E")), 90));
}

void SettingsManager::applyListeningModeFallback(TeleprompterListeningMode mode)
{
    if (mode == m_teleprompterListeningMode)
        return;
    if (!m_teleprompterModeBeforeAutoFallback)
        setTeleprompterModeBeforeAutoFallback(m_teleprompterListeningMode);
    setTeleprompterListeningMode(mode);
}

std::optional<QByteArray> SettingsManager::archiveColor(const QColor& color)
{
    if (!color.isValid())
        return std::nullopt;
    const QColor rgb = color.toRgb();
    return archiveComponents({ rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF() });
}

std::optional<QColor> SettingsManager::unarchiveColor(const QByteArray& data)
{
    const auto c = unarchiveComponents(data);
    if (!c)
        return std::nullopt;
    auto unit = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
    return QColor::fromRgbF(unit(c->red), unit(c->green), unit(c->blue), unit(c->alpha));
}

QByteArray SettingsManager::defaultGradientColor1Archive()
{
    return archiveComponents(defaultColor1);
}

QByteArray SettingsManager::defaultGradientColor2Archive()
{
    return archiveComponents(defaultColor2);
}

std::optional<QString> SettingsManager::hexString(const std::optional<QByteArray>& archivedColor)
{
    if (!archivedColor)
        return std::nullopt;
    const auto c = unarchiveComponents(*archivedColor);
    if (!c)
        return std::nullopt;
    // Components outside 0...1 (or not numbers) are clamped so every colour has a hex text.
    auto channel = [](double v) {
        const double unit = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
        return unsigned(unit * 255 + 0.5);
    };
    return QString::asprintf("#%02X%02X%02X", channel(c->red), channel(c->green), channel(c->blue));
}

QScreen* SettingsManager::screenMatchingDisplayID(uint32_t displayID)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screenDisplayID(screen) == displayID)
            return screen;
    }
    return nullptr;
}

// MARK: hotkey texts

QString SettingsManager::keyName(uint16_t keyCode)
{
    // Virtual key codes of the physical keys, as the stored hotkeys name them.
    static const std::unordered_map<uint16_t, QString> names {
        { 0, QStringLiteral("A") },
        { 1, QStringLiteral("S") },
        { 2, QStringLiteral("D") },
        { 3, QStringLiteral("F") },
        { 4, QStringLiteral("H") },
        { 5, QStringLiteral("G") },
        { 6, QStringLiteral("Z") },
        { 7, QStringLiteral("X") },
        { 8, QStringLiteral("C") },
        { 9, QStringLiteral("V") },
        { 11, QStringLiteral("B") },
        { 12, QStringLiteral("Q") },
        { 13, QStringLiteral("W") },
        { 14, QStringLiteral("E") },
        { 15, QStringLiteral("R") },
        { 16, QStringLiteral("Y") },
        { 17, QStringLiteral("T") },
        { 18, QStringLiteral("1") },
        { 19, QStringLiteral("2") },
        { 20, QStringLiteral("3") },
        { 21, QStringLiteral("4") },
        { 22, QStringLiteral("6") },
        { 23, QStringLiteral("5") },
        { 25, QStringLiteral("9") },
        { 26, QStringLiteral("7") },
        { 28, QStringLiteral("8") },
        { 29, QStringLiteral("0") },
        { 31, QStringLiteral("O") },
        { 32, QStringLiteral("U") },
        { 34, QStringLiteral("I") },
        { 35, QStringLiteral("P") },
        { 36, QStringLiteral("\u21B5") },
        { 37, QStringLiteral("L") },
        { 38, QStringLiteral("J") },
        { 40, QStringLiteral("K") },
        { 45, QStringLiteral("N") },
        { 46, QStringLiteral("M") },
        { 48, QStringLiteral("\u21E5") },
        { 49, QStringLiteral("Space") },
        { 51, QStringLiteral("\u232B") },
        { 53, QStringLiteral("\u238B") },
        { 122, QStringLiteral("F1") },
        { 120, QStringLiteral("F2") },
        { 99, QStringLiteral("F3") },
        { 118, QStringLiteral("F4") },
        { 96, QStringLiteral("F5") },
        { 97, QStringLiteral("F6") },
        { 98, QStringLiteral("F7") },
        { 100, QStringLiteral("F8") },
        { 101, QStringLiteral("F9") },
        { 109, QStringLiteral("F10") },
        { 103, QStringLiteral("F11") },
        { 111, QStringLiteral("F12") },
    };
    const auto it = names.find(keyCode);
    return it == names.end() ? QStringLiteral("?") : it->second;
}

QString SettingsManager::hotkeyDisplayString(uint16_t keyCode, uint64_t modifiers)
{
    QString text;
    if (modifiers & controlModifier)
        text += QStringLiteral("\u2303");
    if (modifiers & optionModifier)
        text += QStringLiteral("\u2325");
    if (modifiers & shiftModifier)
        text += QStringLiteral("\u21E7");
    if (modifiers & commandModifier)
        text += QStringLiteral("\u2318");
    return text + keyName(keyCode);
}

// MARK: setters (assignment protocol: compare, store, write the key, run the change effect,
// notify when the value changed)

void SettingsManager::setLaunchAtLogin(bool value)
{
    const bool changed = !sameValue(m_launchAtLogin, value);
    m_launchAtLogin = value;
    m_defaults.setBool("launchAtLogin", m_launchAtLogin);
    updateLoginItem();
    if (changed)
        Q_EMIT launchAtLoginChanged();
}

void SettingsManager::setShowInDock(bool value)
{
    const bool changed = !sameValue(m_showInDock, value);
    m_showInDock = value;
    m_defaults.setBool("showInDock", m_showInDock);
    if (changed)
        Q_EMIT showInDockChanged();
}

void SettingsManager::setPreferredUpdateChannel(const std::optional<QString>& value)
{
    const bool changed = !sameValue(m_preferredUpdateChannel, value);
    m_preferredUpdateChannel = value;
    writeOptionalString("preferredUpdateChannel", m_preferredUpdateChannel);
    if (changed)
        Q_EMIT preferredUpdateChannelChanged();
}

void SettingsManager::setHasCompletedOnboarding(bool value)
{
    const bool changed = !sameValue(m_hasCompletedOnboarding, value);
    m_hasCompletedOnboarding = value;
    m_defaults.setBool("hasCompletedOnboarding", m_hasCompletedOnboarding);
    if (changed)
        Q_EMIT hasCompletedOnboardingChanged();
}

void SettingsManager::setHasStartedOnboarding(bool value)
{
    const bool changed = !sameValue(m_hasStartedOnboarding, value);
    m_hasStartedOnboarding = value;
    m_defaults.setBool("hasStartedOnboarding", m_hasStartedOnboarding);
    if (changed)
        Q_EMIT hasStartedOnboardingChanged();
}

void SettingsManager::setMenuBarPanelTopLeft(const std::optional<QPointF>& value)
{
    const bool changed = !sameValue(m_menuBarPanelTopLeft, value);
    m_menuBarPanelTopLeft = value;
    if (changed)
        Q_EMIT menuBarPanelTopLeftChanged();
}

void SettingsManager::setAutoUploadEnabled(bool value)
{
    const bool changed = !sameValue(m_autoUploadEnabled, value);
    m_autoUploadEnabled = value;
    m_defaults.setBool("autoUploadEnabled", m_autoUploadEnabled);
    if (changed)
        Q_EMIT autoUploadEnabledChanged();
}

void SettingsManager::setDefaultProjectHashedId(const std::optional<QString>& value)
{
    const bool changed = !sameValue(m_defaultProjectHashedId, value);
    m_defaultProjectHashedId = value;
    writeOptionalString("defaultProjectHashedId", m_defaultProjectHashedId);
    if (changed)
        Q_EMIT defaultProjectHashedIdChanged();
}

void SettingsManager::setDefaultProjectName(const std::optional<QString>& value)
{
    const bool changed = !sameValue(m_defaultProjectName, value);
    m_defaultProjectName = value;
    writeOptionalString("defaultProjectName", m_defaultProjectName);
    if (changed)
        Q_EMIT defaultProjectNameChanged();
}

void SettingsManager::setIsProjectManuallySelected(bool value)
{
    const bool changed = !sameValue(m_isProjectManuallySelected, value);
    m_isProjectManuallySelected = value;
    m_defaults.setBool("isProjectManuallySelected", m_isProjectManuallySelected);
    if (changed)
        Q_EMIT isProjectManuallySelectedChanged();
}

void SettingsManager::setCopyLinkWhenUploadStarts(bool value)
{
    const bool changed = !sameValue(m_copyLinkWhenUploadStarts, value);
    m_copyLinkWhenUploadStarts = value;
    m_defaults.setBool("copyLinkWhenUploadStarts", m_copyLinkWhenUploadStarts);
    if (changed)
        Q_EMIT copyLinkWhenUploadStartsChanged();
}

void SettingsManager::setDefaultShareVisibility(ShareLinkVisibility value)
{
    const bool changed = !sameValue(m_defaultShareVisibility, value);
    m_defaultShareVisibility = value;
    m_defaults.setString("defaultShareVisibility", rawValue(m_defaultShareVisibility));
    if (changed)
        Q_EMIT defaultShareVisibilityChanged();
}

void SettingsManager::setEnableCommentsOnUpload(bool value)
{
    const bool changed = !sameValue(m_enableCommentsOnUpload, value);
    m_enableCommentsOnUpload = value;
    m_defaults.setBool("enableCommentsOnUpload", m_enableCommentsOnUpload);
    if (changed)
        Q_EMIT enableCommentsOnUploadChanged();
}

void SettingsManager::setCaptionsOnByDefault(bool value)
{
    const bool changed = !sameValue(m_captionsOnByDefault, value);
    m_captionsOnByDefault = value;
    m_defaults.setBool("captionsOnByDefault", m_captionsOnByDefault);
    if (changed)
        Q_EMIT captionsOnByDefaultChanged();
}

void SettingsManager::setIncludeAudio(bool value)
{
    const bool changed = !sameValue(m_includeAudio, value);
    m_includeAudio = value;
    m_defaults.setBool("includeAudio", m_includeAudio);
    if (changed)
        Q_EMIT includeAudioChanged();
}

void SettingsManager::setIncludeMicrophone(bool value)
{
    const bool changed = !sameValue(m_includeMicrophone, value);
    m_includeMicrophone = value;
    m_defaults.setBool("includeMicrophone", m_includeMicrophone);
    if (changed)
        Q_EMIT includeMicrophoneChanged();
}

void SettingsManager::setScreenEnabled(bool value)
{
    const bool changed = !sameValue(m_screenEnabled, value);
    m_screenEnabled = value;
    m_defaults.setBool("screenEnabled", m_screenEnabled);
    if (changed)
        Q_EMIT screenEnabledChanged();
}

void SettingsManager::setSystemAudioMuted(bool value)
{
    const bool changed = !sameValue(m_systemAudioMuted, value);
    m_systemAudioMuted = value;
    m_defaults.setBool("systemAudioMuted", m_systemAudioMuted);
    if (changed)
        Q_EMIT systemAudioMutedChanged();
}

void SettingsManager::setAutomaticLevelControl(bool value)
{
    const bool changed = !sameValue(m_automaticLevelControl, value);
    m_automaticLevelControl = value;
    m_defaults.setBool("automaticLevelControl", m_automaticLevelControl);
    if (changed)
        Q_EMIT automaticLevelControlChanged();
}

void SettingsManager::setMicrophoneMuted(bool value)
{
    const bool changed = !sameValue(m_microphoneMuted, value);
    m_microphoneMuted = value;
    m_defaults.setBool("microphoneMuted", m_microphoneMuted);
    if (changed)
        Q_EMIT microphoneMutedChanged();
}

void SettingsManager::setShowTrimAfterRecording(bool value)
{
    const bool changed = !sameValue(m_showTrimAfterRecording, value);
    m_showTrimAfterRecording = value;
    m_defaults.setBool("showTrimAfterRecording", m_showTrimAfterRecording);
    if (changed)
        Q_EMIT showTrimAfterRecordingChanged();
}

void SettingsManager::setHudCollapsed(bool value)
{
    const bool changed = !sameValue(m_hudCollapsed, value);
    m_hudCollapsed = value;
    m_defaults.setBool("hudCollapsed", m_hudCollapsed);
    if (changed)
        Q_EMIT hudCollapsedChanged();
}

void SettingsManager::setSelectedMicrophoneID(const std::optional<QString>& value)
{
    const bool changed = !sameValue(m_selectedMicrophoneID, value);
    m_selectedMicrophoneID = value;
    writeOptionalString("selectedMicrophoneID", m_selectedMicrophoneID);
    if (changed)
        Q_EMIT selectedMicrophoneIDChanged();
}

void SettingsManager::setRecordingQuality(RecordingQuality value)
{
    const bool changed = !sameValue(m_recordingQuality, value);
    m_recordingQuality = value;
    m_defaults.setString("recordingQuality", rawValue(m_recordingQuality));
    if (changed)
        Q_EMIT recordingQualityChanged();
}

void SettingsManager::setCanvasAspectRatio(CanvasAspectRatio value)
{
    const bool changed = !sameValue(m_canvasAspectRatio, value);
    m_canvasAspectRatio = value;
    m_defaults.setString("canvasAspectRatio", rawValue(m_canvasAspectRatio));
    if (changed)
        Q_EMIT canvasAspectRatioChanged();
}

void SettingsManager::setHotkeyEnabled(bool value)
{
    const bool changed = !sameValue(m_hotkeyEnabled, value);
    m_hotkeyEnabled = value;
    m_defaults.setBool("hotkeyEnabled", m_hotkeyEnabled);
    if (changed)
        Q_EMIT hotkeyEnabledChanged();
}

void SettingsManager::setHotkeyKeyCode(uint16_t value)
{
    const bool changed = !sameValue(m_hotkeyKeyCode, value);
    m_hotkeyKeyCode = value;
    m_defaults.setInteger("hotkeyKeyCode", int64_t(m_hotkeyKeyCode));
    if (changed)
        Q_EMIT hotkeyKeyCodeChanged();
}

void SettingsManager::setHotkeyModifiers(uint64_t value)
{
    const bool changed = !sameValue(m_hotkeyModifiers, value);
    m_hotkeyModifiers = value;
    m_defaults.set("hotkeyModifiers", nlohmann::json(m_hotkeyModifiers));
    if (changed)
        Q_EMIT hotkeyModifiersChanged();
}

void SettingsManager::setPauseHotkeyEnabled(bool value)
{
    const bool changed = !sameValue(m_pauseHotkeyEnabled, value);
    m_pauseHotkeyEnabled = value;
    m_defaults.setBool("pauseHotkeyEnabled", m_pauseHotkeyEnabled);
    if (changed)
        Q_EMIT pauseHotkeyEnabledChanged();
}

void SettingsManager::setPauseHotkeyKeyCode(uint16_t value)
{
    const bool changed = !sameValue(m_pauseHotkeyKeyCode, value);
    m_pauseHotkeyKeyCode = value;
    m_defaults.setInteger("pauseHotkeyKeyCode", int64_t(m_pauseHotkeyKeyCode));
    if (changed)
        Q_EMIT pauseHotkeyKeyCodeChanged();
}

void SettingsManager::setPauseHotkeyModifiers(uint64_t value)
{
    const bool changed = !sameValue(m_pauseHotkeyModifiers, value);
    m_pauseHotkeyModifiers = value;
    m_defaults.set("pauseHotkeyModifiers", nlohmann::json(m_pauseHotkeyModifiers));
    if (changed)
        Q_EMIT pauseHotkeyModifiersChanged();
}

void SettingsManager::setRestartHotkeyEnabled(bool value)
{
    const bool changed = !sameValue(m_restartHotkeyEnabled, value);
    m_restartHotkeyEnabled = value;
    m_defaults.setBool("restartHotkeyEnabled", m_restartHotkeyEnabled);
    if (changed)
        Q_EMIT restartHotkeyEnabledChanged();
}

void SettingsManager::setRestartHotkeyKeyCode(uint16_t value)
{
    const bool changed = !sameValue(m_restartHotkeyKeyCode, value);
    m_restartHotkeyKeyCode = value;
    m_defaults.setInteger("restartHotkeyKeyCode", int64_t(m_restartHotkeyKeyCode));
    if (changed)
        Q_EMIT restartHotkeyKeyCodeChanged();
}

void SettingsManager::setRestartHotkeyModifiers(uint64_t value)
{
    const bool changed = !sameValue(m_restartHotkeyModifiers, value);
    m_restartHotkeyModifiers = value;
    m_defaults.set("restartHotkeyModifiers", nlohmann::json(m_restartHotkeyModifiers));
    if (changed)
        Q_EMIT restartHotkeyModifiersChanged();
}

void SettingsManager::setDrawingHotkeyEnabled(bool value)
{
    const bool changed = !sameValue(m_drawingHotkeyEnabled, value);
    m_drawingHotkeyEnabled = value;
    m_defaults.setBool("drawingHotkeyEnabled", m_drawingHotkeyEnabled);
    if (changed)
        Q_EMIT drawingHotkeyEnabledChanged();
}

void SettingsManager::setDrawingHotkeyKeyCode(uint16_t value)
{
    const bool changed = !sameValue(m_drawingHotkeyKeyCode, value);
    m_drawingHotkeyKeyCode = value;
    m_defaults.setInteger("drawingHotkeyKeyCode", int64_t(m_drawingHotkeyKeyCode));
    if (changed)
        Q_EMIT drawingHotkeyKeyCodeChanged();
}

void SettingsManager::setDrawingHotkeyModifiers(uint64_t value)
{
    const bool changed = !sameValue(m_drawingHotkeyModifiers, value);
    m_drawingHotkeyModifiers = value;
    m_defaults.set("drawingHotkeyModifiers", nlohmann::json(m_drawingHotkeyModifiers));
    if (changed)
        Q_EMIT drawingHotkeyModifiersChanged();
}

void SettingsManager::setCameraOverlayEnabled(bool value)
{
    const bool changed = !sameValue(m_cameraOverlayEnabled, value);
    m_cameraOverlayEnabled = value;
    m_defaults.setBool("cameraOverlayEnabled", m_cameraOverlayEnabled);
    if (changed)
        Q_EMIT cameraOverlayEnabledChanged();
}

void SettingsManager::setSelectedCameraID(const std::optional<QString>& value)
{
    const bool changed = !sameValue(m_selectedCameraID, value);
    m_selectedCameraID = value;
    writeOptionalString("selectedCameraID", m_selectedCameraID);
    if (changed)
        Q_EMIT selectedCameraIDChanged();
}

void SettingsManager::setOverlayCornerRadius(double value)
{
    const bool changed = !sameValue(m_overlayCornerRadius, value);
    m_overlayCornerRadius = value;
    m_defaults.setNumber("overlayCornerRadius", m_overlayCornerRadius);
    if (changed)
        Q_EMIT overlayCornerRadiusChanged();
}

void SettingsManager::setOverlayMirrored(bool value)
{
    const bool changed = !sameValue(m_overlayMirrored, value);
    m_overlayMirrored = value;
    m_defaults.setBool("overlayMirrored", m_overlayMirrored);
    if (changed)
        Q_EMIT overlayMirroredChanged();
}

void SettingsManager::setCameraBackgroundBlurEnabled(bool value)
{
    const bool changed = !sameValue(m_cameraBackgroundBlurEnabled, value);
    m_cameraBackgroundBlurEnabled = value;
    m_defaults.setBool("cameraBackgroundBlurEnabled", m_cameraBackgroundBlurEnabled);
    pushCameraEffect([v = m_cameraBackgroundBlurEnabled](
                         CameraEffectSettingsTarget& c) { c.setBackgroundBlurEnabled(v); });
    if (changed)
        Q_EMIT cameraBackgroundBlurEnabledChanged();
}

void SettingsManager::setCameraBackgroundBlurAmount(double value)
{
    const bool changed = !sameValue(m_cameraBackgroundBlurAmount, value);
    m_cameraBackgroundBlurAmount = value;
    m_defaults.setNumber("cameraBackgroundBlurAmount", m_cameraBackgroundBlurAmount);
    pushCameraEffect(
        [v = m_cameraBackgroundBlurAmount](CameraEffectSettingsTarget& c) { c.setBackgroundBlurSigma(v); });
    if (changed)
        Q_EMIT cameraBackgroundBlurAmountChanged();
}

void SettingsManager::setCameraVirtualBackground(const CameraBackgroundSelection& value)
{
    const bool changed = !sameValue(m_cameraVirtualBackground, value);
    m_cameraVirtualBackground = value;
    m_defaults.setString("cameraVirtualBackground", m_cameraVirtualBackground.storageString());
    pushCameraEffect(
        [v = m_cameraVirtualBackground](CameraEffectSettingsTarget& c) { c.setVirtualBackground(v); });
    if (changed)
        Q_EMIT cameraVirtualBackgroundChanged();
}

void SettingsManager::setCameraVirtualBackgroundImages(const QStringList& value)
{
    const bool changed = !sameValue(m_cameraVirtualBackgroundImages, value);
    m_cameraVirtualBackgroundImages = value;
    m_defaults.setStringArray("cameraVirtualBackgroundImages", m_cameraVirtualBackgroundImages);
    if (changed)
        Q_EMIT cameraVirtualBackgroundImagesChanged();
}

void SettingsManager::setAccountBrandColorHex(const std::optional<QString>& value)
{
    const bool changed = !sameValue(m_accountBrandColorHex, value);
    m_accountBrandColorHex = value;
    writeOptionalString("accountBrandColorHex", m_accountBrandColorHex);
    pushBrandColor();
    if (changed)
        Q_EMIT accountBrandColorHexChanged();
}

void SettingsManager::setOverlayVisible(bool value)
{
    const bool changed = !sameValue(m_overlayVisible, value);
    m_overlayVisible = value;
    m_defaults.setBool("overlayVisible", m_overlayVisible);
    if (changed)
        Q_EMIT overlayVisibleChanged();
}

void SettingsManager::setOverlayAnchor(OverlayAnchor value)
{
    const bool changed = !sameValue(m_overlayAnchor, value);
    m_overlayAnchor = value;
    m_defaults.setString("overlayAnchor", rawValue(m_overlayAnchor));
    if (changed)
        Q_EMIT overlayAnchorChanged();
}

void SettingsManager::setOverlayMargin(double value)
{
    const bool changed = !sameValue(m_overlayMargin, value);
    m_overlayMargin = value;
    m_defaults.setNumber("overlayMargin", m_overlayMargin);
    if (changed)
        Q_EMIT overlayMarginChanged();
}

void SettingsManager::setOverlayRelativeSize(double value)
{
    const bool changed = !sameValue(m_overlayRelativeSize, value);
    m_overlayRelativeSize = value;
    m_defaults.setNumber("overlayRelativeSize", m_overlayRelativeSize);
    if (changed)
        Q_EMIT overlayRelativeSizeChanged();
}

void SettingsManager::setOverlayShadowEnabled(bool value)
{
    const bool changed = !sameValue(m_overlayShadowEnabled, value);
    m_overlayShadowEnabled = value;
    m_defaults.setBool("overlayShadowEnabled", m_overlayShadowEnabled);
    if (changed)
        Q_EMIT overlayShadowEnabledChanged();
}

void SettingsManager::setCursorEffectsEnabled(bool value)
{
    const bool changed = !sameValue(m_cursorEffectsEnabled, value);
    m_cursorEffectsEnabled = value;
    m_defaults.setBool("cursorEffectsEnabled", m_cursorEffectsEnabled);
    if (changed)
        Q_EMIT cursorEffectsEnabledChanged();
}

void SettingsManager::setTranscriptionEnabled(bool value)
{
    const bool changed = !sameValue(m_transcriptionEnabled, value);
    m_transcriptionEnabled = value;
    m_defaults.setBool("transcriptionEnabled", m_transcriptionEnabled);
    if (changed)
        Q_EMIT transcriptionEnabledChanged();
}

void SettingsManager::setCursorRippleDuration(double value)
{
    const bool changed = !sameValue(m_cursorRippleDuration, value);
    m_cursorRippleDuration = value;
    m_defaults.setNumber("cursorRippleDuration", m_cursorRippleDuration);
    if (changed)
        Q_EMIT cursorRippleDurationChanged();
}

void SettingsManager::setCursorRippleMaxRadius(double value)
{
    const bool changed = !sameValue(m_cursorRippleMaxRadius, value);
    m_cursorRippleMaxRadius = value;
    m_defaults.setNumber("cursorRippleMaxRadius", m_cursorRippleMaxRadius);
    if (changed)
        Q_EMIT cursorRippleMaxRadiusChanged();
}

void SettingsManager::setGradientColor1(const QByteArray& value)
{
    const bool changed = !sameValue(m_gradientColor1, value);
    m_gradientColor1 = value;
    m_defaults.setData("gradientColor1", m_gradientColor1);
    if (changed)
        Q_EMIT gradientColor1Changed();
}

void SettingsManager::setGradientColor2(const QByteArray& value)
{
    const bool changed = !sameValue(m_gradientColor2, value);
    m_gradientColor2 = value;
    m_defaults.setData("gradientColor2", m_gradientColor2);
    if (changed)
        Q_EMIT gradientColor2Changed();
}

void SettingsManager::setCustomRecordingsDirectory(const std::optional<QString>& value)
{
    const bool changed = !sameValue(m_customRecordingsDirectory, value);
    m_customRecordingsDirectory = value;
    writeOptionalString("customRecordingsDirectory", m_customRecordingsDirectory);
    if (changed)
        Q_EMIT customRecordingsDirectoryChanged();
}

void SettingsManager::setCustomRecordingsDirectoryBookmark(const std::optional<QByteArray>& value)
{
    const bool changed = !sameValue(m_customRecordingsDirectoryBookmark, value);
    m_customRecordingsDirectoryBookmark = value;
    writeOptionalData("customRecordingsDirectoryBookmark", m_customRecordingsDirectoryBookmark);
    if (changed)
        Q_EMIT customRecordingsDirectoryBookmarkChanged();
}

void SettingsManager::setAutoDeleteAfterUpload(bool value)
{
    const bool changed = !sameValue(m_autoDeleteAfterUpload, value);
    m_autoDeleteAfterUpload = value;
    m_defaults.setBool("autoDeleteAfterUpload", m_autoDeleteAfterUpload);
    if (changed)
        Q_EMIT autoDeleteAfterUploadChanged();
}

void SettingsManager::setStorageWarningThresholdGB(double value)
{
    const bool changed = !sameValue(m_storageWarningThresholdGB, value);
    m_storageWarningThresholdGB = value;
    m_defaults.setNumber("storageWarningThresholdGB", m_storageWarningThresholdGB);
    if (changed)
        Q_EMIT storageWarningThresholdGBChanged();
}

void SettingsManager::setLowDiskSpaceWarningGB(double value)
{
    const bool changed = !sameValue(m_lowDiskSpaceWarningGB, value);
    m_lowDiskSpaceWarningGB = value;
    m_defaults.setNumber("lowDiskSpaceWarningGB", m_lowDiskSpaceWarningGB);
    if (changed)
        Q_EMIT lowDiskSpaceWarningGBChanged();
}

void SettingsManager::setTeleprompterEnabled(bool value)
{
    const bool changed = !sameValue(m_teleprompterEnabled, value);
    m_teleprompterEnabled = value;
    m_defaults.setBool("teleprompterEnabled", m_teleprompterEnabled);
    if (changed)
        Q_EMIT teleprompterEnabledChanged();
}

void SettingsManager::setTeleprompterText(const QString& value)
{
    const bool changed = !sameValue(m_teleprompterText, value);
    m_teleprompterText = value;
    m_defaults.setString("teleprompterText", m_teleprompterText);
    if (changed)
        Q_EMIT teleprompterTextChanged();
}

void SettingsManager::setTeleprompterFontSize(double value)
{
    const bool changed = !sameValue(m_teleprompterFontSize, value);
    m_teleprompterFontSize = value;
    m_defaults.setNumber("teleprompterFontSize", m_teleprompterFontSize);
    if (changed)
        Q_EMIT teleprompterFontSizeChanged();
}

void SettingsManager::setTeleprompterFontFamily(TeleprompterFontFamily value)
{
    const bool changed = !sameValue(m_teleprompterFontFamily, value);
    m_teleprompterFontFamily = value;
    m_defaults.setString("teleprompterFontFamily", rawValue(m_teleprompterFontFamily));
    if (changed)
        Q_EMIT teleprompterFontFamilyChanged();
}

void SettingsManager::setTeleprompterListeningMode(TeleprompterListeningMode value)
{
    const bool changed = !sameValue(m_teleprompterListeningMode, value);
    m_teleprompterListeningMode = value;
    m_defaults.setString("teleprompterListeningMode", rawValue(m_teleprompterListeningMode));
    if (changed)
        Q_EMIT teleprompterListeningModeChanged();
}

void SettingsManager::setTeleprompterModeBeforeAutoFallback(
    const std::optional<TeleprompterListeningMode>& value)
{
    const bool changed = !sameValue(m_teleprompterModeBeforeAutoFallback, value);
    m_teleprompterModeBeforeAutoFallback = value;
    if (changed)
        Q_EMIT teleprompterModeBeforeAutoFallbackChanged();
}

void SettingsManager::setTeleprompterScrollSpeed(int value)
{
    const bool changed = !sameValue(m_teleprompterScrollSpeed, value);
    m_teleprompterScrollSpeed = value;
    m_defaults.setInteger("teleprompterScrollSpeed", int64_t(m_teleprompterScrollSpeed));
    if (changed)
        Q_EMIT teleprompterScrollSpeedChanged();
}

void SettingsManager::setTeleprompterSpeechLocale(const QString& value)
{
    const bool changed = !sameValue(m_teleprompterSpeechLocale, value);
    m_teleprompterSpeechLocale = value;
    m_defaults.setString("teleprompterSpeechLocale", m_teleprompterSpeechLocale);
    if (changed)
        Q_EMIT teleprompterSpeechLocaleChanged();
}

void SettingsManager::setTeleprompterWindowFrame(const QString& value)
{
    const bool changed = !sameValue(m_teleprompterWindowFrame, value);
    m_teleprompterWindowFrame = value;
    m_defaults.setString("teleprompterWindowFrame", m_teleprompterWindowFrame);
    if (changed)
        Q_EMIT teleprompterWindowFrameChanged();
}

void SettingsManager::setDrawingAnnotationsEnabled(bool value)
{
    const bool changed = !sameValue(m_drawingAnnotationsEnabled, value);
    m_drawingAnnotationsEnabled = value;
    m_defaults.setBool("drawingAnnotationsEnabled", m_drawingAnnotationsEnabled);
    if (changed)
        Q_EMIT drawingAnnotationsEnabledChanged();
}

void SettingsManager::setDrawingTool(DrawingTool value)
{
    const bool changed = !sameValue(m_drawingTool, value);
    m_drawingTool = value;
    m_defaults.setString("drawingTool", rawValue(m_drawingTool));
    if (changed)
        Q_EMIT drawingToolChanged();
}

void SettingsManager::setDrawingThickness(DrawingThickness value)
{
    const bool changed = !sameValue(m_drawingThickness, value);
    m_drawingThickness = value;
    m_defaults.setString("drawingThickness", rawValue(m_drawingThickness));
    if (changed)
        Q_EMIT drawingThicknessChanged();
}

void SettingsManager::setDrawingColor(DrawingColor value)
{
    const bool changed = !sameValue(m_drawingColor, value);
    m_drawingColor = value;
    m_defaults.setString("drawingColor", rawValue(m_drawingColor));
    if (changed)
        Q_EMIT drawingColorChanged();
}

void SettingsManager::setCountdownDuration(CountdownDuration value)
{
    const bool changed = !sameValue(m_countdownDuration, value);
    m_countdownDuration = value;
    m_defaults.setString("countdownDuration", rawValue(m_countdownDuration));
    if (changed)
        Q_EMIT countdownDurationChanged();
}

void SettingsManager::setCountdownSoundEnabled(bool value)
{
    const bool changed = !sameValue(m_countdownSoundEnabled, value);
    m_countdownSoundEnabled = value;
    m_defaults.setBool("countdownSoundEnabled", m_countdownSoundEnabled);
    if (changed)
        Q_EMIT countdownSoundEnabledChanged();
}
} // namespace orvel
