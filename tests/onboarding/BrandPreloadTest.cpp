/*
 * Checks how the onboarding's customize step decides whether to offer a preloaded brand, and what
 * Continue, Skip, a timeout or a closed window do to it. Two tests call the decision and colour
 * functions directly; the others run a BrandPreloadManager against local servers. Such a test sets
 * the service's answer first, starts the lookup through decideIfNeeded or the window, then may
 * confirm or skip. It reads the result from the phase, the onboarding step, the recorded events
 * and the servers' logs. Applying a brand goes on after confirm returns, so tests wait for its
 * event before they check anything.
 */
#include "auth/OAuthManager.h"
#include "onboarding/BrandPreloadManager.h"
#include "onboarding/OnboardingManager.h"
#include "onboarding/OnboardingWindow.h"

#include "FakeDesktop.h"
#include "HostingFixture.h"
#include "SettingsFixture.h"
#include "TusPeers.h"
#include "platform/UserDefaults.h"
#include "service/TavimoAPIClient.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QNetworkReply>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

namespace orvel {
namespace {

using nlohmann::json;
using Kind = BrandPreloadFetchResult::Kind;

// The first three rows carry a ready brand and still expect a skip: the auth outcome and existing
// brand kits each outweigh what the fetch brought. An unknown outcome is treated like a login.
TEST(BrandGate, DecideRows)
{
    const BrandPreload brand{"#5AE896", QUrl("https://cdn.example.com/logo.png"), "example.com"};
    struct Row {
        std::optional<AuthOutcome> outcome;
        bool kits;
        BrandPreloadFetchResult fetch;
        PreloadDecision decision;
    };
    // Each expected decision holds either a brand or a skip reason, not both.
    const std::vector<Row> rows = {
        {std::nullopt, false, {Kind::ready, brand}, {std::nullopt, SkipReason::notSignup}},
        {AuthOutcome::login, false, {Kind::ready, brand}, {std::nullopt, SkipReason::notSignup}},
        {AuthOutcome::signup, true, {Kind::ready, brand}, {std::nullopt, SkipReason::hasBrandKits}},
        {AuthOutcome::signup, false, {Kind::ready, brand}, {brand, std::nullopt}},
        {AuthOutcome::signup, false, {Kind::empty, {}}, {std::nullopt, SkipReason::noSignal}},
        {AuthOutcome::signup, false, {Kind::error, {}}, {std::nullopt, SkipReason::fetchFailed}},
        {AuthOutcome::signup, false, {Kind::timeout, {}}, {std::nullopt, SkipReason::fetchTimeout}},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(CustomizePreloadGate::decide(rows[i].outcome, rows[i].kits, rows[i].fetch), rows[i].decision) << "row " << i;
    // Reasons are read back from their exact spelling: another case or an empty string gives no
    // reason.
    EXPECT_EQ(skipReasonFromRawValue("fetchTimeout"), SkipReason::fetchTimeout);
    EXPECT_FALSE(skipReasonFromRawValue("FetchTimeout"));
    EXPECT_FALSE(skipReasonFromRawValue(""));
}

// A leading # is optional. What follows has to be six characters that read as one hexadecimal
// number, otherwise there is no colour.
TEST(BrandGate, SwatchColour)
{
    // 5A, E8 and 96 are 90, 232 and 150 in decimal.
    EXPECT_EQ(brandSwatchColor("#5AE896"), QColor(90, 232, 150));
    EXPECT_EQ(brandSwatchColor("5ae896"), QColor(90, 232, 150));
    // The six characters are one signed number: a sign takes the place of a digit.
    EXPECT_EQ(brandSwatchColor("+5AE89"), QColor(0x05, 0xAE, 0x89));
    EXPECT_EQ(brandSwatchColor("#+5AE89"), QColor(0x05, 0xAE, 0x89));
    // A negative number keeps its low 24 bits: 0x1000000 - 0x05AE89 = 0xFA5177, which splits into
    // FA, 51 and 77.
    EXPECT_EQ(brandSwatchColor("-5AE89"), QColor(0xFA, 0x51, 0x77));
    // Refused are five or seven digits, letters that are not hexadecimal, a leading space, an
    // empty string, a second #, two signs, a 0x prefix and a sign in the middle. Several of these
    // are six characters long, so length alone does not decide.
    for (const char* grey : {"#5AE89", "#5AE8961", "G", "#GGGGGG", " #5AE896", "", "##5AE89", "+-5AE8", "0x5AE8", "5AE+89"})
        EXPECT_FALSE(brandSwatchColor(grey)) << grey;
}

// Encodes a real image in memory, so the logo that is downloaded can be decoded and the test needs
// no file on disk.
QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The customize step against the hosting stand-in (brand and save), our tus server (the logo)
// and a telemetry stand-in that counts the two events.
class BrandFlow : public test::SettingsFixture {
public:
    // The hosts and the access token are in place before the manager is built, so its first
    // request already goes to the local servers.
    void SetUp() override
    {
        test::SettingsFixture::SetUp();
        // A fatal failure here keeps the test body from running, so a server that did not start is
        // not mistaken for a wrong decision.
        ASSERT_TRUE(api.isRunning() && tus.isRunning());
        api.becomeServiceHosts();
        UserDefaults::standard().setString("serviceUploadHost", tus.hostAndPort());
        // Supplies a token without a sign-in. The client is shared by the whole process, so
        // TearDown takes the provider away again.
        TavimoAPIClient::shared().authTokenProvider = []() -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("access");
        };
        permissions = std::make_unique<PermissionsManager>(desktop.readers());
        OnboardingManager::Launch launch;
        // An empty environment and a clock that stands at 0 keep the machine's variables and the
        // time of day out of the onboarding.
        launch.environment = QProcessEnvironment();
        launch.nowMs = [] { return qint64(0); };
        onboarding = std::make_unique<OnboardingManager>(*permissions, open(), launch);
        // Tests begin on the customize step, so a resolution shows as the move on to menuBar.
        onboarding->setCurrentStep(OnboardingStep::customize);

        BrandPreloadManager::Services s;
        // The callbacks read the fixture's fields when they are called, so a test can change
        // contact or outcome after the manager exists.
        s.contactId = [this] { return contact; };
        s.lastAuthOutcome = [this] { return outcome; };
        s.onboarding = [this] { return onboarding.get(); };
        s.trackShown = [this](qint64, QString domain) { shown.push_back(domain); };
        // Keeps just the label. The contact id and the optional third value are dropped.
        s.trackResolved = [this](qint64, QString label, std::optional<QString>) { resolved.push_back(label); };
        manager = std::make_unique<BrandPreloadManager>(s);
    }
    void TearDown() override { TavimoAPIClient::shared().authTokenProvider = {}; }

    void offer(const QString& logoPath, bool kits = false)
    {
        api.reply("GET", "/modern/brand_preload", 200,
                  json{{"has_brand_kits", kits},
                       {"brandfetch_brand",
                        {{"primary_color", "#5AE896"},
                         {"domain", "example.com"},
                         {"logo", QStringLiteral("http://%1%2").arg(api.hostAndPort(), logoPath).toStdString()}}}});
    }
    // Counts logged requests whose method and path both match; each comparison adds 0 or 1.
    int requests(const QString& method, const QString& path)
    {
        int n = 0;
        for (const json& r : api.log())
            n += r["method"] == method.toStdString() && r["path"] == path.toStdString();
        return n;
    }
    // Waits in steps of 10 ms, at most 2000 of them, so about 20 seconds. The event loop runs
    // during each sleep, which lets replies and coroutines go on. It returns quietly when time
    // runs out, so callers have to check the condition again.
    void waitUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000 && !done(); ++i)
            QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(10)));
    }

    // Members are destroyed in reverse order: the manager goes before the onboarding it asks for,
    // that before the permissions it refers to, and those before the desktop whose fields their
    // readers use.
    test::HostingFixture api;
    test::OwnTusServer tus;
    test::FakeDesktop desktop;
    std::unique_ptr<PermissionsManager> permissions;
    std::unique_ptr<OnboardingManager> onboarding;
    std::unique_ptr<BrandPreloadManager> manager;
    // Empty means that no contact is known. Tests change the number to get a fresh decision, since
    // a contact is decided once.
    std::optional<qint64> contact = 7;
    std::optional<AuthOutcome> outcome = AuthOutcome::signup;
    // One entry is added for each event, so the sizes also reveal an event sent twice.
    std::vector<QString> shown, resolved;
};

TEST_F(BrandFlow, LoginSkipsWithoutARequest)
{
    outcome = AuthOutcome::login;
    QCoro::waitFor(manager->decideIfNeeded());
    EXPECT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::settled);
    // A skip made without the user is labelled "auto_" followed by the name of its reason.
    EXPECT_EQ(resolved, std::vector<QString>{"auto_notSignup"});
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::menuBar);
    // No request at all shows that the auth outcome is looked at before the service is asked.
    EXPECT_EQ(requests("GET", "/modern/brand_preload"), 0);
}

TEST_F(BrandFlow, BrandKitsAndALateAnswerSkip)
{
    offer("/logo.png", true);
    QCoro::waitFor(manager->decideIfNeeded());
    EXPECT_EQ(resolved, std::vector<QString>{"auto_hasBrandKits"});

    // Another contact, an answer later than the (shortened) timeout.
    contact = 8;
    // The first skip moved the onboarding on to menuBar, so the step is put back before the next
    // decision.
    onboarding->setCurrentStep(OnboardingStep::customize);
    manager->fetchTimeoutMs = 100;
    api.script("GET", "/modern/brand_preload",
               json::array({{{"status", 200}, {"delay", 1.0}, {"body", {{"has_brand_kits", false}, {"brandfetch_brand", json::object()}}}}}));
    QCoro::waitFor(manager->decideIfNeeded());
    EXPECT_EQ(resolved, (std::vector<QString>{"auto_hasBrandKits", "auto_fetchTimeout"}));
    // The same contact is decided once.
    onboarding->setCurrentStep(OnboardingStep::customize);
    // The step is customize again and the service could be asked, but no third event may follow.
    QCoro::waitFor(manager->decideIfNeeded());
    EXPECT_EQ(resolved.size(), 2u);
}

TEST_F(BrandFlow, TheRequestThatLosesTheRaceIsAborted)
{
    // The limit of 50 ms runs out long before the answer, which is held back for 30 seconds.
    manager->fetchTimeoutMs = 50;
    api.script("GET", "/modern/brand_preload",
               json::array({{{"status", 200}, {"delay", 30.0}, {"body", {{"has_brand_kits", false}, {"brandfetch_brand", json::object()}}}}}));
    QCoro::waitFor(manager->decideIfNeeded());
    EXPECT_EQ(resolved, std::vector<QString>{"auto_fetchTimeout"});
    // The reply is gone long before the stand-in would answer.
    const auto inFlight = [] { return ApiSession::manager().findChildren<QNetworkReply*>().size(); };
    // Replies are children of the network manager until they are deleted, so counting them shows
    // what is still out. The wait gives up after about 20 seconds, before the 30 second answer is
    // due, so only an abort can bring the count to 0.
    waitUntil([&] { return inFlight() == 0; });
    EXPECT_EQ(inFlight(), 0);
}

TEST_F(BrandFlow, ContinueUploadsTheLogoAndSavesTheBrand)
{
    offer("/logo.png");
    // Both the save and the logo download need their answers in place before confirm, which starts
    // them.
    api.reply("PUT", "/modern/brand_preload", 200, json::object());
    api.script("GET", "/logo.png", json::array({{{"status", 200}, {"body_base64", pngBytes().toBase64().toStdString()},
                                                 {"headers", {{"Content-Type", "image/png"}}}}}));
    QCoro::waitFor(manager->decideIfNeeded());
    ASSERT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::ready);
    EXPECT_EQ(shown, std::vector<QString>{"example.com"});
    manager->confirm();
    // confirm returns while the work is still under way. Download, upload and save then run in the
    // event loop, and the event marks their end.
    EXPECT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::applying);
    waitUntil([&] { return !resolved.empty(); });
    // On a failure the message carries the manager's own reason, as the label alone does not tell
    // which step went wrong.
    ASSERT_EQ(resolved, std::vector<QString>{"continue"}) << manager->lastApplyFailure().toStdString();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::menuBar);

    const json uploads = tus.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // Takes the body of the last matching PUT. The log keeps it as text, so it is parsed a second
    // time.
    json put;
    for (const json& r : api.log())
        if (r["method"] == "PUT" && r["path"] == "/modern/brand_preload")
            put = json::parse(r["body"]["text"].get<std::string>());
    EXPECT_EQ(put["selected_player_color"], "#5AE896");
    // The id results from the upload and is not known beforehand, so only its type is checked.
    EXPECT_TRUE(put["selected_logo_hashed_id"].is_string());
    EXPECT_TRUE(manager->hasResolvedForCurrentContact());
    // Continue again after the resolution only advances; the events stay single.
    onboarding->setCurrentStep(OnboardingStep::customize);
    manager->confirm();
    // By now confirm has already moved on to menuBar. Skip must neither go a step further nor send
    // an event.
    manager->skip();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::menuBar);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(resolved.size(), 1u);
}

// An SVG is turned down before it is fetched. The other two are fetched once and fail on the
// status or on the content, whatever the name says.
TEST_F(BrandFlow, UnusableLogosFailWithoutUploading)
{
    struct Row {
        const char* logo;
        const char* outcome;
        // How often the logo itself is expected to be requested.
        int downloads;
    };
    const std::vector<Row> rows = {
        {"/logo.svg", "unsupported_logo", 0},
        {"/missing.png", "apply_failed", 1},   // 404
        {"/page.png", "apply_failed", 1},      // an HTML page under an image name
    };
    api.setDefault("GET", "/missing.png", 404, "not here");
    api.setDefault("GET", "/page.png", 200, "<html>login</html>", json{{"Content-Type", "text/html"}});
    // Each row gets its own contact, 21 to 23, because a contact that has been decided is not
    // looked up again.
    qint64 id = 20;
    for (const Row& row : rows) {
        contact = ++id;
        // Emptied so that the wait below ends on this row's event and not on the one before.
        resolved.clear();
        onboarding->setCurrentStep(OnboardingStep::customize);
        offer(row.logo);
        QCoro::waitFor(manager->decideIfNeeded());
        ASSERT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::ready) << row.logo;
        manager->confirm();
        waitUntil([&] { return !resolved.empty(); });
        EXPECT_EQ(resolved, std::vector<QString>{row.outcome}) << row.logo;
        EXPECT_EQ(requests("GET", row.logo), row.downloads) << row.logo;
        // A failed apply goes back to ready and does not settle, so the brand stays on offer.
        EXPECT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::ready);
    }
    // Counted over all rows: none of them may have reached the upload or the save.
    EXPECT_EQ(tus.uploads().size(), 0u);
    EXPECT_EQ(requests("PUT", "/modern/brand_preload"), 0);
    EXPECT_FALSE(manager->lastApplyFailure().isEmpty());

    // A local file is never read, whatever its name.
    contact = ++id;
    resolved.clear();
    onboarding->setCurrentStep(OnboardingStep::customize);
    // The name ends in .png, so the refusal has to come from the file scheme and not from the
    // extension.
    api.reply("GET", "/modern/brand_preload", 200,
              json{{"has_brand_kits", false},
                   {"brandfetch_brand", {{"primary_color", "#5AE896"}, {"domain", "example.com"}, {"logo", "file:///etc/passwd.png"}}}});
    QCoro::waitFor(manager->decideIfNeeded());
    manager->confirm();
    waitUntil([&] { return !resolved.empty(); });
    EXPECT_EQ(resolved, std::vector<QString>{"unsupported_logo"});
    EXPECT_EQ(tus.uploads().size(), 0u);
}

TEST_F(BrandFlow, NoContactDecidesButSendsNothing)
{
    contact.reset();
    offer("/logo.png");
    QCoro::waitFor(manager->decideIfNeeded());
    // The brand is offered even though there is no contact to report it for.
    EXPECT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::ready);
    EXPECT_TRUE(shown.empty());
    // With no contact there is nothing to hold the resolution against, so it stays unresolved
    // while Skip still moves the step on.
    EXPECT_FALSE(manager->hasResolvedForCurrentContact());
    manager->skip();
    EXPECT_TRUE(resolved.empty());
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::menuBar);
}

// The debug preview invents a brand locally, its logo the preview domain's favicon from a public
// service at 256 points, and asks the hosting service nothing.
TEST_F(BrandFlow, DebugPreviewOffersTheDomainsFavicon)
{
    qputenv("ORVEL_PREVIEW_BRAND_PRELOAD", "1");
    // Cleared so that a value from the surrounding shell cannot replace the logo address expected
    // here.
    qunsetenv("ORVEL_PREVIEW_BRAND_LOGO_URL");
    BrandPreloadManager::Services s;
    s.contactId = [this] { return contact; };
    s.lastAuthOutcome = [this] { return outcome; };
    s.onboarding = [this] { return onboarding.get(); };
    s.isDebugBuild = true;
    // A manager of its own, because the fixture's was built without the debug flag.
    BrandPreloadManager preview(s);
    QCoro::waitFor(preview.decideIfNeeded());
    // Taken back before the first ASSERT, which would leave the test early and let the variable
    // reach later tests.
    qunsetenv("ORVEL_PREVIEW_BRAND_PRELOAD");
    ASSERT_EQ(preview.phase().kind, BrandPreloadManager::PhaseKind::ready);
    ASSERT_TRUE(preview.phase().brand);
    const QUrl logo = preview.phase().brand->logoURL;
    EXPECT_EQ(logo.scheme(), "https");
    const QUrlQuery query(logo);
    EXPECT_EQ(query.queryItemValue("domain"), "example.com") << logo.toString().toStdString();
    EXPECT_EQ(query.queryItemValue("sz"), "256") << logo.toString().toStdString();
    EXPECT_EQ(preview.phase().brand->domain, "example.com");
    EXPECT_EQ(preview.phase().brand->primaryColorHex, "#5AE896");
    EXPECT_TRUE(api.log().empty());
}

// The page shown again while the lookup is out starts a second one; the first answer offers the
// brand, and the events and the step's resolution stay single.
TEST_F(BrandFlow, ASecondCallWhileDecidingRunsItsOwnRace)
{
    // A minute is far beyond both delays, so the answers end the lookups and not the limit.
    manager->fetchTimeoutMs = 60000;
    const json body = {{"has_brand_kits", false},
                       {"brandfetch_brand",
                        {{"primary_color", "#5AE896"},
                         {"domain", "example.com"},
                         {"logo", QStringLiteral("http://%1/logo.png").arg(api.hostAndPort()).toStdString()}}}};
    // The first lookup is answered after 0.3 seconds and the second after 0.6, so the second is
    // normally still out when the brand is first offered.
    api.script("GET", "/modern/brand_preload",
               json::array({{{"status", 200}, {"delay", 0.3}, {"body", body}}, {{"status", 200}, {"delay", 0.6}, {"body", body}}}));
    // A QCoro task starts running when it is called, so the request goes out before the task is
    // awaited. Keeping the task lets the test act in between.
    auto first = manager->decideIfNeeded();
    waitUntil([&] { return requests("GET", "/modern/brand_preload") == 1; });
    ASSERT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::deciding);
    auto second = manager->decideIfNeeded();
    waitUntil([&] { return requests("GET", "/modern/brand_preload") == 2; });
    EXPECT_EQ(requests("GET", "/modern/brand_preload"), 2);
    // Both are awaited before the events are counted; otherwise a duplicate from the second lookup
    // could come too late to be seen.
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    EXPECT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::ready);
    EXPECT_EQ(shown, std::vector<QString>{"example.com"});
    // An offered brand is not a resolution yet: that takes Continue or Skip.
    EXPECT_TRUE(resolved.empty());
    manager->skip();
    EXPECT_EQ(resolved, std::vector<QString>{"skip"});
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::menuBar);
    // Decided now: the same contact asks nothing more.
    onboarding->setCurrentStep(OnboardingStep::customize);
    QCoro::waitFor(manager->decideIfNeeded());
    EXPECT_EQ(requests("GET", "/modern/brand_preload"), 2);
}

// The customize page in its window keeps its one heading while the brand is looked up and once
// the answer has come; the subtitle follows the phase.
TEST_F(BrandFlow, TheHeadingStaysWhileTheSubtitleFollowsThePhase)
{
    manager->fetchTimeoutMs = 60000;
    const std::string logo = QStringLiteral("http://%1/logo.png").arg(api.hostAndPort()).toStdString();
    // The answer is held back for two seconds, which leaves time to read the page while the lookup
    // is out.
    api.script("GET", "/modern/brand_preload",
               json::array({{{"status", 200}, {"delay", 2.0},
                             {"body", {{"has_brand_kits", false},
                                       {"brandfetch_brand",
                                        {{"primary_color", "#5AE896"}, {"domain", "example.com"}, {"logo", logo}}}}}}}));
    OnboardingWindow::Parts parts;
    parts.onboarding = onboarding.get();
    parts.brand = manager.get();
    parts.settings = store.get();
    OnboardingWindow window(parts);
    window.show();
    // Collects the texts of the labels that the window would show. Labels of hidden pages stay in
    // the widget tree and are left out.
    auto texts = [&] {
        QStringList seen;
        for (QLabel* l : window.findChildren<QLabel*>())
            if (l->isVisibleTo(&window))
                seen << l->text();
        return seen;
    };
    waitUntil([&] { return texts().contains(QStringLiteral("Looking up your brand\u2026")); });
    ASSERT_TRUE(texts().contains(QStringLiteral("Looking up your brand\u2026"))) << texts().join('|').toStdString();
    EXPECT_TRUE(texts().contains(QStringLiteral("We preloaded your brand"))) << texts().join('|').toStdString();
    EXPECT_FALSE(texts().contains(QStringLiteral("Your brand")));
    // Redrawn while the lookup is out (the sign-in state changes behind it).
    OAuthManager::shared().setIsAuthenticating(true);
    // Events are processed after each change, so the page gets to react to both instead of finding
    // the old value again.
    QCoreApplication::processEvents();
    OAuthManager::shared().setIsAuthenticating(false);
    QCoreApplication::processEvents();
    waitUntil([&] { return manager->phase().kind == BrandPreloadManager::PhaseKind::ready; });
    // The phase is waited for first and the label after it, as the page may need another turn of
    // the event loop to follow.
    waitUntil([&] { return texts().contains(QStringLiteral("Pulled from example.com. Continue to apply, or skip to use the defaults.")); });
    EXPECT_TRUE(texts().contains(QStringLiteral("We preloaded your brand"))) << texts().join('|').toStdString();
    // The page was redrawn on the way and asked once: it asks when it comes up.
    EXPECT_EQ(requests("GET", "/modern/brand_preload"), 1);
}

// Skip pressed on the customize page while the brand is still being looked up: the lookup ends
// with the page, so a brand that arrives afterwards is neither offered nor reported shown.
TEST_F(BrandFlow, ABrandArrivingAfterSkipIsNotShown)
{
    manager->fetchTimeoutMs = 60000;
    const std::string logo = QStringLiteral("http://%1/logo.png").arg(api.hostAndPort()).toStdString();
    api.script("GET", "/modern/brand_preload",
               json::array({{{"status", 200}, {"delay", 1.0},
                             {"body", {{"has_brand_kits", false},
                                       {"brandfetch_brand",
                                        {{"primary_color", "#5AE896"}, {"domain", "example.com"}, {"logo", logo}}}}}}}));
    OnboardingWindow::Parts parts;
    parts.onboarding = onboarding.get();
    parts.brand = manager.get();
    parts.settings = store.get();
    OnboardingWindow window(parts);
    window.show();
    // The lookup is out: the stand-in has the request.
    waitUntil([&] { return requests("GET", "/modern/brand_preload") == 1; });
    ASSERT_EQ(requests("GET", "/modern/brand_preload"), 1);
    ASSERT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::deciding);
    manager->skip();
    ASSERT_EQ(onboarding->currentStep(), OnboardingStep::menuBar);
    // Past the answer's arrival.
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(1500)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown.empty()) << "a brand was reported shown after Skip";
    EXPECT_NE(manager->phase().kind, BrandPreloadManager::PhaseKind::ready) << "a brand is offered on a step the user left";
    // The one event is that of Skip itself; the late answer must not add another.
    EXPECT_EQ(resolved.size(), 1u);
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::menuBar);
}

// The window closed while the brand is looked up: the lookup ends with its page as a failed one
// and the step is resolved; back on the step later, nothing more is asked for that contact.
TEST_F(BrandFlow, ClosingTheWindowEndsTheLookupAsFailed)
{
    manager->fetchTimeoutMs = 60000;
    api.script("GET", "/modern/brand_preload",
               json::array({{{"status", 200}, {"delay", 30.0},
                             {"body", {{"has_brand_kits", false}, {"brandfetch_brand", json::object()}}}}}));
    OnboardingWindow::Parts parts;
    parts.onboarding = onboarding.get();
    parts.brand = manager.get();
    parts.settings = store.get();
    {
        // The window lives in this block only, so the checks after it run with the page gone.
        OnboardingWindow window(parts);
        window.show();
        waitUntil([&] { return requests("GET", "/modern/brand_preload") == 1; });
        ASSERT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::deciding);
        window.close();
        // The lookup ends a little after the close, so the test waits for the phase to leave
        // deciding.
        waitUntil([&] { return manager->phase().kind != BrandPreloadManager::PhaseKind::deciding; });
    }
    EXPECT_EQ(manager->phase().kind, BrandPreloadManager::PhaseKind::settled);
    // Neither the 30 second answer nor the 60 second limit can have come yet, so the failure stems
    // from the close.
    EXPECT_EQ(resolved, std::vector<QString>{"auto_fetchFailed"});
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::menuBar);
    const auto inFlight = [] { return ApiSession::manager().findChildren<QNetworkReply*>().size(); };
    waitUntil([&] { return inFlight() == 0; });
    EXPECT_EQ(inFlight(), 0) << "the lookup is still out";

    onboarding->setCurrentStep(OnboardingStep::customize);
    // A page asks when it comes up, so a new window on the same step would show a second request
    // if the contact were not already decided.
    OnboardingWindow again(parts);
    again.show();
    QCoreApplication::processEvents();
    QCoro::waitFor(manager->decideIfNeeded());
    EXPECT_EQ(requests("GET", "/modern/brand_preload"), 1);
    // On a resolved contact Continue moves the step on and sends no further event.
    manager->confirm();
    EXPECT_EQ(onboarding->currentStep(), OnboardingStep::menuBar);
    EXPECT_EQ(resolved.size(), 1u);
}

} // namespace
} // namespace orvel
