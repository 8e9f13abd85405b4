/*
 * Checks which endpoints the script generator accepts and how it fails without a usable one, then
 * runs it against a local chat stream server started as a child process. The fixture points the
 * generator at the server and waits until it is available; the topic in promptText then decides
 * whether the answer is normal, slow or a failure. Text, success and server errors arrive through
 * the event loop, so the tests wait for a condition before they read the result.
 */
#include "teleprompter/AIScriptGenerator.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

TEST(ScriptGenerator, OnlyLoopbackEndpoints)
{
    // All of 127.x.x.x counts as loopback, hence 127.8.9.10. Looking at the start of the text is
    // not enough: 127.0.0.1.example.com begins like a loopback address but is an ordinary host
    // name. The bracketed IPv6 case carries the public address 8.8.8.8.
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        { "http://127.0.0.1:8080", true },       { "http://127.8.9.10/v1", true },
        { "http://localhost:11434/v1", true },   { "http://[::1]:8080", true },
        { "https://localhost", true },           { "http://10.0.0.5:8080", false },
        { "http://example.com", false },         { "http://127.0.0.1.example.com", false },
        { "ftp://127.0.0.1", false },            { "http://user:pw@127.0.0.1", false },
        { "http://[::ffff:8.8.8.8]", false },    { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIScriptGenerator::isLoopbackEndpoint(QUrl(QString::fromUtf8(c.url))), c.accepted) << c.url;
}

TEST(ScriptGenerator, UnconfiguredIsUnavailable)
{
    AIScriptGenerator generator;
    generator.setEndpointOverride(QString(), QString());
    generator.refreshAvailability();
    EXPECT_FALSE(generator.isAvailable());
    // The error state is set before this returns: no event loop runs between the call and the
    // checks.
    generator.generate();
    EXPECT_EQ(generator.state(), AIScriptGenerator::State::error);
    EXPECT_EQ(generator.errorMessage(), QStringLiteral("AI generation is not available on this device."));
    EXPECT_TRUE(generator.generatedText().isEmpty());
    // A remote endpoint is refused before any connection.
    generator.setEndpointOverride(QStringLiteral("http://192.0.2.1:8080"), QString());
    generator.refreshAvailability();
    EXPECT_FALSE(generator.isAvailable());
}

} // namespace

#include "PeerProcess.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

using orvel::test::PeerProcess;
using orvel::test::waitUntil;
using namespace std::chrono_literals;

// Lets the event loop run for a while (later events may arrive meanwhile).
void settle(std::chrono::milliseconds ms)
{
    // A plain sleep would hold up network data and signals; the nested loop delivers them, so
    // words that come late can show up in the checks that follow.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class ScriptGeneratorStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a server that did not
        // start is reported here and not as a later timeout.
        ASSERT_TRUE(peer.isRunning()) << peer.errorText().toStdString();
        generator.setEndpointOverride(QStringLiteral("http://") + peer.hostAndPort() + QStringLiteral("/v1"), QString());
        generator.refreshAvailability();
        ASSERT_TRUE(waitUntil([&] { return generator.isAvailable(); }));
    }
    bool waitForState(AIScriptGenerator::State state)
    {
        return waitUntil([&] { return generator.state() == state; }, 10s);
    }

    // Declared before the generator and so destroyed after it: the server outlives its client.
    PeerProcess peer { QStringLiteral("/usr/bin/python3"),
                       { orvel::test::sourceDir() + QStringLiteral("/tests/servers/chat_stream_server.py") } };
    AIScriptGenerator generator;
};

TEST_F(ScriptGeneratorStream, TextGrowsThenSucceeds)
{
    std::vector<QString> snapshots;
    QObject::connect(&generator, &AIScriptGenerator::generatedTextChanged, [&] { snapshots.push_back(generator.generatedText()); });
    generator.promptText = QStringLiteral("our launch");
    generator.generate();
    EXPECT_EQ(generator.state(), AIScriptGenerator::State::generating);
    ASSERT_TRUE(waitForState(AIScriptGenerator::State::success));
    EXPECT_EQ(generator.generatedText(), QStringLiteral("Hello and welcome to Tavimo."));
    // With a single snapshot the loop below would compare nothing. Two or more also show that the
    // text came in pieces.
    ASSERT_GE(snapshots.size(), 2u);
    for (size_t i = 1; i < snapshots.size(); ++i)
        EXPECT_TRUE(snapshots[i].startsWith(snapshots[i - 1]));
}

TEST_F(ScriptGeneratorStream, StopAndReplaceCancel)
{
    generator.promptText = QStringLiteral("slow");
    generator.generate();
    ASSERT_TRUE(waitUntil([&] { return !generator.generatedText().isEmpty(); }));
    generator.stop();
    EXPECT_EQ(generator.state(), AIScriptGenerator::State::idle);
    const QString stopped = generator.generatedText();
    settle(600ms);
    EXPECT_EQ(generator.generatedText(), stopped);
    EXPECT_EQ(generator.state(), AIScriptGenerator::State::idle);

    // A second generation cancels the first: none of the slow words come in afterwards.
    generator.generate();
    ASSERT_TRUE(waitUntil([&] { return !generator.generatedText().isEmpty(); }));
    generator.promptText = QStringLiteral("our launch");
    generator.generate();
    ASSERT_TRUE(waitForState(AIScriptGenerator::State::success));
    // Success alone would not prove the cancel: leftover slow words could still arrive after it
    // and change the text.
    settle(500ms);
    EXPECT_EQ(generator.generatedText(), QStringLiteral("Hello and welcome to Tavimo."));
    EXPECT_EQ(generator.state(), AIScriptGenerator::State::success);
}

// A failure is told by its own description: the runner's message when its answer or its stream
// carries one, else the transfer's own error; what was written until then stays.
TEST_F(ScriptGeneratorStream, FailuresAreToldByTheirOwnDescription)
{
    const struct {
        const char* topic;
        const char* says;
    } cases[] = {
        {"refuse", "the request exceeds the available context size"},
        {"break", "the model ran out of memory"},
    };
    for (const auto& c : cases) {
        generator.promptText = QString::fromLatin1(c.topic);
        generator.generate();
        ASSERT_TRUE(waitForState(AIScriptGenerator::State::error)) << c.topic;
        EXPECT_EQ(generator.errorMessage(), QString::fromUtf8(c.says)) << c.topic;
        generator.stop();
    }
    // "break" is last in the table, so this is what its stream delivered before failing. Neither
    // the failure nor the stop() after it clears the text.
    EXPECT_EQ(generator.generatedText(), QStringLiteral("Hello and "));

    // A plain-text refusal: the transfer's description of the answer, as the network layer gives it.
    generator.promptText = QStringLiteral("fail");
    generator.generate();
    ASSERT_TRUE(waitForState(AIScriptGenerator::State::error));
    EXPECT_TRUE(generator.errorMessage().contains(QStringLiteral("Internal Server Error"))) << generator.errorMessage().toStdString();
    generator.stop();

    // The runner gone: the connection's own error.
    peer.stop();
    // Availability is not refreshed after the server stops, so the generator still tries to
    // connect and reports the connection's error, not its fixed "not available" message. This case
    // comes last because the server is not started again.
    generator.promptText = QStringLiteral("our launch");
    generator.generate();
    ASSERT_TRUE(waitForState(AIScriptGenerator::State::error));
    EXPECT_TRUE(generator.errorMessage().contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << generator.errorMessage().toStdString();
}

} // namespace
