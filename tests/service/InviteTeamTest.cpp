/*
 * Checks how free text is cut into valid and invalid address tokens, and how InviteTeamManager
 * sends such text as one POST to /modern/contacts. The second test first puts the fixture server
 * in place of the service hosts, so that requests land in its log. From there setEmails() decides
 * whether canSubmit() holds, submit() starts a request that finishes later, and waitUntil() waits
 * for isSubmitting() to fall. The outcome shows in the manager's state and in the events its
 * callback records.
 */
#include "service/InviteTeamManager.h"

#include "HostingFixture.h"
#include "TestSupport.h"
#include "service/TavimoAPIClient.h"
#include "telemetry/TelemetryService.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using nlohmann::json;

TEST(MailAddresses, Tokens)
{
    using K = ParsedToken::Kind;
    EXPECT_TRUE(MailAddressParser::parse(QString()).empty());
    // A run of separators yields no empty tokens.
    EXPECT_TRUE(MailAddressParser::parse(QStringLiteral(" ,;\n\r\t  ")).empty());

    struct Case {
        QString text;
        K kind;
    };
    const Case cases[] = {
        {QStringLiteral("a@b.co"), K::valid},
        {QStringLiteral("first.last+tag@mail.eu.example.com"), K::valid},
        {QString::fromUtf8("j\xc3\xbcrgen@m\xc3\xbcnchen.de"), K::valid},
        {QStringLiteral("a@b.c"), K::invalid},
        {QStringLiteral("a@bco"), K::invalid},
        {QStringLiteral("a@.b.co"), K::invalid},
        {QStringLiteral("@b.co"), K::invalid},
        {QStringLiteral("a@@b.co"), K::invalid},
        {QStringLiteral("a@b..co"), K::invalid},
        {QStringLiteral("a@b.c0"), K::invalid},
        {QString::fromUtf8("a@b.c\xc3\xb6"), K::invalid},
        {QString::fromUtf8("a\xe2\x80\x83" "b@c.de"), K::invalid},  // an em space inside is whitespace
    };
    for (const Case& c : cases) {
        const auto tokens = MailAddressParser::parse(c.text);
        ASSERT_EQ(tokens.size(), 1u) << c.text.toStdString();
        EXPECT_EQ(tokens[0].kind, c.kind) << c.text.toStdString();
    }
    EXPECT_EQ(MailAddressParser::parse(QStringLiteral("a@b.co, c@d.io;x")),
              (std::vector<ParsedToken>{{K::valid, QStringLiteral("a@b.co")}, {K::valid, QStringLiteral("c@d.io")}, {K::invalid, QStringLiteral("x")}}));
    // The form with a display name is not understood: the space splits it, and the angle brackets
    // make the address itself invalid.
    EXPECT_EQ(MailAddressParser::parse(QStringLiteral("Ann <ann@b.co>")),
              (std::vector<ParsedToken>{{K::invalid, QStringLiteral("Ann")}, {K::invalid, QStringLiteral("<ann@b.co>")}}));
    // A no-break space at the end is trimmed, whereas the em space above stays inside its token
    // and spoils it.
    EXPECT_EQ(MailAddressParser::parse(QString::fromUtf8("ann@b.co\xc2\xa0")), (std::vector<ParsedToken>{{K::valid, QStringLiteral("ann@b.co")}}));
}

TEST(InviteTeam, SubmitOnceReportAndReset)
{
    HostingFixture fixture;
    ASSERT_TRUE(fixture.isRunning());
    fixture.becomeServiceHosts();
    TavimoAPIClient client;
    client.authTokenProvider = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t"); };
    // Declared before the manager, whose callback holds a reference to it, so it is destroyed
    // after the manager.
    std::vector<TelemetryInviteEvent> events;
    InviteTeamManager invites(client, [&](TelemetryInviteEvent e) { events.push_back(e); });

    invites.setEmails(QStringLiteral("a@b.co A@B.CO a@b.co"));
    ASSERT_TRUE(invites.canSubmit());
    fixture.script("POST", "/modern/contacts",
                   json::array({{{"status", 201}, {"delay", 0.2}, {"body", {{"contacts", json::array({{{"id", 1}, {"email", "a@b.co"}, {"role", "viewer"}}})}}}}}));
    invites.submit();
    invites.submit();  // in flight: nothing more is sent
    EXPECT_TRUE(invites.isSubmitting());
    ASSERT_TRUE(waitUntil([&] { return !invites.isSubmitting(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(invites.succeeded());
    // Matches the single contact in the reply, not the three spellings that were sent.
    EXPECT_EQ(invites.processedCount(), 1);
    EXPECT_FALSE(invites.canSubmit());
    const json log = fixture.log();
    ASSERT_EQ(log.size(), 1u);
    // The addresses go out joined by a comma and a space, with repeats and case kept.
    EXPECT_EQ(json::parse(log[0]["body"]["text"].get<std::string>()), (json{{"contacts", "a@b.co, A@B.CO, a@b.co"}}));
    EXPECT_EQ(events, (std::vector<TelemetryInviteEvent>{TelemetryInviteEvent::submitted, TelemetryInviteEvent::succeeded}));

    // After a success canSubmit() stays false although the text is still there; the reset opens
    // the next round.
    invites.reset();
    EXPECT_FALSE(invites.succeeded());
    invites.setEmails(QStringLiteral("a@b.co"));
    fixture.reply("POST", "/modern/contacts", 500, "boom");
    invites.submit();
    ASSERT_TRUE(waitUntil([&] { return !invites.isSubmitting(); }, std::chrono::seconds(20)));
    // The user sees the fixed text, not the server's "boom".
    EXPECT_EQ(invites.submissionError(), QString::fromLatin1(InviteTeamManager::failureText));
    EXPECT_EQ(events.back(), TelemetryInviteEvent::failed);
    invites.setEmails(QStringLiteral("a@b.co x"));
    // One invalid token blocks the submission even though a valid address stands beside it.
    EXPECT_FALSE(invites.canSubmit());
    EXPECT_TRUE(invites.submissionError());  // editing keeps the failure text
}
