/*
 * Checks a key-value store kept in a JSON file: typed reads and writes, recovery from damaged
 * content, and when the file is written. Most tests change values through one instance and open a
 * second on the same path, because the first could answer from memory while the second shows what
 * reached the disk. Whether a write happened is tested by the file's existence, after deleting it
 * or before it was ever made. Content that cannot be loaded whole is expected beside the original
 * under a .corrupt suffix.
 */
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvel;
using nlohmann::json;

namespace {

// The folder is deleted with this object, so tests declare it before the UserDefaults that writes
// into it, which is then destroyed first.
struct DefaultsFile {
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/defaults.json"); }
};

} // namespace

TEST(UserDefaults, ValuesSurviveReloadWithTheirKinds)
{
    DefaultsFile f;
    {
        UserDefaults d(f.path());
        d.setBool("flag", true);
        d.setNumber("ratio", 0.25);
        d.setInteger("code", 25);
        d.setString("name", QStringLiteral("Ünïcode"));
        d.setStringArray("list", {QStringLiteral("a"), QStringLiteral("b")});
        // The explicit length matters: the blob starts with a zero byte, and without the 3 it
        // would be taken as an empty C string.
        d.setData("blob", QByteArray("\x00\x01\xff", 3));
    }
    UserDefaults d(f.path());
    EXPECT_EQ(d.boolValue("flag"), true);
    EXPECT_EQ(d.numberValue("ratio"), 0.25);
    EXPECT_EQ(d.integerValue("code"), 25);
    EXPECT_EQ(d.numberValue("code"), 25.0);  // an integer is also a number
    EXPECT_EQ(d.stringValue("name"), QStringLiteral("Ünïcode"));
    EXPECT_EQ(d.stringArrayValue("list"), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(d.dataValue("blob"), QByteArray("\x00\x01\xff", 3));
}

TEST(UserDefaults, KeyOfAnotherKindReadsAsAbsent)
{
    DefaultsFile f;
    UserDefaults d(f.path());
    d.set("text", "yes");
    d.set("real", 2.5);
    // One element that is not text makes the whole list read as absent; the result is not a
    // shortened list holding just "a".
    d.set("mixed", json::array({"a", 1}));
    EXPECT_FALSE(d.boolValue("text"));
    EXPECT_FALSE(d.integerValue("real"));
    EXPECT_FALSE(d.stringValue("real"));
    EXPECT_FALSE(d.stringArrayValue("mixed"));
    EXPECT_FALSE(d.dataValue("text"));
    EXPECT_TRUE(d.contains("text"));
    d.remove("text");
    EXPECT_FALSE(d.contains("text"));
}

TEST(UserDefaults, NonFiniteNumberIsNotWritten)
{
    DefaultsFile f;
    UserDefaults d(f.path());
    d.setNumber("x", std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(d.contains("x"));
    UserDefaults reread(f.path());
    EXPECT_FALSE(reread.contains("x"));
}

TEST(UserDefaults, DamagedFilesKeepTheirGoodEntriesAndAreSetAside)
{
    struct Case {
        const char* name;
        QByteArray content;
        std::vector<std::string> survivors;
    };
    // Survivors are the members completed before the damage. In the first case c breaks off inside
    // its list and is dropped, while a and b stay.
    const Case cases[] = {
        {"truncated tail", R"({"a": true, "b": "text", "c": [1, 2)", {"a", "b"}},
        {"garbage", "\x01\x02 not json at all", {}},
        {"not an object", "[1, 2, 3]", {}},
        {"garbage after members", R"({"a": 1, "b": {"x": 1}, @@@)", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultsFile f;
        ASSERT_TRUE(test::writeFile(f.path(), c.content));
        UserDefaults d(f.path());
        EXPECT_EQ(d.keys(), c.survivors);
        EXPECT_EQ(test::readFile(f.path() + QStringLiteral(".corrupt")), c.content);
        d.setBool("after", true);  // writing repairs the file
        UserDefaults reread(f.path());
        EXPECT_EQ(reread.boolValue("after"), true);
    }
}

TEST(UserDefaults, NestingIsCountedOutsideTextOnly)
{
    // Brackets and escaped quotes inside a text value are text: the file loads whole.
    DefaultsFile f;
    // Real nesting here is three levels: the object, the list and the list inside it. The escaped
    // quote must not end the text early, or the brackets after it would count as well.
    const QByteArray content = R"({"teleprompterText": "[[[[[[[[[[{{{{{{{{{{ \" [[[[[[[[[[", "list": [["a"]]})";
    ASSERT_TRUE(test::writeFile(f.path(), content));
    UserDefaults d(f.path());
    EXPECT_EQ(d.stringValue("teleprompterText"), QStringLiteral("[[[[[[[[[[{{{{{{{{{{ \" [[[[[[[[[["));
    EXPECT_FALSE(QFileInfo::exists(f.path() + QStringLiteral(".corrupt")));
    // Nine levels are refused as a whole, the file kept aside as it was.
    const QByteArray deep = R"({"a": [[[[[[[[1]]]]]]]], "b": true})";
    ASSERT_TRUE(test::writeFile(f.path(), deep));
    UserDefaults refused(f.path());
    // Even b, well formed by itself, is not salvaged, unlike the members ahead of the damage in
    // the previous test.
    EXPECT_TRUE(refused.keys().empty());
    EXPECT_EQ(test::readFile(f.path() + QStringLiteral(".corrupt")), deep);
}

TEST(UserDefaults, AnUnchangedValueIsNotWrittenAgainButAChangedKindIs)
{
    DefaultsFile f;
    UserDefaults d(f.path());
    d.setInteger("code", 1);
    // Removed behind its back: a write would bring the file back.
    ASSERT_TRUE(QFile::remove(f.path()));
    d.setInteger("code", 1);
    EXPECT_FALSE(QFileInfo::exists(f.path())) << "the same value costs no write";
    // As JSON numbers 1 and 1.0 compare equal, so a check by value alone would skip this write and
    // leave no file to reread.
    d.setNumber("code", 1.0);
    UserDefaults reread(f.path());
    EXPECT_EQ(reread.integerValue("code"), std::nullopt) << "a float now";
    EXPECT_EQ(reread.numberValue("code"), 1.0);
}

TEST(UserDefaults, UnwritableFolderKeepsValuesInMemory)
{
    QTemporaryDir dir;
    const QString blocker = dir.path() + QStringLiteral("/file");
    ASSERT_TRUE(test::writeFile(blocker, "x"));
    UserDefaults d(blocker + QStringLiteral("/sub/defaults.json"));  // parent is a regular file
    d.setBool("flag", true);
    EXPECT_FALSE(d.lastWriteSucceeded());
    EXPECT_EQ(d.boolValue("flag"), true);
}

TEST(UserDefaults, ABatchWritesItsChangesOnceWhenTheOutermostEnds)
{
    DefaultsFile f;
    UserDefaults d(f.path());
    {
        UserDefaults::Batch outer(d);
        d.setBool("flag", true);
        {
            UserDefaults::Batch inner(d);
            d.setString("name", QStringLiteral("kept"));
            // Undoes a change made in the outer batch, so the single write must carry the final
            // state, without flag.
            d.remove("flag");
            d.setInteger("code", 7);
        }
        EXPECT_FALSE(QFileInfo::exists(f.path())) << "held until the outermost batch ends";
        EXPECT_EQ(d.integerValue("code"), 7) << "reads see the held changes";
    }
    // The first instance is still alive, so what is read here was written when the outer batch
    // ended, not on destruction.
    UserDefaults reread(f.path());
    EXPECT_EQ(reread.stringValue("name"), QStringLiteral("kept"));
    EXPECT_EQ(reread.integerValue("code"), 7);
    EXPECT_FALSE(reread.contains("flag"));

    // After the batch every change is written at once again; a batch with no change writes nothing.
    d.setInteger("code", 8);
    EXPECT_EQ(UserDefaults(f.path()).integerValue("code"), 8);
    ASSERT_TRUE(QFile::remove(f.path()));
    { UserDefaults::Batch idle(d); }
    EXPECT_FALSE(QFileInfo::exists(f.path()));
}
