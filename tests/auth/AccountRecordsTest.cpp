// Account and contact replies and the contact's display name.

#include "auth/AccountRecords.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Feeds JSON text to the account and contact decoders and checks what is accepted, refused and
// written back. An account must have an id and a name, while a contact may be empty; in both a
// field of the wrong type spoils the whole reply. The remaining tests cover the choice of a
// contact's display name and the details that go with a warning about a failed fetch.
TEST(AccountRecords, AccountNeedsIdAndNameOfTheirTypes)
{
    const auto minimal = AccountInfo::decode(R"({"id":7,"name":"Acme","extra":true})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->id, 7);
    EXPECT_EQ(minimal->name, "Acme");
    EXPECT_FALSE(minimal->url);
    EXPECT_FALSE(minimal->playerColor);
    const auto full = AccountInfo::decode(R"({"id":7,"name":"Acme","url":"https://a","player_color":"#123456"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->playerColor, "#123456");
    EXPECT_EQ(AccountInfo::decode(full->encode())->url, "https://a");

    // In order: a missing name, an id given as text, an optional field of the wrong type, an array
    // instead of an object, and text that is not JSON.
    for (const char* bad : {R"({"id":7})", R"({"id":"7","name":"A"})", R"({"id":7,"name":"A","url":1})", "[]", "x"})
        EXPECT_FALSE(AccountInfo::decode(bad)) << bad;
}

TEST(AccountRecords, ContactFieldsAreOptional)
{
    const auto empty = ContactInfo::decode("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->id || empty->email || empty->name);
    // An explicit null counts as an absent field, whereas an id given as text is refused below.
    EXPECT_FALSE(ContactInfo::decode(R"({"id":null})")->id);
    EXPECT_EQ(ContactInfo::decode(R"({"id":12,"email":"a@b"})")->id, 12);
    EXPECT_FALSE(ContactInfo::decode(R"({"id":"12"})"));
    // Absent fields are left out of the encoded text, not written as null.
    EXPECT_EQ(ContactInfo::decode(R"({"id":1,"email":"a@b"})")->encode(), R"({"id":1,"email":"a@b"})");
}

TEST(AccountRecords, DisplayNamePrefersANameWithContent)
{
    struct Case {
        std::optional<QString> name, first, last, expected;
    };
    // A name of blanks falls through to first and last, which are trimmed and joined: " Ann " and
    // "Lee" give "Ann Lee". If nothing is left, there is no display name.
    const Case cases[] = {
        {"  Ann  ", "x", "y", "  Ann  "},       // given untrimmed
        {"   ", " Ann ", "Lee", "Ann Lee"},
        {std::nullopt, std::nullopt, "Lee", "Lee"},
        {"\n", std::nullopt, std::nullopt, "\n"},  // a line break is not blank here
        {"\t", "\t", " ", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        ContactInfo contact;
        contact.name = c.name;
        contact.first = c.first;
        contact.last = c.last;
        EXPECT_EQ(contact.displayName(), c.expected) << c.name.value_or("-").toStdString();
    }
}

TEST(AccountRecords, FetchFailureReportCarriesOnlyWhatIsKnown)
{
    std::vector<nlohmann::json> extras;
    AuthServices services;
    services.reportWarning = [&](const QString& message, const nlohmann::json& e) {
        EXPECT_EQ(message, "Failed to fetch account data");
        extras.push_back(e);
    };
    // With neither status nor detail known, the report holds the endpoint alone and no empty
    // placeholders.
    reportAccountFetchFailure(services, "/modern/account", std::nullopt, std::nullopt);
    reportAccountFetchFailure(services, "/modern/account", 404, QStringLiteral("nope"));
    ASSERT_EQ(extras.size(), 2u);
    EXPECT_EQ(extras[0], (nlohmann::json{{"endpoint", "/modern/account"}}));
    EXPECT_EQ(extras[1], (nlohmann::json{{"endpoint", "/modern/account"}, {"status", 404}, {"detail", "nope"}}));
}

} // namespace
