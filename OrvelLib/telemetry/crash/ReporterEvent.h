#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <vector>

namespace orvel {

enum class ReporterLevel { debug, info, warning, error, fatal };
QString reporterLevelName(ReporterLevel level);

struct ReporterFrame {
    std::optional<QString> function;
    std::optional<bool> inApp;
    std::optional<QString> module;  // file of the code: executable or shared library
    std::optional<quint64> instructionAddress;
    bool operator==(const ReporterFrame&) const = default;
};

struct ReporterStackTrace {
    std::vector<ReporterFrame> frames;  // outermost caller first, crashing frame last
    bool operator==(const ReporterStackTrace&) const = default;
};

struct ReporterMechanism {
    QString type;
    std::optional<bool> handled;
    nlohmann::json meta;  // null or an object
    bool operator==(const ReporterMechanism&) const = default;
};

struct ReporterException {
    QString type;
    QString value;
    std::optional<ReporterMechanism> mechanism;
    std::optional<ReporterStackTrace> stackTrace;
    bool operator==(const ReporterException&) const = default;
};

struct ReporterBreadcrumb {
    QDateTime timestamp;
    ReporterLevel level = ReporterLevel::info;
    QString category;
    QString message;
    std::map<QString, QString> data;
    bool operator==(const ReporterBreadcrumb&) const = default;
};

struct ReporterAttachment {
    QString filename;
    QString contentType = QStringLiteral("text/plain");
    QByteArray data;
    bool operator==(const ReporterAttachment&) const = default;
};

struct ReporterUser {
    QString id;
    bool operator==(const ReporterUser&) const = default;
};

// The HTTP request of a failed-request event.
struct ReporterRequest {
    QString url;
    QString method;
    std::map<QString, QString> headers;
    QString queryString;
    QString cookies;
    bool operator==(const ReporterRequest&) const = default;
};

// A binary image the stack frames point into (for symbolication on the service's side).
struct ReporterImage {
    QString codeFile;
    quint64 imageAddress = 0;
    quint64 imageSize = 0;
    bool operator==(const ReporterImage&) const = default;
};

// One event of the crash and error reporter.
struct ReporterEvent {
    QString eventId;  // 32 lower-case hex digits; made at capture when empty
    QDateTime timestamp;
    ReporterLevel level = ReporterLevel::error;
    std::optional<QString> message;
    std::optional<std::vector<ReporterException>> exceptions;
    std::optional<std::map<QString, QString>> tags;
    nlohmann::json extras = nlohmann::json::object();
    std::vector<ReporterBreadcrumb> breadcrumbs;
    std::optional<ReporterUser> user;
    std::optional<ReporterRequest> request;
    std::optional<ReporterStackTrace> threadStackTrace;  // the capturing thread's stack
    std::vector<ReporterImage> images;
    std::vector<ReporterAttachment> attachments;  // sent beside the event, not inside it
    QString environment;
    QString release;
    std::map<QString, QString> osContext;

    bool operator==(const ReporterEvent&) const = default;

    // The event payload of the envelope (attachments excluded).
    nlohmann::json toJson() const;

    static QString newEventId();
    static ReporterEvent withMessage(const QString& text, ReporterLevel level,
                                 nlohmann::json extras = nlohmann::json::object());
};

} // namespace orvel
