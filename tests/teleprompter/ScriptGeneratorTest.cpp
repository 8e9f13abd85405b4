#include "teleprompter/AIScriptGenerator.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

TEST(ScriptGenerator, OnlyLoopbackEndpoints)
{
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
