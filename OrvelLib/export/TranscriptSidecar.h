#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

// One final run of the recogniser, as it came; held in memory only.
struct TranscriptRun {
    QString text;
    std::optional<double> startSeconds;
    std::optional<double> endSeconds;
    std::optional<double> confidence;
};

// One word of a transcript: text never empty or padded, times in milliseconds of the transcribed
// audio, endMs never before startMs.
struct TranscriptWord {
    std::string text;
    int64_t startMs = 0;
    int64_t endMs = 0;
    double confidence = 0;

    bool operator==(const TranscriptWord&) const = default;
};

// A recording's transcript, "<stem>.transcript.json" beside its composite: one JSON object whose
// words are [text, start ms, end ms, confidence] arrays.
struct TranscriptSidecar {
    int schemaVersion = 1;
    std::string provider;
    std::string osVersion;  // "<major>.<minor>.<patch>"
    std::string locale;     // parts joined by "_"
    std::string audioSource = "mic";
    std::vector<TranscriptWord> words;
    std::optional<std::string> deliveredFingerprint;

    bool operator==(const TranscriptSidecar&) const = default;

    // Words from the recogniser's runs, in order: runs without text or a time range, or ending
    // before they start, give none.
    static std::vector<TranscriptWord> mapRunsToWords(const std::vector<TranscriptRun>& runs);

    // "<stem>.transcript.json" for the composite "<stem>.<ext>".
    static QString fileURL(const QString& compositePath);

    // Writes the file beside the composite, whole or not at all; a failure (a confidence that is
    // not finite, a write error) leaves an existing file as it was and is logged.
    void save(const QString& compositePath) const;

    // The file's bytes: no indentation, keys in the order above, "delivered_fingerprint" only
    // when set. Nothing when a number cannot be written.
    std::optional<QByteArray> encoded() const;

    // A transcript file read back; nothing when it is missing or does not decode (a required key
    // missing or of another type, a word whose text is not a string or whose times are not integers).
    static std::optional<TranscriptSidecar> load(const QString& filePath);
    static std::optional<TranscriptSidecar> decode(const QByteArray& bytes);

    // The trim range in milliseconds from an event log's bytes: both "trim_start" and "trim_end"
    // numbers, end after start; anything else gives none (the whole recording).
    static std::optional<std::pair<int64_t, int64_t>> trimRange(const QByteArray& eventLogData);

    // The words that overlap (startMs, endMs), moved onto the trimmed recording's timeline (0 at
    // startMs) and cut to it; words left without length are dropped.
    static std::vector<TranscriptWord> trimmedWords(const std::vector<TranscriptWord>& words, int64_t startMs,
                                                    int64_t endMs);

    // The body of a transcript delivery for the hosted media: the transcript's facts and the given
    // words, never the delivered fingerprint.
    static nlohmann::ordered_json deliveryPayload(const std::string& hashedId, const TranscriptSidecar& sidecar,
                                                  const std::vector<TranscriptWord>& words);
};

} // namespace orvel
