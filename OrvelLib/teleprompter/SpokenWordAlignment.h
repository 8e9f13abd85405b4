#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace orvel::alignment {

// Offsets into the script count characters (grapheme clusters) of its words joined by single
// spaces.
int characterCount(QStringView text);
// The text without its first count characters (empty when count reaches the end).
QStringView dropCharacters(QStringView text, int count);
// The script split at white space and line breaks, empty pieces dropped.
QStringList scriptWords(const QString& script);
// Those words joined by single spaces.
QString normalizeScript(const QString& script);

// The transcription lowercased, keeping letters, numbers and white space.
QString normalizeSpokenText(const QString& transcription);
// The letters and numbers of a word, in order.
QString keptLettersAndNumbers(QStringView word);
// One bracketed word such as "[smile]".
bool isCueWord(QStringView word);

// How far the speech reached in the remainder of the script from matchStartOffset, following it
// letter by letter: positions (Unicode scalars of the lowercased remainder) up to the last script
// letter matched or substituted.
int alignCharacters(const QString& transcription, const QString& sourceText, int matchStartOffset);
// The same word by word: characters of the remainder up to the first script word not yet read
// (cue and punctuation-only words after it included).
int alignWords(const QString& transcription, const QString& sourceText, int matchStartOffset);

// Whether a spoken word and a script word (both reduced to letters and numbers) count as the same.
bool wordsMatch(QStringView a, QStringView b);
// Levenshtein distance by characters.
int editDistance(QStringView a, QStringView b);

} // namespace orvel::alignment
