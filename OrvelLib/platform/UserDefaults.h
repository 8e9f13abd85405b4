#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>

namespace orvel {

// Typed key-value store over one JSON file, written whole on every change.
//
// Each value keeps its JSON kind (boolean, integer, floating point, text, array, data), which the
// settings load rules depend on; a typed read of a key holding another kind reads as absent.
// Binary data is kept as {"$data": "<base64>"} so it stays distinguishable from text.
//
// A file that does not parse is kept aside as "<file>.corrupt"; every complete top-level entry
// before the damage survives. Safe to use from any thread.
class UserDefaults {
public:
    // The user's defaults: $XDG_CONFIG_HOME/<bundle identifier>/defaults.json.
    static UserDefaults& standard();

    explicit UserDefaults(QString filePath);

    QString filePath() const { return m_path; }

    bool contains(const std::string& key) const;
    std::optional<nlohmann::json> object(const std::string& key) const;
    std::vector<std::string> keys() const;

    std::optional<bool> boolValue(const std::string& key) const;        // JSON booleans only
    std::optional<double> numberValue(const std::string& key) const;    // integers or floats
    std::optional<int64_t> integerValue(const std::string& key) const;  // whole JSON integers only
    std::optional<QString> stringValue(const std::string& key) const;
    std::optional<QStringList> stringArrayValue(const std::string& key) const;
    std::optional<QByteArray> dataValue(const std::string& key) const;

    void set(const std::string& key, nlohmann::json value);
    void setBool(const std::string& key, bool value) { set(key, value); }
    void setNumber(const std::string& key, double value);
    void setInteger(const std::string& key, int64_t value) { set(key, value); }
    void setString(const std::string& key, const QString& value) { set(key, value.toStdString()); }
    void setStringArray(const std::string& key, const QStringList& value);
    void setData(const std::string& key, const QByteArray& value) { set(key, dataJson(value)); }
    void remove(const std::string& key);

    // Drops every key (tests, and the reset of a fresh install).
    void clear();

    static nlohmann::json dataJson(const QByteArray& data);
    static std::optional<QByteArray> dataFromJson(const nlohmann::json& value);

    // Whether the last write reached the disk.
    bool lastWriteSucceeded() const;

    // Holds the file's writes while it lives: the changes made meanwhile, from any thread, reach
    // the disk in one write when the outermost batch ends. For runs of changes made together,
    // such as a first launch's migrations, which would otherwise each rewrite and sync the file.
    class Batch {
    public:
        explicit Batch(UserDefaults& defaults);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        UserDefaults& m_defaults;
    };

private:
    void load();
    void writeLocked();
    void changedLocked();

    QString m_path;
    mutable std::mutex m_mutex;
    nlohmann::json m_values = nlohmann::json::object();
    bool m_lastWriteOk = true;
    bool m_reportedWriteFailure = false;
    int m_batchDepth = 0;
    bool m_writeHeld = false;
};

} // namespace orvel
