/*
 * Keeps settings as one JSON object in memory, loaded from disk at construction and written back
 * whole after a change. Loading feeds the text through a SAX builder, so entries finished before a
 * damaged spot survive. Typed readers take a copy under the mutex and give nothing when the stored
 * type does not fit. Changes end in changedLocked, which writes at once or, while a Batch is
 * alive, leaves a single write to the end of the outermost one.
 */
#include "platform/UserDefaults.h"

#include "platform/AppIdentity.h"
#include "platform/Logger.h"
#include "platform/StateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace orvel {

using nlohmann::json;

namespace {

// Builds a document from SAX events and keeps every top-level member that was complete when a
// parse error struck, so a damaged file loses only what the damage touched.
class SalvagingBuilder : public nlohmann::json_sax<json> {
public:
    json result() const
    {
        // After an error the outermost object is still open at the bottom of the stack. For
        // {"a":1,"b":{"c":2 cut off there, it holds only a; the unfinished b was never attached
        // and is dropped.
        if (!m_stack.empty() && m_stack.front().is_object())
            return m_stack.front();
        return m_root.is_object() ? m_root : json::object();
    }
    bool failed() const { return m_failed; }
    bool completeObject() const { return !m_failed && m_root.is_object(); }

    bool null() override { return add(nullptr); }
    bool boolean(bool v) override { return add(v); }
    bool number_integer(number_integer_t v) override { return add(v); }
    bool number_unsigned(number_unsigned_t v) override { return add(v); }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t& v) override { return add(v); }
    // JSON text produces no binary values; the interface demands the override.
    bool binary(binary_t&) override { return add(nullptr); }
    bool start_object(std::size_t) override
    {
        m_stack.push_back(json::object());
        return true;
    }
    bool key(string_t& k) override
    {
        m_keys.push_back(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override
    {
        m_stack.push_back(json::array());
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        m_failed = true;
        // Returning false stops the parser, leaving the stack as it stood at the error for
        // result() to use.
        return false;
    }

private:
    bool close()
    {
        // The finished container must leave the stack before add runs, so that add sees its parent
        // on top.
        json done = std::move(m_stack.back());
        m_stack.pop_back();
        return add(std::move(done));
    }
    // Scalars and closed containers both arrive here. With {"a":[1]}, 1 goes into the array, the
    // closed array goes into the object under a, and the closed object, finding the stack empty,
    // becomes m_root.
    bool add(json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return true;
        }
        json& top = m_stack.back();
        if (top.is_object()) {
            // The last key waiting belongs to the innermost open object, since inner objects use
            // up their own keys first. A repeated key overwrites the earlier value.
            top[m_keys.back()] = std::move(value);
            m_keys.pop_back();
        } else {
            top.push_back(std::move(value));
        }
        return true;
    }

    std::vector<json> m_stack;
    std::vector<std::string> m_keys;
    json m_root;
    bool m_failed = false;
};

const Logger& log()
{
    static const Logger logger = makeLogger("UserDefaults");
    return logger;
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    // Built on first use, with initialization guarded by the language against concurrent callers.
    // Nothing here deletes it, so it outlives static destructors that may still read settings.
    static UserDefaults* instance = [] {
        QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return new UserDefaults(base + QLatin1Char('/') + AppIdentity::current().bundleIdentifier
                                + QStringLiteral("/defaults.json"));
    }();
    return *instance;
}

UserDefaults::UserDefaults(QString filePath)
    : m_path(std::move(filePath))
{
    // load takes no lock; no other thread can know the object yet.
    load();
}

// The settings are a flat table: deeper nesting or a larger file is damage (or an attack on the
// parser), refused before it is parsed.
constexpr int maxSettingsDepth = 8;
constexpr qint64 maxSettingsBytes = 4 * 1024 * 1024;

void UserDefaults::load()
{
    const StateFile::Result file = StateFile::read(m_path, maxSettingsBytes);
    const auto refuse = [this](const QString& why) {
        const bool moved = StateFile::setAside(m_path, QStringLiteral(".corrupt"));
        log().error(QStringLiteral("defaults file %1 %2; %3").arg(m_path, why,
            moved ? QStringLiteral("set aside, starting from the defaults")
                  : QStringLiteral("it could not be moved, starting from the defaults")));
    };
    switch (file.status) {
    case StateFile::Status::missing:
        return;
    case StateFile::Status::tooLarge:
        refuse(QStringLiteral("is larger than %1 bytes").arg(maxSettingsBytes));
        return;
    case StateFile::Status::notRegular:
        // A FIFO, link, device or folder here is no settings file: moved out of the way (a link
        // is never written through), so the settings start from their defaults and the next
        // write puts a file in its place.
        refuse(QStringLiteral("is not a regular file"));
        return;
    case StateFile::Status::unreadable:
        log().error(QStringLiteral("cannot read defaults file: %1").arg(file.error));
        return;
    case StateFile::Status::read:
        break;
    }
    const QByteArray& bytes = file.bytes;
    // A blank file counts as having no settings. The parser would call it an error and cause a
    // needless copy and log entry.
    if (bytes.trimmed().isEmpty())
        return;
    // A byte value stored by dataJson sits at depth 2, as does a string array; a ninth open level
    // is refused.
    if (!StateFile::jsonNestingWithin(bytes, maxSettingsDepth)) {
        refuse(QStringLiteral("nests deeper than %1 levels").arg(maxSettingsDepth));
        return;
    }

    SalvagingBuilder builder;
    // The last argument turns strict mode off: parsing ends with the first complete value, and
    // what follows it is not an error.
    json::sax_parse(bytes.constBegin(), bytes.constEnd(), &builder, json::input_format_t::json, false);
    m_values = builder.result();
    // This also fails for valid JSON whose top level is not an object, such as [1,2]: no entries
    // are kept and the original is copied aside.
    if (builder.completeObject())
        return;
    // Keep the unreadable original for inspection; the next write replaces the file itself.
    const QString aside = m_path + QStringLiteral(".corrupt");
    // QFile::copy refuses to overwrite, so a copy from earlier damage has to go first.
    QFile::remove(aside);
    QFile::copy(m_path, aside);
    log().error(QStringLiteral("defaults file is damaged; kept %1 readable entries, original saved aside")
                    .arg(m_values.size()));
}

bool UserDefaults::contains(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

// Returns a copy, so the typed readers below can inspect the value after the lock is released.
std::optional<json> UserDefaults::object(const std::string& key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

std::vector<std::string> UserDefaults::keys() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        out.push_back(it.key());
    return out;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const
{
    auto v = object(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<double> UserDefaults::numberValue(const std::string& key) const
{
    auto v = object(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<int64_t> UserDefaults::integerValue(const std::string& key) const
{
    auto v = object(key);
    if (!v)
        return std::nullopt;
    // The parser stores 5 as unsigned and -5 as signed, and is_number_integer accepts both, so the
    // unsigned case must come first for its range check. Values above INT64_MAX give nothing, as
    // does 3.0, which is a float.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > uint64_t(INT64_MAX))
            return std::nullopt;
        return int64_t(u);
    }
    if (v->is_number_integer())
        return v->get<int64_t>();
    return std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const std::string& key) const
{
    auto v = object(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<QStringList> UserDefaults::stringArrayValue(const std::string& key) const
{
    auto v = object(key);
    if (!v || !v->is_array())
        return std::nullopt;
    QStringList out;
    // One item that is not a string rejects the whole array; an empty array gives an empty list.
    for (const auto& item : *v) {
        if (!item.is_string())
            return std::nullopt;
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

std::optional<QByteArray> UserDefaults::dataValue(const std::string& key) const
{
    auto v = object(key);
    if (!v)
        return std::nullopt;
    return dataFromJson(*v);
}

json UserDefaults::dataJson(const QByteArray& data)
{
    // JSON has no byte type, so bytes are wrapped in a one-member object: the two bytes of "Hi"
    // become {"$data":"SGk="}.
    return json{{"$data", data.toBase64().toStdString()}};
}

std::optional<QByteArray> UserDefaults::dataFromJson(const json& value)
{
    // Requiring exactly one member keeps an object that merely includes $data among others from
    // being taken for bytes.
    if (!value.is_object() || value.size() != 1)
        return std::nullopt;
    auto it = value.find("$data");
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    // Invalid base64 gives nothing instead of partly decoded bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

void UserDefaults::setNumber(const std::string& key, double value)
{
    // JSON has no NaN or infinity; such a number is kept as absent rather than written broken.
    if (!std::isfinite(value)) {
        // This drops an earlier value too, so readers do not get a stale number.
        remove(key);
        return;
    }
    set(key, value);
}

void UserDefaults::setStringArray(const std::string& key, const QStringList& value)
{
    json array = json::array();
    for (const auto& s : value)
        array.push_back(s.toStdString());
    set(key, std::move(array));
}

// A 5 loaded from the file is unsigned and a 5 set from an int is signed; both count as integers,
// so no write follows. Setting 5.0 over 5 does write.
void UserDefaults::set(const std::string& key, json value)
{
    std::lock_guard lock(m_mutex);
    // A value assigned again as it is costs no write: a run would otherwise rewrite the whole
    // file for every setting it touches. A write that failed is tried again.
    // Equal means of the same kind too: 1 and 1.0 compare equal but read back differently.
    if (const auto it = m_values.find(key); it != m_values.end() && m_lastWriteOk
        && (it->type() == value.type() || (it->is_number_integer() && value.is_number_integer())) && *it == value)
        return;
    m_values[key] = std::move(value);
    changedLocked();
}

void UserDefaults::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    if (m_values.erase(key) > 0)
        changedLocked();
}

void UserDefaults::clear()
{
    std::lock_guard lock(m_mutex);
    m_values = json::object();
    changedLocked();
}

// The caller holds m_mutex and has already changed m_values, so readers see the new value even
// while its write is held back.
void UserDefaults::changedLocked()
{
    if (m_batchDepth > 0)
        m_writeHeld = true;
    else
        writeLocked();
}

// The depth belongs to the UserDefaults object, not to a thread: changes made by other threads
// meanwhile are held as well. The object must outlive the batch.
UserDefaults::Batch::Batch(UserDefaults& defaults)
    : m_defaults(defaults)
{
    std::lock_guard lock(m_defaults.m_mutex);
    ++m_defaults.m_batchDepth;
}

UserDefaults::Batch::~Batch()
{
    std::lock_guard lock(m_defaults.m_mutex);
    // Only the outermost batch writes, and only if something changed: five changes across two
    // nested batches cost one write.
    if (--m_defaults.m_batchDepth > 0 || !m_defaults.m_writeHeld)
        return;
    m_defaults.m_writeHeld = false;
    m_defaults.writeLocked();
}

// Tells of the last write actually made; changes held by an open batch are not reflected yet.
bool UserDefaults::lastWriteSucceeded() const
{
    std::lock_guard lock(m_mutex);
    return m_lastWriteOk;
}

// The caller holds m_mutex, which keeps m_values steady during the dump and the writes in order.
void UserDefaults::writeLocked()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw, which from the Batch destructor would end the program.
    const std::string text = m_values.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    QString error;
    const bool ok = StateFile::writeWhole(m_path, QByteArray::fromStdString(text), &error);
    m_lastWriteOk = ok;
    // Only the first failure is logged, as the flag is not cleared here; later ones show through
    // lastWriteSucceeded.
    if (!ok && !m_reportedWriteFailure) {
        m_reportedWriteFailure = true;
        log().error(QStringLiteral("cannot write defaults file %1: %2").arg(m_path, error));
    }
}

} // namespace orvel
