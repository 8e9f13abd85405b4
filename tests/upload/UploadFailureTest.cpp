/*
 * Checks how an upload error is sorted, put into words and reported. An error is first judged on
 * its own for retry class, transience and blocked reason. Those answers, with what the caller
 * knows about the attempt, pick a report kind, and the kind decides what reaches the crash
 * reporter. Most tests walk a table of inputs and expected results. The reporting test works on
 * the process-wide log and event collector, so it empties the collector before it counts anything.
 */
#include "CaughtReporterEvents.h"

#include "auth/AuthErrors.h"
#include "telemetry/ProductionLog.h"
#include "telemetry/crash/CrashReporter.h"
#include "upload/UploadFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace orvel;
using RC = UploadFailure::RetryClass;
using RK = UploadFailure::ReportKind::Kind;

TEST(UploadFailure, ClassTableDecidesRetryTransienceAndBlockedReason)
{
    // Wraps an auth failure the way a token source hands it on: a shared AuthError inside a
    // TransientAuthError inside a std::any. The refresh rows share this wrapper and still expect
    // different answers (503 is transient, 400 is not), so the code under test has to look through
    // it to the inner error.
    const auto refresh = [](AuthError failure) {
        return ServiceError::tokenSource(QStringLiteral("refresh"),
                                         std::any(TransientAuthError{std::make_shared<AuthError>(std::move(failure))}));
    };
    // The three expected answers are independent and must not be derived from one another. API 500
    // is retryable yet not transient, while a network error is transient yet not retryable. The
    // stage counts as well as the status: a tus 404 on create means destinationGone, on patch it
    // means resumeExpired. A 429 is rateLimited as a class when it comes as the rateLimited error,
    // not as a plain requestFailed(429).
    const struct {
        const char* name;
        ServiceError error;
        // The retry class when classify is told that the recording still exists; the two checks
        // after the loop cover the other case.
        RC whenFilePresent;
        bool transient;
        // Empty when the error alone gives the user nothing to act on.
        std::optional<UploadBlockedReason> reason;
    } cases[] = {
        {"tus create 503", TusUploadError::createFailed(503, {}), RC::retryable, true, {}},
        {"tus create 404", TusUploadError::createFailed(404, {}), RC::notRetryable, false, UploadBlockedReason::destinationGone},
        {"tus create 401", TusUploadError::createFailed(401, {}), RC::notRetryable, false, UploadBlockedReason::signedOut},
        {"tus patch 404", TusUploadError::uploadFailed(404, {}), RC::notRetryable, false, UploadBlockedReason::resumeExpired},
        {"tus unreadable", TusUploadError::fileNotReadable({}), RC::notRetryable, false, UploadBlockedReason::localFileMissing},
        {"tus expired", TusUploadError::resumeExpired(), RC::notRetryable, false, UploadBlockedReason::resumeExpired},
        {"api 500", APIError::requestFailed(500, {}), RC::retryable, false, {}},
        {"api 504", APIError::uploadFailed(504, {}), RC::retryable, true, {}},
        {"api 422", APIError::requestFailed(422, {}), RC::notRetryable, false, {}},
        {"api 403", APIError::requestFailed(403, {}), RC::notRetryable, false, UploadBlockedReason::destinationGone},
        {"swap status 0", APIError::requestFailed(0, QStringLiteral("swap job failed")), RC::notRetryable, false, {}},
        {"unauthorized", APIError::unauthorized(), RC::retryableAfterTokenReset, false, UploadBlockedReason::signedOut},
        {"signed out", APIError::notAuthenticated(), RC::retryableAfterTokenReset, false, UploadBlockedReason::signedOut},
        {"rate limited", APIError::rateLimited(2.5), RC::rateLimited, false, {}},
        {"plain 429", APIError::requestFailed(429, {}), RC::notRetryable, false, {}},
        {"permission", APIError::permissionDenied({}), RC::notRetryable, false, UploadBlockedReason::destinationGone},
        {"network", APIError::networkError({}), RC::notRetryable, true, {}},
        {"transport", ServiceError::transport(99, QStringLiteral("reset")), RC::retryable, true, {}},
        {"local", ServiceError::local(QStringLiteral("remux")), RC::retryable, false, {}},
        {"refresh 503", refresh(TokenRefreshFailure::rejected(503, {})), RC::retryable, true, {}},
        {"refresh 400", refresh(TokenRefreshFailure::rejected(400, {})), RC::retryable, false, {}},
        {"scope narrowed", refresh(TokenRefreshFailure::scopeDowngrade({})), RC::retryable, false, UploadBlockedReason::signedOut},
        {"refresh got no reply", refresh(TransportError{QStringLiteral("timed out")}), RC::retryable, true, {}},
        {"refresh cancelled", refresh(CancellationError{}), RC::retryable, false, {}},
    };
    // The row name is streamed into each check, since a failure inside the loop would otherwise
    // not tell which row broke.
    for (const auto& c : cases) {
        EXPECT_EQ(UploadFailure::classify(c.error, true), c.whenFilePresent) << c.name;
        EXPECT_EQ(UploadFailure::isTransientNetworkError(c.error), c.transient) << c.name;
        EXPECT_EQ(UploadFailure::blockedReason(c.error), c.reason) << c.name;
    }
    // Neither a tus nor an API error: retried only while the recording is there.
    EXPECT_EQ(UploadFailure::classify(ServiceError::local(QStringLiteral("x")), false), RC::notRetryable);
    EXPECT_EQ(UploadFailure::classify(ServiceError::transport(1, {}), false), RC::notRetryable);
}

TEST(UploadFailure, ReportKindFollowsRetryThenConnectivityThenBlockedThenMissingFile)
{
    // A 503 is both retryable and transient, so this one error can reach two kinds: the second
    // argument, whether the attempt will be repeated, picks between them.
    const ServiceError tus503 = TusUploadError::uploadFailed(503, {});
    EXPECT_EQ(UploadFailure::failureReportKind(tus503, true, false).kind, RK::transient);
    // The last argument says the recording is missing. It is true here and the answer is still
    // connectivity, which shows that a transient error outranks a missing file.
    EXPECT_EQ(UploadFailure::failureReportKind(tus503, false, true).kind, RK::connectivity);
    const auto blocked = UploadFailure::failureReportKind(APIError::unauthorized(), false, false);
    // Compares the whole ReportKind, so the reason has to travel with the kind and not just the
    // kind be right.
    EXPECT_EQ(blocked, (UploadFailure::ReportKind{RK::blocked, UploadBlockedReason::signedOut}));
    // A local error has no blocked reason of its own, so the missing file supplies one: the same
    // flag that was outranked above now gives localFileMissing.
    EXPECT_EQ(UploadFailure::failureReportKind(ServiceError::local({}), false, true),
              (UploadFailure::ReportKind{RK::blocked, UploadBlockedReason::localFileMissing}));
    // The last resort: not repeated, not transient, no blocked reason, and the file is there.
    EXPECT_EQ(UploadFailure::failureReportKind(APIError::requestFailed(422, {}), false, false).kind, RK::failed);
}

TEST(UploadFailure, RetryAfterIsClampedAndBodiesAreCutAndRedacted)
{
    const double inf = std::numeric_limits<double>::infinity();
    // An absent wait becomes 10 seconds, and so do infinity and NaN, which carry no usable length.
    // Finite values are clamped instead: -4 rises to 0, 7200 passes unchanged, and 1e12 comes down
    // to 18446744073.
    const struct {
        std::optional<double> in;
        double out;
    } waits[] = {{std::nullopt, 10}, {2.5, 2.5}, {-4, 0}, {7200, 7200}, {1e12, 18446744073}, {inf, 10}, {std::nan(""), 10}};
    for (const auto& w : waits)
        EXPECT_EQ(UploadFailure::clampedRetryAfter(w.in), w.out);

    // The token sits within the first 34 characters of a 2034-character body. Cutting the text to
    // 300 would not reliably remove it, so the cut and the redaction are checked separately.
    const QString body = QStringLiteral("Authorization: Bearer abc.def.ghi ") + QString(2000, QLatin1Char('x'));
    const QString text = UploadFailure::describe(APIError::requestFailed(500, body));
    EXPECT_LE(text.size(), 300);
    EXPECT_FALSE(text.contains(QStringLiteral("abc.def.ghi")));
    EXPECT_TRUE(userText(UploadBlockedReason::localFileMissing).contains(QStringLiteral("this computer")));
}

// A failed local edit says it was not applied and why in words a user follows, keeping the
// system's own reason beside them; "unchanged" only when the recording is.
TEST(UploadFailure, AFailedEditSaysWhyAndWhetherTheRecordingIsUnchanged)
{
    // The "Export failed: " prefix is dropped and the rest is matched to a plain cause, then
    // repeated in brackets. A trailing full stop is removed so the sentence doesn't end in two:
    // "Encoder said no." becomes "(Encoder said no)." With nothing after the prefix the brackets
    // go too, and a cancellation has no system reason to repeat.
    const struct {
        const char* detail;
        const char* says;
    } cases[] = {
        {"Export failed: No space left on device", "Edit not applied: the disk is full (No space left on device)."},
        {"Export failed: Disk quota exceeded", "Edit not applied: the disk is full (Disk quota exceeded)."},
        {"Export failed: Cannot read Tavimo_Recording_1.mp4", "Edit not applied: the recording can't be read (Cannot read Tavimo_Recording_1.mp4)."},
        {"Export failed: Read-only file system", "Edit not applied: the recordings folder can't be written to (Read-only file system)."},
        {"Export was cancelled", "Edit not applied: it was cancelled."},
        {"Export failed: Encoder said no.", "Edit not applied: the export failed (Encoder said no)."},
        {"Export failed: ", "Edit not applied: the export failed."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UploadFailure::describeFailedEdit(QString::fromUtf8(c.detail), false).toStdString(), c.says);
        // The flag may only append its sentence; the wording before it has to stay identical to
        // the line above.
        EXPECT_EQ(UploadFailure::describeFailedEdit(QString::fromUtf8(c.detail), true).toStdString(),
                  std::string(c.says) + " The recording is unchanged.");
    }
}


// One reporter item per failed attempt, by its kind: a breadcrumb for one that is repeated, a
// warning for connectivity given up or a blocked upload, an error with the log's tail otherwise.
TEST(UploadFailure, EachKindOfFailedAttemptIsReportedAsItsOwnItem)
{
    test::CaughtReporterEvents& caught = test::CaughtReporterEvents::shared();
    // The collector is shared by the whole test process, so events left by earlier tests are
    // thrown away here. Without this the indexes and the count below could be off.
    caught.take();
    // Each line carries 80 filler characters, so 700 lines make at least 56000 bytes, above the
    // 48000 the attachment is allowed.
    for (int i = 0; i < 700; ++i)  // more than the attachment may carry
        ProductionLog::shared().log(QStringLiteral("Upload"), QStringLiteral("filler line %1 ").arg(i) + QString(80, QLatin1Char('x')));
    const ServiceError tus503 = TusUploadError::uploadFailed(503, QStringLiteral("busy"));
    const QString description = UploadFailure::describe(tus503);
    using Kind = UploadFailure::ReportKind;

    UploadFailure::reportUploadFailure(Kind{RK::transient}, QStringLiteral("composite"), tus503, QStringLiteral("a.mp4"));
    // take() also empties the collector, so the events taken later belong to the three reports
    // that follow.
    EXPECT_TRUE(caught.take().empty()) << "a breadcrumb sends no event";
    // The order of these three reports fixes the indexes used below: 0 is connectivity, 1 is
    // blocked, 2 is failed.
    UploadFailure::reportUploadFailure(Kind{RK::connectivity}, QStringLiteral("composite"), tus503, QStringLiteral("a.mp4"));
    UploadFailure::reportUploadFailure(Kind{RK::blocked, UploadBlockedReason::signedOut}, QStringLiteral("link"),
                                       APIError::unauthorized(), QStringLiteral("b.mp4"));
    UploadFailure::reportUploadFailure(Kind{RK::failed}, QStringLiteral("feeds"), APIError::requestFailed(422, {}), QStringLiteral("c.mp4"));
    const std::vector<ReporterEvent> events = caught.take();
    // Fatal on purpose, because the references below index into the vector.
    ASSERT_EQ(events.size(), 3u);

    const ReporterEvent& abandoned = events[0];
    EXPECT_EQ(abandoned.level, ReporterLevel::warning);
    EXPECT_EQ(abandoned.message.value_or(QString()), QStringLiteral("Upload abandoned: connectivity [composite]"));
    EXPECT_EQ(abandoned.extras, (nlohmann::json{{"recording", "a.mp4"}, {"error", description.toStdString()}}));
    EXPECT_TRUE(abandoned.attachments.empty());
    // The transient report sent no event, but its breadcrumb has to ride along on the next one. It
    // is looked up by category, so its position among other breadcrumbs doesn't matter.
    const auto crumb = std::find_if(abandoned.breadcrumbs.begin(), abandoned.breadcrumbs.end(), [](const ReporterBreadcrumb& b) {
        return b.category == QLatin1String("upload");
    });
    // Has to stop the test here, since the iterator is dereferenced next.
    ASSERT_NE(crumb, abandoned.breadcrumbs.end());
    EXPECT_EQ(crumb->level, ReporterLevel::info);
    EXPECT_EQ(crumb->message, QStringLiteral("transient upload error [composite]: ") + description);

    // A blocked upload names the reason in its message and moves the phase to the extras, unlike
    // the other two events, which carry the phase in square brackets.
    const ReporterEvent& blocked = events[1];
    EXPECT_EQ(blocked.level, ReporterLevel::warning);
    EXPECT_EQ(blocked.message.value_or(QString()), QStringLiteral("Upload blocked: signed_out"));
    EXPECT_EQ(blocked.extras, (nlohmann::json{{"recording", "b.mp4"}, {"phase", "link"}, {"reason", "signed_out"},
                                              {"error", UploadFailure::describe(APIError::unauthorized()).toStdString()}}));
    EXPECT_TRUE(blocked.attachments.empty());

    const ReporterEvent& failed = events[2];
    EXPECT_EQ(failed.level, ReporterLevel::error);
    EXPECT_EQ(failed.message.value_or(QString()), QStringLiteral("Upload failed [feeds]"));
    EXPECT_EQ(failed.extras["recording"], "c.mp4");
    EXPECT_TRUE(failed.extras.contains("error"));
    // Fatal, because the attachment is indexed right after.
    ASSERT_EQ(failed.attachments.size(), 1u);
    EXPECT_EQ(failed.attachments[0].filename, QStringLiteral("tavimo-desktop-log-tail.txt"));
    EXPECT_EQ(failed.attachments[0].contentType, QStringLiteral("text/plain"));
    EXPECT_LE(failed.attachments[0].data.size(), 48000);
    // Together with the upper bound this shows that the tail nearly fills its allowance; an
    // attachment holding a handful of lines would pass the upper bound alone.
    EXPECT_GT(failed.attachments[0].data.size(), 40000);
    // Lines are numbered from 0, so 699 is the last one written. A cut that kept the start of the
    // log would lose it.
    EXPECT_TRUE(failed.attachments[0].data.contains("filler line 699 ")) << "the tail is the log's end";
}

// A reason is stored as its raw text and read back from exactly that text, letter case included.
TEST(UploadFailure, BlockedReasonsReadBackFromTheirRawTextOnly)
{
    const std::pair<UploadBlockedReason, const char*> table[] = {
        {UploadBlockedReason::destinationGone, "destination_gone"},
        {UploadBlockedReason::signedOut, "signed_out"},
        {UploadBlockedReason::localFileMissing, "local_file_missing"},
        {UploadBlockedReason::resumeExpired, "resume_expired"},
    };
    // Checks both directions from one table, so writing and reading can't drift apart.
    for (const auto& [reason, raw] : table) {
        EXPECT_EQ(rawValue(reason), QLatin1String(raw));
        EXPECT_EQ(uploadBlockedReasonFromRaw(QLatin1String(raw)), reason) << raw;
    }
    // Near misses: wrong case, empty text, and a space in place of the underscore. They have to
    // give no reason at all, not a nearest match.
    for (const char* other : {"Signed_Out", "DESTINATION_GONE", "", "signed out"})
        EXPECT_FALSE(uploadBlockedReasonFromRaw(QLatin1String(other))) << other;
}
