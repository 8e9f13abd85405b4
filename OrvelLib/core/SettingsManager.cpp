/*
 * Holds the user's settings in memory and mirrors them to the user defaults. The ORVEL_SETTINGS
 * table is expanded twice, once into the loads and once into the setters; an entry names the store
 * that reads and writes its kind of value and the effect to run on assignment. Construction loads
 * the table and then runs the migrations, while create puts the onboarding reset before it and the
 * login item check after it, from the event loop. Camera effects and the login item are pushed
 * outwards from the members. The last stage background has no member here and is read from the
 * defaults on request.
 */
#include "core/SettingsManager.h"

#include "platform/Logger.h"
#include "platform/screens/ScreenDisplayID.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace orvel {

using nlohmann::json;

namespace {

const Logger& log()
{
    // Built on the first call, so it does not depend on the initialisation order of other statics.
    static const Logger logger = makeLogger(QStringLiteral("Settings"));
    return logger;
}

// Equality of the assignment protocol: by value; a NaN differs from everything, itself included.
template <typename T> bool sameValue(const T& a, const T& b)
{
    return a == b;
}
// Chosen over the template for doubles. Assigning NaN over NaN therefore counts as a change and
// notifies again.
bool sameValue(double a, double b)
{
    return a == b;
}
bool sameValue(const std::optional<QPointF>& a, const std::optional<QPointF>& b)
{
    // Two empty points are equal, and an empty one differs from any set one. Past this line both
    // can be dereferenced.
    if (!a || !b)
        return !a && !b;
    return a->x() == b->x() && a->y() == b->y(); // exact, not Qt's fuzzy point comparison
}

// Load rules by kind of value.
bool loadBool(const UserDefaults& d, const std::string& key, bool fallback)
{
    // Stricter than platformBool: a boolean counts, and so does a number that is exactly 0 or 1,
    // but a 2 or the text "YES" reads as the fallback.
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

// A stored number, integers included; one that is not a finite number reads as the default.
std::optional<double> loadFinite(const UserDefaults& d, const std::string& key)
{
    // The finite test also protects loadNumberIn, since clamping a NaN would hand the NaN on.
    const auto stored = d.numberValue(key);
    if (!stored || !std::isfinite(*stored))
        return std::nullopt;
    return stored;
}

// A number that past its bounds would break what draws with it (a blur whose boxes overflow, a
// camera bubble or a font sized without end): brought to the nearest bound. The stored value is
// left as it is.
double loadNumberIn(const UserDefaults& d, const std::string& key, double fallback, double lowest, double highest)
{
    // The fallback is returned without clamping, so it has to lie within the bounds itself. With
    // bounds 10 and 50, a stored 80 reads as 50, while a missing key reads as the fallback.
    const std::optional<double> value = loadFinite(d, key);
    return value ? std::clamp(*value, lowest, highest) : fallback;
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

// Matching is exact and case-sensitive, so a stored "4k" does not find hd4k and gives the
// fallback. The stored text is not rewritten here.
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
    // Tested at full width before the cast below, which would otherwise wrap 65536 round to 0, a
    // valid code.
    if (!n || *n < 0 || *n > 65535)
        return fallback;
    return uint16_t(*n);
}

uint64_t loadModifiers(const UserDefaults& d, const std::string& key, uint64_t fallback)
{
    const auto v = d.object(key);
    if (!v)
        return fallback;
    // The JSON library keeps signed and unsigned integers apart. This branch takes the full 64-bit
    // range, and the next one accepts a signed number that is not negative; fractions and negative
    // numbers fall through to the fallback.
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
    // The index walks past blanks, one sign and then zeros, and the first character left decides.
    // " +007" stops at 7 and is true; "0" runs to the end and is false; "no" stops at n and is
    // false.
    size_t i = 0;
    // The cast matters because isspace is undefined for a negative char, which bytes above 127 can
    // be.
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

// Components as they are stored, nominally 0 to 1. Reading does not bound them, so code that turns
// them into a colour has to clamp.
struct ColorComponents {
    double red, green, blue, alpha;
};

QByteArray archiveComponents(const ColorComponents& c)
{
    // The "$type" entry is what unarchiveComponents looks for; without it the archive would be
    // refused on the way back.
    json j { { "$type", "color" }, { "colorSpace", "sRGB" }, { "red", c.red }, { "green", c.green },
        { "blue", c.blue }, { "alpha", c.alpha } };
    return QByteArray::fromStdString(j.dump());
}

std::optional<ColorComponents> unarchiveComponents(const QByteArray& data)
{
    // The last argument turns parse exceptions off, so malformed data comes back as a discarded
    // value and is treated as no colour.
    const json j = json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    // The object test has to come before value(), which throws on any other kind of JSON.
    if (j.is_discarded() || !j.is_object() || j.value("$type", std::string()) != "color")
        return std::nullopt;
    ColorComponents c {};
    // Pairs the keys with the fields they fill. One missing or non-numeric component rejects the
    // whole colour, so no half-filled result gets out.
    for (auto [key, field] : { std::pair { "red", &c.red }, std::pair { "green", &c.green },
             std::pair { "blue", &c.blue }, std::pair { "alpha", &c.alpha } }) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number())
            return std::nullopt;
        *field = it->get<double>();
    }
    return c;
}

// How each kind of setting is read from and written to the user defaults. load gets the default
// and the table's load arguments; a key that is absent or unusable reads as the default.
namespace stores {

struct Flag {
    static bool load(const UserDefaults& d, const std::string& key, bool fallback)
    {
        return loadBool(d, key, fallback);
    }
    static void write(UserDefaults& d, const std::string& key, bool value) { d.setBool(key, value); }
};

// Whether the user chose the default project: the stored answer, else whether a project is stored
// at all (stores from before the flag existed).
struct ProjectChoiceFlag : Flag {
    static bool load(const UserDefaults& d, const std::string& key, bool)
    {
        // Any stored value settles the answer, even one that reads as false; the project key is
        // consulted only when the flag is absent.
        if (const auto stored = d.object(key))
            return platformBool(*stored);
        return d.stringValue("defaultProjectHashedId").has_value();
    }
};

struct Text {
    static QString load(const UserDefaults& d, const std::string& key, const QString& fallback)
    {
        return readString(d, key).value_or(fallback);
    }
    static void write(UserDefaults& d, const std::string& key, const QString& value)
    {
        d.setString(key, value);
    }
};

// A text whose default is the user's locale at load time.
struct LocaleText : Text {
    // Takes the locale as an extra load argument and ignores the table's default. Nothing is
    // written, so an unset key follows the locale from launch to launch until the setting is
    // assigned.
    static QString load(const UserDefaults& d, const std::string& key, const QString&, const QString& locale)
    {
        return readString(d, key).value_or(locale);
    }
};

// None is stored as an absent key, so a cleared setting and one that was not set look alike on
// loading.
struct OptionalText {
    static std::optional<QString> load(
        const UserDefaults& d, const std::string& key, const std::optional<QString>&)
    {
        return readString(d, key);
    }
    static void write(UserDefaults& d, const std::string& key, const std::optional<QString>& value)
    {
        if (value)
            d.setString(key, *value);
        else
            d.remove(key);
    }
};

// A camera id, where the older "system-default" means none; the stored text stays until the
// setting is next assigned.
struct CameraChoice : OptionalText {
    static std::optional<QString> load(
        const UserDefaults& d, const std::string& key, const std::optional<QString>&)
    {
        auto id = readString(d, key);
        // An empty optional compares unequal to the text, so an absent key passes through as none.
        if (id == QStringLiteral("system-default"))
            id.reset();
        return id;
    }
};

// Stores the raw text and not the enumerator's number, so reordering the cases leaves stored
// settings intact. Changing a raw text does not.
struct Choice {
    template <typename E> static E load(const UserDefaults& d, const std::string& key, E fallback)
    {
        return loadEnum(d, key, fallback);
    }
    template <typename E> static void write(UserDefaults& d, const std::string& key, E value)
    {
        d.setString(key, rawValue(value));
    }
};

// Only the two bottom corners are offered; anything else stored reads as the bottom right.
struct AnchorChoice : Choice {
    static OverlayAnchor load(const UserDefaults& d, const std::string& key, OverlayAnchor)
    {
        // A stored "topLeft" or an absent key both give the bottom right; the table's default
        // plays no part.
        return readString(d, key) == QStringLiteral("bottomLeft") ? OverlayAnchor::bottomLeft
                                                                  : OverlayAnchor::bottomRight;
    }
};

struct BackgroundChoice {
    static CameraBackgroundSelection load(
        const UserDefaults& d, const std::string& key, const CameraBackgroundSelection&)
    {
        // The optional is passed on as it is, so fromStorageString decides what an absent key
        // means.
        return CameraBackgroundSelection::fromStorageString(readString(d, key));
    }
    static void write(UserDefaults& d, const std::string& key, const CameraBackgroundSelection& value)
    {
        d.setString(key, value.storageString());
    }
};

struct Number {
    static double load(const UserDefaults& d, const std::string& key, double fallback)
    {
        return loadFinite(d, key).value_or(fallback);
    }
    static void write(UserDefaults& d, const std::string& key, double value) { d.setNumber(key, value); }
};

// A number kept within bounds (see loadNumberIn).
struct BoundedNumber : Number {
    static double load(
        const UserDefaults& d, const std::string& key, double fallback, double lowest, double highest)
    {
        return loadNumberIn(d, key, fallback, lowest, highest);
    }
};

// The teleprompter's font size, once stored as a named size: such a name becomes points and is
// written back so the next launch finds a number.
struct FontSize : Number {
    // Takes the defaults as mutable, unlike the other loads, because reading an old name also
    // rewrites the key.
    static double load(
        UserDefaults& d, const std::string& key, double fallback, double lowest, double highest)
    {
        if (const auto size = d.object(key); size && size->is_string()) {
            const std::string name = size->get<std::string>();
            // "sm" gives 16, and a name not listed here, such as "lg", gives 20.
            const double points = name == "xs" ? 14 : name == "sm" ? 16 : name == "xl" ? 24 : 20;
            d.setNumber(key, points);
            return points;
        }
        return loadNumberIn(d, key, fallback, lowest, highest);
    }
};

// A whole number within bounds; anything else reads as the default.
struct Whole {
    static int load(const UserDefaults& d, const std::string& key, int fallback, int lowest, int highest)
    {
        const auto n = d.integerValue(key);
        // Out of range means the default, not the nearest bound as in BoundedNumber: with 1 to 10,
        // a stored 12 does not become 10. The range is tested before the cast to int, so a large
        // stored number cannot wrap into it.
        return n && *n >= lowest && *n <= highest ? int(*n) : fallback;
    }
    static void write(UserDefaults& d, const std::string& key, int value)
    {
        d.setInteger(key, int64_t(value));
    }
};

struct KeyCode {
    static uint16_t load(const UserDefaults& d, const std::string& key, uint16_t fallback)
    {
        return loadKeyCode(d, key, fallback);
    }
    static void write(UserDefaults& d, const std::string& key, uint16_t value)
    {
        d.setInteger(key, int64_t(value));
    }
};

struct Modifiers {
    static uint64_t load(const UserDefaults& d, const std::string& key, uint64_t fallback)
    {
        return loadModifiers(d, key, fallback);
    }
    // Written as an unsigned JSON number, which keeps the whole 64-bit mask; the other whole
    // numbers go through int64_t.
    static void write(UserDefaults& d, const std::string& key, uint64_t value) { d.set(key, json(value)); }
};

struct Data {
    static QByteArray load(const UserDefaults& d, const std::string& key, const QByteArray& fallback)
    {
        return d.dataValue(key).value_or(fallback);
    }
    static void write(UserDefaults& d, const std::string& key, const QByteArray& value)
    {
        d.setData(key, value);
    }
};

// As with OptionalText, none removes the key. Empty data is still a value and is written.
struct OptionalData {
    static std::optional<QByteArray> load(
        const UserDefaults& d, const std::string& key, const std::optional<QByteArray>&)
    {
        return d.dataValue(key);
    }
    static void write(UserDefaults& d, const std::string& key, const std::optional<QByteArray>& value)
    {
        if (value)
            d.setData(key, *value);
        else
            d.remove(key);
    }
};

struct TextList {
    static QStringList load(const UserDefaults& d, const std::string& key, const QStringList& fallback)
    {
        return d.stringArrayValue(key).value_or(fallback);
    }
    static void write(UserDefaults& d, const std::string& key, const QStringList& value)
    {
        d.setStringArray(key, value);
    }
};

// Kept for the session only.
struct Unsaved {
    // Loading hands back the table's default and writing does nothing, so such a setting still
    // runs its effect and signal but starts afresh at each launch.
    template <typename T> static T load(const UserDefaults&, const std::string&, const T& fallback)
    {
        return fallback;
    }
    template <typename T> static void write(UserDefaults&, const std::string&, const T&) { }
};

} // namespace stores

// In hex this is #2949E5 (0.161 * 255 is about 41, or 29 hex), the same text the gradient setters
// fall back on. Keep the two in step.
constexpr ColorComponents defaultColor1 { 0.161, 0.286, 0.898, 1 };
// In hex this is #E8EC1E, which the gradient setters also repeat as text.
constexpr ColorComponents defaultColor2 { 0.91, 0.925, 0.118, 1 };

} // namespace

// MARK: creation

SettingsManager& SettingsManager::shared()
{
    // The pointer is released and kept for the life of the process, so the destructor does not run
    // at exit. The application object should exist before the first call, since its arguments are
    // read here.
    static SettingsManager* instance = create(UserDefaults::standard(), QCoreApplication::arguments(),
                                              QProcessEnvironment::systemEnvironment())
                                           .release();
    return *instance;
}

bool SettingsManager::applyOnboardingResetSwitch(
    UserDefaults& defaults, const QStringList& arguments, const QProcessEnvironment& environment)
{
    // Either source is enough. The variable has to be exactly "1"; "true" does nothing.
    const bool reset = environment.value(QStringLiteral("ORVEL_RESET_ONBOARDING")) == QLatin1String("1")
        || arguments.contains(QStringLiteral("--reset-onboarding"));
    if (!reset)
        return false;
    // The keys are removed, not set to false, so both look as they would on a first launch.
    defaults.remove("hasCompletedOnboarding");
    defaults.remove("hasStartedOnboarding");
    return true;
}

std::unique_ptr<SettingsManager> SettingsManager::create(UserDefaults& defaults, const QStringList& arguments,
    const QProcessEnvironment& environment, Services services)
{
    // Has to come before construction, which copies the defaults into members; a later removal
    // would not reach values already loaded.
    applyOnboardingResetSwitch(defaults, arguments, environment);
    auto store = std::make_unique<SettingsManager>(defaults, std::move(services));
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
    // A first launch writes a dozen keys here: one write of the file, not one each.
    UserDefaults::Batch batch(m_defaults);

    // The first launch of this version expands the HUD once.
    const auto hudFlag = m_defaults.object("didMigrateHudAndAutoOpenDefaults_v1");
    // The flag is read with platformBool, so a text such as "YES" also counts as done.
    if (!hudFlag || !platformBool(*hudFlag)) {
        // Written to the defaults before loadAll, so the load below already picks up the expanded
        // state.
        m_defaults.setBool("hudCollapsed", false);
        m_defaults.setBool("didMigrateHudAndAutoOpenDefaults_v1", true);
    }

    // Loading comes before the migrations below, whose setters then overwrite the loaded values;
    // the other way round, members would be compared before they hold anything stored.
    loadAll();
    loadDrawingSettings();

    // Tests for presence, so a flag stored as false also counts as migrated. Without it, the
    // anchor and margin are replaced whatever they held.
    if (!m_defaults.contains("anchorMigrationComplete")) {
        setOverlayAnchor(OverlayAnchor::bottomRight);
        setOverlayMargin(80);
        m_defaults.setBool("anchorMigrationComplete", true);
    }

    // Reads the raw text again, because the loaded enumerator no longer shows which text it came
    // from. An absent key needs no correction and is left absent.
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
// The setting's name serves as member suffix and as stored key, so renaming one loses its saved
// value. The cast gives the default the exact type the store's load expects, and __VA_OPT__ adds
// the comma only for entries with extra load arguments such as bounds. Members are assigned
// directly: no setter, effect or signal runs.
#define ORVEL_SETTING_LOAD(T, name, Name, store, effect, fallback, ...)                                      \
    m_##name = stores::store::load(m_defaults, #name, static_cast<T>(fallback) __VA_OPT__(, ) __VA_ARGS__);
    ORVEL_SETTINGS(ORVEL_SETTING_LOAD)
#undef ORVEL_SETTING_LOAD
}

QString SettingsManager::currentLocaleIdentifier() const
{
    // The injected function wins, and the system locale is used without one.
    return m_services.currentLocaleIdentifier ? m_services.currentLocaleIdentifier() : QLocale().name();
}

// MARK: operations run by construction

void SettingsManager::loadDrawingSettings()
{
    // Each is assigned through its setter, so the four keys are written back normalised.
    // Only a stored boolean counts here: unlike the other switches, a number (0 or 1) does not.
    const auto annotations = m_defaults.object("drawingAnnotationsEnabled");
    setDrawingAnnotationsEnabled(annotations && annotations->is_boolean() ? annotations->get<bool>() : true);
    setDrawingTool(loadEnum(m_defaults, "drawingTool", DrawingTool::pen));
    setDrawingThickness(loadEnum(m_defaults, "drawingThickness", DrawingThickness::thin));
    setDrawingColor(loadEnum(m_defaults, "drawingColor", DrawingColor::blue));
}

void SettingsManager::migrateStageBackgroundIfNeeded()
{
    // Once the flag reads true the old colour keys are not looked at again, so this does its work
    // a single time per store.
    if (const auto flag = m_defaults.object("stageBackgroundMigrationV1"); flag && platformBool(*flag))
        return;
    // A background that is already stored wins over the old gradient colours; the flag is set and
    // the colour keys stay where they are.
    if (m_defaults.dataValue("lastStageBackground")) {
        m_defaults.setBool("stageBackgroundMigrationV1", true);
        return;
    }
    // Both colours must decode. If one is missing or malformed, the default background is taken
    // instead of a gradient with one guessed end.
    const auto from = hexString(m_defaults.dataValue("gradientColor1"));
    const auto to = hexString(m_defaults.dataValue("gradientColor2"));
    const StageBackground background
        = from && to ? StageBackground::linearGradient(*from, *to, 90) : StageBackground::defaultBackground();
    if (const auto data = background.toJsonData())
        m_defaults.setData("lastStageBackground", *data);
    // Removed after both have been decoded above, as the new background is built from them.
    m_defaults.remove("gradientColor1");
    m_defaults.remove("gradientColor2");
    m_defaults.setBool("stageBackgroundMigrationV1", true);
}

// MARK: login item

LoginItemService& SettingsManager::loginItem() const
{
    // An injected service replaces the real one for every login item call in this class.
    return m_services.loginItem ? *m_services.loginItem : LoginItemService::mainApp();
}

void SettingsManager::syncLoginItemAtStartup()
{
    // The system is touched only where its status disagrees with the setting, so a launch with
    // both in step makes no registration call.
    const LoginItemStatus status = loginItem().status();
    // A failure is swallowed: the setting stays as it is.
    if (m_launchAtLogin && status != LoginItemStatus::enabled)
        loginItem().registerItem();
    else if (!m_launchAtLogin && status == LoginItemStatus::enabled)
        loginItem().unregisterItem();
}

// Brings the system's login item into line with the setting and, when that fails, turns the
// setting back. A failure to register leaves launchAtLogin true for the moment; the posted call
// then sets it to false.
void SettingsManager::updateLoginItem()
{
    const bool wanted = m_launchAtLogin;
    const auto error = wanted ? loginItem().registerItem() : loginItem().unregisterItem();
    // Some errors allow the setting to stay as the user chose it, and the error itself says so.
    if (!error || error->leavesSettingStanding())
        return;
    // True only while the posted revert below is inside setLaunchAtLogin, so a failure met on that
    // path stops here instead of posting another flip.
    if (m_revertingLoginItem) {
        // Both directions fail: the setting keeps the reverted value instead of flipping forever.
        log().error(QStringLiteral("login item revert failed too; leaving launchAtLogin=%1")
                        .arg(wanted ? QStringLiteral("true") : QStringLiteral("false")));
        return;
    }
    QPointer<SettingsManager> self(this);
    // Posted and not done at once, because setters run their effect before they emit. Reverting
    // inside the effect would nest one assignment in another, and the outer signal would follow
    // the inner one.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Raised around the setter call alone, so a later change by the user gets its own attempt
        // and its own revert.
        self->m_revertingLoginItem = true;
        self->setLaunchAtLogin(!self->m_launchAtLogin);
        self->m_revertingLoginItem = false;
    });
}

// MARK: camera effects

void SettingsManager::pushCameraEffect(const std::function<void(CameraEffectSettingsTarget&)>& assign)
{
    // Looked up afresh for each push. With no camera the value is dropped, not queued, and
    // pushCameraEffects can hand over the current settings later.
    CameraEffectSettingsTarget* camera
        = m_services.camera ? m_services.camera() : CameraEffectSettingsTarget::shared();
    if (!camera)
        return;
    // Held for the whole of assign. The callers capture a copy of their setting, so the lambda
    // only hands it over.
    std::lock_guard lock(camera->blurStateLock());
    assign(*camera);
}

void SettingsManager::pushBlurEnabled()
{
    pushCameraEffect([v = m_cameraBackgroundBlurEnabled](
                         CameraEffectSettingsTarget& c) { c.setBackgroundBlurEnabled(v); });
}

void SettingsManager::pushBlurAmount()
{
    pushCameraEffect(
        [v = m_cameraBackgroundBlurAmount](CameraEffectSettingsTarget& c) { c.setBackgroundBlurSigma(v); });
}

void SettingsManager::pushVirtualBackground()
{
    pushCameraEffect(
        [v = m_cameraVirtualBackground](CameraEffectSettingsTarget& c) { c.setVirtualBackground(v); });
}

// Hands the camera the complete set from the current members. Each push looks up the camera and
// takes its lock on its own, so the four do not arrive as one step.
void SettingsManager::pushCameraEffects()
{
    pushBlurEnabled();
    pushBlurAmount();
    pushVirtualBackground();
    pushBrandColor();
}

// Does its own lookup instead of using pushCameraEffect, so that the text is parsed only when
// there is a camera and yet before its lock is taken.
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

// MARK: derived values

QSizeF SettingsManager::overlaySizeFor(double screenHeight, double relativeSize)
{
    // The 4:3 width before rounding. A screen height of 1000 at 0.2 gives 266.7, which rounds down
    // to 264 wide and, through 264 / (4/3) = 198, to 196 high.
    const double w0 = screenHeight * relativeSize * (4.0 / 3.0);
    // Works in units of 4 so that both sides end up as multiples of 4. The upper limit gives 600 x
    // 448. The lower one, 150, is not a multiple of 4 and so comes out as 148 x 108.
    const double q = w0 > 600 ? 150 : std::max(w0, 150.0) / 4;
    const double width = 4 * std::floor(q);
    const double height = 4 * std::floor(width / (4.0 / 3.0) / 4);
    return { width, height };
}

QSizeF SettingsManager::overlaySize() const
{
    // An injected height function is taken at its word, even when it returns none; the real screen
    // is asked only if no function was given. Either way, none counts as a height of 1080.
    std::optional<double> height;
    if (m_services.mainScreenHeight)
        height = m_services.mainScreenHeight();
    else
        height = mainScreenHeight();
    return overlaySizeFor(height.value_or(1080), m_overlayRelativeSize);
}

StageBackground SettingsManager::lastStageBackground() const
{
    // Decoded from the defaults on each call, so a value written by the migration or the gradient
    // setters shows at once. Absent or undecodable data gives the default background.
    if (const auto data = m_defaults.dataValue("lastStageBackground")) {
        if (auto background = StageBackground::fromJsonData(*data))
            return *background;
    }
    return StageBackground::defaultBackground();
}

void SettingsManager::setLastStageBackground(const StageBackground& background)
{
    // If the background cannot be encoded, the one stored before stays.
    if (const auto data = background.toJsonData())
        m_defaults.setData("lastStageBackground", *data);
}

void SettingsManager::setGradientColor1(const QColor& color)
{
    // An invalid colour stops here, before the key or the background is touched.
    const auto archive = archiveColor(color);
    if (!archive)
        return;
    // This is the overload for archived bytes, which writes the key. It has to run first, because
    // the gradient below is built from the stored keys and not from the argument.
    setGradientColor1(*archive);
    // The other colour's key may be absent, for instance after the migration removed it; its
    // default hex then stands in.
    setLastStageBackground(StageBackground::linearGradient(
        hexString(m_defaults.dataValue("gradientColor1")).value_or(QStringLiteral("#2949E5")),
        hexString(m_defaults.dataValue("gradientColor2")).value_or(QStringLiteral("#E8EC1E")), 90));
}

void SettingsManager::setGradientColor2(const QColor& color)
{
    const auto archive = archiveColor(color);
    if (!archive)
        return;
    // As for the first colour, the key has to be written before the gradient is rebuilt from the
    // stored pair.
    setGradientColor2(*archive);
    setLastStageBackground(StageBackground::linearGradient(
        hexString(m_defaults.dataValue("gradientColor1")).value_or(QStringLiteral("#2949E5")),
        hexString(m_defaults.dataValue("gradientColor2")).value_or(QStringLiteral("#E8EC1E")), 90));
}

void SettingsManager::applyListeningModeFallback(TeleprompterListeningMode mode)
{
    // Already in the wanted mode: returning here avoids remembering a mode that was not left.
    if (mode == m_teleprompterListeningMode)
        return;
    // Only the first mode left is remembered. Falling back from one mode to a second and then to a
    // third keeps the first, unless the remembered value is cleared in between. This has to
    // precede the switch below, which overwrites the current mode.
    if (!m_teleprompterModeBeforeAutoFallback)
        setTeleprompterModeBeforeAutoFallback(m_teleprompterListeningMode);
    setTeleprompterListeningMode(mode);
}

std::optional<QByteArray> SettingsManager::archiveColor(const QColor& color)
{
    if (!color.isValid())
        return std::nullopt;
    // A colour held in another form, such as HSV, is converted so that the archive holds RGB
    // components.
    const QColor rgb = color.toRgb();
    return archiveComponents({ rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF() });
}

std::optional<QColor> SettingsManager::unarchiveColor(const QByteArray& data)
{
    const auto c = unarchiveComponents(data);
    if (!c)
        return std::nullopt;
    // Stored components may lie outside 0 to 1, and are brought to the nearest end before the
    // colour is built.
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
    // Bytes that are not a colour archive give none, which lets callers choose their own
    // replacement.
    const auto c = unarchiveComponents(*archivedColor);
    if (!c)
        return std::nullopt;
    // Components outside 0...1 (or not numbers) are clamped so every colour has a hex text.
    auto channel = [](double v) {
        const double unit = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
        // Adding 0.5 before the cut rounds to the nearest value: 0.161 gives 41.055 + 0.5, cut to
        // 41, or 29 in hex. Alpha has no place in the text and is dropped.
        return unsigned(unit * 255 + 0.5);
    };
    return QString::asprintf("#%02X%02X%02X", channel(c->red), channel(c->green), channel(c->blue));
}

// MARK: hotkey texts

QString SettingsManager::hotkeyDisplayString(uint16_t keyCode, uint64_t modifiers)
{
    // The stored mask keeps the original roles: command is Ctrl here, control is Super.
    QStringList parts;
    // The names follow this fixed order whatever the mask, with the key last: command and shift
    // with code 15 give "Ctrl+Shift+R". Bits outside these four are ignored.
    if (modifiers & commandModifier)
        parts << QStringLiteral("Ctrl");
    if (modifiers & optionModifier)
        parts << QStringLiteral("Alt");
    if (modifiers & shiftModifier)
        parts << QStringLiteral("Shift");
    if (modifiers & controlModifier)
        parts << QStringLiteral("Super");
    parts << keyName(keyCode);
    return parts.join(QLatin1Char('+'));
}

// The table is built on the first call and then shared. The codes do not follow the alphabet (4 is
// H, 5 is G), so they cannot be computed from letters.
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
    // A code without an entry, such as 10, shows as "?", so different keys can share one display
    // text.
    const auto it = names.find(keyCode);
    return it == names.end() ? QStringLiteral("?") : it->second;
}

// MARK: setters (assignment protocol: compare, store, write the key, run the change effect,
// notify when the value changed)

#define ORVEL_SETTING_SETTER(T, name, Name, store, effect, ...)                                              \
    void SettingsManager::set##Name(settings::Param<T> value)                                                \
    {                                                                                                        \
        const bool changed = !sameValue(m_##name, value);                                                    \
        m_##name = value;                                                                                    \
        stores::store::write(m_defaults, #name, m_##name);                                                   \
        effect();                                                                                            \
        if (changed)                                                                                         \
            Q_EMIT name##Changed();                                                                          \
    }
// Change is judged before the member is overwritten, as the two would compare equal afterwards.
// The key is written and the effect runs even when the value is the same; loadDrawingSettings
// relies on that to rewrite its keys. Assigning the pen tool while it is already chosen therefore
// writes the key and runs the effect but emits nothing. The signal comes last, when member and
// store already hold the new value.
ORVEL_SETTINGS(ORVEL_SETTING_SETTER)
#undef ORVEL_SETTING_SETTER

} // namespace orvel
