#pragma once

#include "telemetry/crash/CrashReporter.h"

#include <optional>

namespace orvel {

// How the program starts its crash and error reporter, and the event filter that drops two kinds
// of noise: server errors of the upload endpoint, and hang reports that come from the input-method
// machinery or from no code of the program's own.
class CrashReporterConfiguration {
public:
    // User default holding the reporter's ingestion address. None is built in: without it,
    // reporting stays off.
    static constexpr const char* ingestionAddressKey = "crashReporterIngestionAddress";
    // Contained in the host name of the hosting service's default upload endpoint.
    static constexpr const char* defaultUploadHostText = "upload.tavimo.com";

    static void configureOptions(ReporterOptions& options, const QString& ingestionAddress,
                                 const QString& uploadHostText = QString::fromLatin1(defaultUploadHostText));
    // Returns the event unchanged to send it, or nothing to drop it.
    static std::optional<ReporterEvent> filter(const ReporterEvent& event, const QString& uploadHostText);
    // A base-10 signed 64-bit integer: optional sign, one or more digits, nothing else.
    static std::optional<qint64> parseStatus(const QString& text);

    // Start-up: starts the reporter with the options above and the ingestion address from the
    // user defaults, makes the install identifier its user, then writes the launch line.
    static void startAtLaunch(CrashReporter& reporter = CrashReporter::shared());
};

} // namespace orvel
