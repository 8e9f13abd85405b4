/*
 * Checks which crash-reporter events are held back before sending. The helpers build events of two
 * kinds, failed HTTP requests and application hangs, and sent() runs them through the filter with
 * a fixed upload host and tells whether they came out. Server errors of that host and hangs
 * without a telling frame of the program's own are dropped, while other events must come out equal
 * to what went in. The last tests cover the status parser and the options that hook the filter in
 * as beforeSend.
 */
#include "telemetry/crash/CrashReporterConfiguration.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

const QString uploadHost = QStringLiteral("upload.tavimo.com");

// Builds a failed-request event whose tags are left out when the argument is null. The
// HTTPClientError exception stands second, behind a generic one, so a filter that looked at the
// first exception alone would miss it.
ReporterEvent httpError(const std::optional<QString>& url, const std::optional<QString>& status)
{
    ReporterEvent e;
    e.exceptions = std::vector<ReporterException>{
        {QStringLiteral("Other"), QString(), ReporterMechanism{QStringLiteral("generic"), {}, nullptr}, std::nullopt},
        {QStringLiteral("HTTPClientError"), QString(), ReporterMechanism{QStringLiteral("HTTPClientError"), {}, nullptr},
         std::nullopt}};
    std::map<QString, QString> tags;
    if (url)
        tags[QStringLiteral("url")] = *url;
    if (status)
        tags[QStringLiteral("http.status_code")] = *status;
    e.tags = tags;
    return e;
}

ReporterFrame frame(std::optional<QString> function, std::optional<bool> inApp)
{
    return ReporterFrame{std::move(function), inApp, std::nullopt, std::nullopt};
}

// Turns each list of frames into one AppHang exception. One more exception without a stack trace
// is appended, so the filter has to cope with a missing trace in each hang event, and hang({})
// still yields an event with that single exception.
ReporterEvent hang(std::vector<std::vector<ReporterFrame>> traces)
{
    ReporterEvent e;
    std::vector<ReporterException> exceptions;
    for (auto& frames : traces) {
        exceptions.push_back({QStringLiteral("App Hanging"), QString(),
                              ReporterMechanism{QStringLiteral("AppHang"), {}, nullptr}, ReporterStackTrace{frames}});
    }
    exceptions.push_back({QStringLiteral("NoTrace"), QString(), ReporterMechanism{QStringLiteral("AppHang"), {}, nullptr},
                          std::nullopt});
    e.exceptions = exceptions;
    return e;
}

// True if the filter lets the event through. The comparison inside also fails the test if the
// event came out changed, so callers need to check just the verdict.
bool sent(const ReporterEvent& e)
{
    const auto out = CrashReporterConfiguration::filter(e, uploadHost);
    if (out) {
        EXPECT_EQ(*out, e) << "the filter never edits an event";
    }
    return out.has_value();
}

} // namespace

TEST(CrashReporterFilter, UploadServerErrors)
{
    const QString upload = QStringLiteral("https://upload.tavimo.com/files/abc?x=1");
    struct Row {
        const char* status;
        bool dropped;
    };
    // A status drops the event when the whole text parses as a signed 64-bit number of 500 or
    // more. 9223372036854775807 is the largest that fits and is dropped; one more overflows,
    // counts as no number and is sent. Spaces, a lone sign and the letters in "5OO" also make it
    // unparsable.
    const Row rows[] = {{"500", true}, {"503", true}, {"+500", true}, {"9223372036854775807", true},
                        {"499", false}, {"-500", false}, {" 500", false}, {"500 ", false}, {"5OO", false},
                        {"", false}, {"+", false}, {"9223372036854775808", false}, {"200", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(sent(httpError(upload, QString::fromLatin1(row.status))), !row.dropped);
        // Any other host is sent whatever the status.
        EXPECT_TRUE(sent(httpError(QStringLiteral("https://api.tavimo.com/x"), QString::fromLatin1(row.status))));
    }
    EXPECT_TRUE(sent(httpError(upload, std::nullopt)));  // no status tag
    EXPECT_TRUE(sent(httpError(std::nullopt, QStringLiteral("500"))));  // no url tag
    EXPECT_TRUE(sent(httpError(QStringLiteral("https://UPLOAD.tavimo.com/"), QStringLiteral("500"))));  // case-sensitive
    // Here the tag map itself is absent, which differs from a map that lacks the url or status
    // key.
    auto noTags = httpError(upload, QStringLiteral("500"));
    noTags.tags.reset();
    EXPECT_TRUE(sent(noTags));
    // The mechanism decides, not the exception's type.
    auto plain = httpError(upload, QStringLiteral("500"));
    (*plain.exceptions)[1].mechanism->type = QStringLiteral("generic");
    EXPECT_TRUE(sent(plain));
}

TEST(CrashReporterFilter, ApplicationHangs)
{
    const auto f = [](const char* name, std::optional<bool> inApp) {
        return frame(QString::fromLatin1(name), inApp);
    };
    // Input-method frames drop the event wherever they are, in-app or not.
    EXPECT_FALSE(sent(hang({{f("work", true)}, {f("x", false), f("-[IMKInputSession activate]", false)}})));
    EXPECT_FALSE(sent(hang({{f("_ActivateTSMDocument", std::nullopt)}})));
    EXPECT_FALSE(sent(hang({{f("ActivateInputMethodInstance2", true), f("work", true)}})));
    // Only entry points in the program's own code: dropped.
    EXPECT_FALSE(sent(hang({{f("main", true), f("App.main", true), f("OrvelApp.main", true), f("lib", false)}})));
    // No in-app flag at all: dropped.
    EXPECT_FALSE(sent(hang({{f("work", std::nullopt), f("other", false)}})));
    // The one exception here has no trace, so no in-app frame can be found and the event is
    // dropped.
    EXPECT_FALSE(sent(hang({})));
    // One real in-app frame lets it through, also one without a function name.
    EXPECT_TRUE(sent(hang({{f("main", true)}, {f("lib", false), f("RecordingManager.stop", true)}})));
    EXPECT_TRUE(sent(hang({{frame(std::nullopt, true)}})));
    // Entry points are not matched by prefix: "mainly" begins with "main" but counts as real code.
    EXPECT_TRUE(sent(hang({{f("mainly", true)}})));
}

TEST(CrashReporterFilter, OtherEventsPassUnchanged)
{
    ReporterEvent message = ReporterEvent::withMessage(QStringLiteral("Upload failed [x]"), ReporterLevel::error);
    EXPECT_TRUE(sent(message));
    // The sole frame is an in-app "main", which would drop a hang. The signalhandler mechanism
    // keeps the hang rules away from a crash.
    ReporterEvent crash;
    crash.exceptions = std::vector<ReporterException>{
        {QStringLiteral("SIGSEGV"), QString(), ReporterMechanism{QStringLiteral("signalhandler"), false, nullptr},
         ReporterStackTrace{{frame(QStringLiteral("main"), true)}}}};
    EXPECT_TRUE(sent(crash));
    ReporterEvent noMechanism;
    noMechanism.exceptions = std::vector<ReporterException>{{QStringLiteral("E"), QString(), std::nullopt, std::nullopt}};
    EXPECT_TRUE(sent(noMechanism));
}

TEST(CrashReporterFilter, StatusParsing)
{
    // The smallest qint64 has a magnitude one above the largest, so a parser that reads the digits
    // as a positive qint64 and negates afterwards would overflow here.
    EXPECT_EQ(CrashReporterConfiguration::parseStatus(QStringLiteral("-9223372036854775808")),
              std::numeric_limits<qint64>::min());
    EXPECT_EQ(CrashReporterConfiguration::parseStatus(QStringLiteral("-0")), 0);
    EXPECT_EQ(CrashReporterConfiguration::parseStatus(QStringLiteral("007")), 7);
    EXPECT_FALSE(CrashReporterConfiguration::parseStatus(QStringLiteral("-9223372036854775809")));
    EXPECT_FALSE(CrashReporterConfiguration::parseStatus(QStringLiteral("1e3")));
    EXPECT_FALSE(CrashReporterConfiguration::parseStatus(QStringLiteral("\u0665")));  // a non-ASCII digit
}

TEST(CrashReporterFilter, OptionsOfTheProgram)
{
    ReporterOptions options;
    CrashReporterConfiguration::configureOptions(options, QStringLiteral("https://k@host/1"));
    EXPECT_EQ(options.dsn, "https://k@host/1");
    EXPECT_FALSE(options.debug);
    EXPECT_EQ(options.tracesSampleRate, 1.0);
    EXPECT_TRUE(options.enableCaptureFailedRequests);
    EXPECT_TRUE(options.attachStacktrace);
    EXPECT_EQ(options.environment, "production");
    ASSERT_TRUE(options.beforeSend);
    // Goes through the installed hook instead of calling filter() directly, which shows that
    // configureOptions passes the upload host on: a 502 from it comes back empty.
    EXPECT_FALSE(options.beforeSend(httpError(QStringLiteral("https://upload.tavimo.com/f"), QStringLiteral("502"))));
}
