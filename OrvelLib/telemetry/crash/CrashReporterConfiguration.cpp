/*
 * Sets up crash reporting at launch and decides which events are worth sending. startAtLaunch
 * reads the ingestion address from the user defaults and passes it to configureOptions, which
 * installs filter as the before-send hook. When an event reaches that hook, filter first judges
 * failed uploads, reading the status tag with parseStatus, and then hangs by their stack frames.
 * The code keeps no state of its own: the upload host text travels inside the hook.
 */
#include "telemetry/crash/CrashReporterConfiguration.h"

#include "platform/UserDefaults.h"
#include "telemetry/ProductionLog.h"

namespace orvel {

// Fields not set here keep their ReporterOptions defaults, such as the installed crash handler and
// the limit of 100 breadcrumbs.
void CrashReporterConfiguration::configureOptions(ReporterOptions& options, const QString& ingestionAddress,
                                                  const QString& uploadHostText)
{
    options.dsn = ingestionAddress;
    options.debug = false;
    options.tracesSampleRate = 1.0;
    options.enableCaptureFailedRequests = true;
    options.attachStacktrace = true;
    options.environment = QStringLiteral("production");
    // The host text is captured by value, since the hook outlives this call and its reference
    // arguments.
    options.beforeSend = [uploadHostText](ReporterEvent event) { return filter(event, uploadHostText); };
}

std::optional<qint64> CrashReporterConfiguration::parseStatus(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // Empty text and a lone sign both end here, as no digit follows.
    if (i == text.size())
        return std::nullopt;
    // Accumulated negatively so that the most negative value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before multiplying, because signed overflow is undefined. With value at
        // -922337203685477580, digit 8 passes and gives the minimum exactly, while digit 9 moves
        // the bound to -922337203685477579 and is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
        // refused before the negation could overflow.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<ReporterEvent> CrashReporterConfiguration::filter(const ReporterEvent& event, const QString& uploadHostText)
{
    // Rule A: server errors of the upload endpoint.
    if (event.exceptions) {
        const bool httpClientError = std::any_of(event.exceptions->begin(), event.exceptions->end(), [](const auto& e) {
            return e.mechanism && e.mechanism->type == QLatin1String("HTTPClientError");
        });
        if (httpClientError && event.tags && !event.tags->empty()) {
            const auto& tags = *event.tags;
            const auto url = tags.find(QStringLiteral("url"));
            const bool uploadHost = url != tags.end() && url->second.contains(uploadHostText, Qt::CaseSensitive);
            const auto statusTag = tags.find(QStringLiteral("http.status_code"));
            if (statusTag != tags.end()) {
                const auto status = parseStatus(statusTag->second);
                // Drops 500 and everything above it, while 499 passes. A missing or unreadable
                // status leaves the event to the next rule.
                if (status && uploadHost && *status > 499)
                    return std::nullopt;
            }
        }
    }

    // Rule B: application hangs.
    if (!event.exceptions)
        return event;
    const auto& exceptions = *event.exceptions;
    const bool hang = std::any_of(exceptions.begin(), exceptions.end(), [](const auto& e) {
        return e.mechanism && e.mechanism->type == QLatin1String("AppHang");
    });
    if (!hang)
        return event;
    static const QLatin1String inputMethodFragments[] = {QLatin1String("IMKInputSession"),
                                                         QLatin1String("ActivateTSMDocument"),
                                                         QLatin1String("ActivateInputMethodInstance")};
    // Input-method frames are looked for first and across all exceptions, so a single one drops
    // the hang even when the program's own code is also on the stack.
    for (const auto& e : exceptions) {
        if (!e.stackTrace)
            continue;
        for (const auto& frame : e.stackTrace->frames) {
            if (!frame.function)
                continue;
            for (const auto& fragment : inputMethodFragments) {
                if (frame.function->contains(fragment, Qt::CaseSensitive))
                    return std::nullopt;
            }
        }
    }
    for (const auto& e : exceptions) {
        if (!e.stackTrace)
            continue;
        for (const auto& frame : e.stackTrace->frames) {
            if (!frame.inApp || !*frame.inApp)
                continue;
            // An in-app frame without a name becomes empty text, matches no entry point and so
            // keeps the event. Entry points are skipped because they sit beneath other work and do
            // not show what hung.
            const QString name = frame.function.value_or(QString());
            if (name == QLatin1String("main") || name == QLatin1String("App.main") || name.endsWith(QLatin1String(".main")))
                continue;
            return event;  // real work of the program's own
        }
    }
    // Also reached when no exception has a stack trace.
    return std::nullopt;
}

void CrashReporterConfiguration::startAtLaunch(CrashReporter& reporter)
{
    // A missing default becomes empty text; the steps below run either way.
    const QString address = UserDefaults::standard().stringValue(ingestionAddressKey).value_or(QString());
    reporter.start([&](ReporterOptions& options) { configureOptions(options, address); });
    reporter.configureScope([](ReporterScope& scope) { scope.setUser(ReporterUser{ProductionDiagnostics::installID()}); });
    ProductionDiagnostics::logLaunch();
}

} // namespace orvel
