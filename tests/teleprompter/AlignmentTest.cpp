#include "teleprompter/SpokenWordAlignment.h"
#include "teleprompter/TeleprompterValues.h"
#include "teleprompter/WordFlowModel.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::alignment;

namespace {

struct AlignCase {
    const char* script;
    int offset;
    const char* spoken;
    int characters;
    int words;
};

TEST(SpokenWordAlignment, Table)
{
    const AlignCase cases[] = {
        { "Hello world, this is a test.", 0, "Hello world this", 17, 18 },
        { "[smile] Good morning everyone. Today we launch.", 0, "", 0, 8 },
        { "[smile] Good morning everyone. Today we launch.", 0, "good morning today", 26, 37 },
        // Offset at the end: nothing left to read.
        { "one two", 7, "one two", 0, 0 },
        // A filler between two script words is passed over by both.
        { "open the door", 0, "open uh the", 8, 9 },
        // One left-out word is bridged by the word aligner; four are not (the letter aligner
        // creeps on by substitutions either way).
        { "alpha bravo charlie delta", 0, "alpha charlie", 11, 20 },
        { "alpha bravo charlie delta echo foxtrot", 0, "alpha foxtrot", 13, 6 },
        // A partly spoken word moves the character aligner into it and matches as a prefix.
        { "the teleprompter scrolls", 0, "the tele", 8, 17 },
        // Three ordinary words, not a cue; a lone dash is punctuation only.
        { "[take a breath] now", 0, "take a breath", 14, 16 },
        { "go \u2014 on", 0, "go", 2, 5 },
        // Never counts a space after the last word.
        { "last word", 0, "last word", 9, 9 },
        // From an offset: the remainder is aligned.
        { "one two three four", 8, "three", 5, 6 },
    };
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " / " + c.spoken);
        EXPECT_EQ(alignCharacters(QString::fromUtf8(c.spoken), QString::fromUtf8(c.script), c.offset), c.characters);
        EXPECT_EQ(alignWords(QString::fromUtf8(c.spoken), QString::fromUtf8(c.script), c.offset), c.words);
    }
}

TEST(SpokenWordAlignment, WordsMatchPairs)
{
    const struct {
        const char* a;
        const char* b;
        bool match;
    } pairs[] = {
        { "recieve", "receive", true }, { "running", "runner", true }, { "there", "their", true },
        { "cat", "cats", true },        { "a", "i", true },            { "one", "won", false },
        { "form", "from", false },      { "cat", "dog", false },       { "", "cat", false },
        { "teleprompter", "tele", true },
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + "/" + p.b);
        EXPECT_EQ(wordsMatch(QString::fromUtf8(p.a), QString::fromUtf8(p.b)), p.match);
        EXPECT_EQ(wordsMatch(QString::fromUtf8(p.b), QString::fromUtf8(p.a)), p.match);
    }
    EXPECT_EQ(editDistance(u"kitten", u"sitting"), 3);
}

TEST(SpokenWordAlignment, CharactersAreGraphemes)
{
    // "e" + combining acute is one character of the script.
    const QString script = QStringLiteral("cafe\u0301 ole\u0301 done");
    EXPECT_EQ(characterCount(script), 13);
    EXPECT_EQ(dropCharacters(script, 5).toString(), QStringLiteral("ole\u0301 done"));
    EXPECT_EQ(alignWords(QStringLiteral("caf\u00e9"), script, 0), 5);
    EXPECT_EQ(normalizeScript(QStringLiteral("  two\n\n  words  ")), QStringLiteral("two words"));
}

TEST(TeleprompterValues, SizesSpeedsAndFonts)
{
    EXPECT_EQ(TeleprompterSize::choiceFor(17.9), TeleprompterSizeChoice::small);
    EXPECT_EQ(TeleprompterSize::choiceFor(18), TeleprompterSizeChoice::medium);
    EXPECT_EQ(TeleprompterSize::choiceFor(22.99), TeleprompterSizeChoice::medium);
    EXPECT_EQ(TeleprompterSize::choiceFor(23), TeleprompterSizeChoice::large);
    EXPECT_EQ(TeleprompterSize::fontSize(TeleprompterSizeChoice::large), 26);

    using M = TeleprompterListeningMode;
    using C = TeleprompterSpeedChoice;
    EXPECT_EQ(speedChoiceFor(M::classic, 0), C::slowest);
    EXPECT_EQ(speedChoiceFor(M::classic, -4), C::slowest);
    EXPECT_EQ(speedChoiceFor(M::classic, 2), C::slower);
    EXPECT_EQ(speedChoiceFor(M::classic, 4), C::medium);
    EXPECT_EQ(speedChoiceFor(M::classic, 9), C::fast);
    EXPECT_EQ(speedChoiceFor(M::wordTracking, 9), C::autoScroll);
    EXPECT_EQ(speedChoiceFor(M::silencePaused, 1), C::whenTalking);
    EXPECT_EQ(scrollSpeedFactor(0), 2.5);
    EXPECT_EQ(scrollSpeedFactor(6), 2.5);
    EXPECT_EQ(scrollSpeedFactor(1), 1.25);
    EXPECT_EQ(scrollSpeedFactor(4), 3.75);

    const auto none = [](const QString&) { return false; };
    const auto all = [](const QString&) { return true; };
    EXPECT_EQ(teleprompterFont(TeleprompterFontFamily::dyslexia, 20, QFont::Normal, all).family(), "OpenDyslexic");
    EXPECT_EQ(teleprompterFont(TeleprompterFontFamily::dyslexia, 20, QFont::Normal, none).family(),
              teleprompterFont(TeleprompterFontFamily::sans, 20, QFont::Normal, none).family());
    EXPECT_EQ(teleprompterFont(TeleprompterFontFamily::sans, 20, QFont::Normal, all).family(), "Inter");
    EXPECT_EQ(teleprompterFont(TeleprompterFontFamily::mono, 20, QFont::Normal, all).family(), "monospace");
    EXPECT_FALSE(fromRawValue<TeleprompterFontFamily>(QStringLiteral("Serif")).has_value());
}

TEST(WordFlowModel, ItemsShadesAndRows)
{
    const auto items = WordFlowModel::makeWordItems({ "[pause]", "\u2014", "Hello,", "big", "world" });
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].isAnnotation);
    EXPECT_TRUE(items[1].isAnnotation);
    EXPECT_FALSE(items[2].isAnnotation);
    EXPECT_EQ(items[2].charOffset, 10);
    EXPECT_EQ(items[3].charOffset, 17);
    // The five letters of Hello read, not the comma: fully spoken.
    EXPECT_EQ(WordFlowModel::activeWordID(items, 15), 3);
    EXPECT_EQ(WordFlowModel::shade(items[2], 15, 3, true), WordShade::read);
    EXPECT_EQ(WordFlowModel::shade(items[0], 15, 3, true), WordShade::annotation);
    // One short of "big" (the space not yet counted): "big" is active, "world" ahead.
    EXPECT_EQ(WordFlowModel::activeWordID(items, 16), 3);
    EXPECT_EQ(WordFlowModel::shade(items[3], 16, 3, true), WordShade::active);
    EXPECT_EQ(WordFlowModel::shade(items[4], 16, 3, true), WordShade::ahead);
    EXPECT_EQ(WordFlowModel::shade(items[2], 100, -1, false), WordShade::ahead);
    EXPECT_EQ(WordFlowModel::activeWordID({}, 0), -1);

    const auto width = [](const QString& s) { return double(s.size() * 10); };
    const auto wide = WordFlowModel::makeWordItems({ "abcdefghijklmnop", "ab", "cd" });
    const auto rows = WordFlowModel::wrapIntoLines(wide, 60, width);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::vector<int>({ 0 }));
    EXPECT_EQ(rows[1], std::vector<int>({ 1, 2 }));  // 30 + 30 ends exactly at the width
    EXPECT_EQ(WordFlowModel::wrapIntoLines({}, 60, width).size(), 1u);
}

} // namespace
