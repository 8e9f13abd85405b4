#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvel {

// Where the platform keeps per-user application data ($XDG_DATA_HOME, ~/.local/share).
QString userApplicationSupportBase();

// The user's videos folder, where recordings live by default: the one the desktop's list of user
// folders names (XDG_VIDEOS_DIR in $XDG_CONFIG_HOME/user-dirs.dirs), else ~/Videos. A value that
// does not parse, or is not an absolute path, or is not valid UTF-8 falls back to ~/Videos, and
// the log says why.
QString userMoviesDirectory();

// The folder one line of user-dirs.dirs names for `key` ("VIDEOS"), as the format has it:
// XDG_<key>_DIR="$HOME/<path>" or XDG_<key>_DIR="/<path>", the path inside double quotes with
// backslash escapes. Nothing for a line about another key, or a comment or blank line. A
// malformed value gives an empty string with `problem` saying what is wrong.
struct UserDirsEntry {
    QString path;     // absolute, or empty when the value is not valid
    QString problem;  // why the value is not valid
};
std::optional<UserDirsEntry> parseUserDirsLine(const QByteArray& line, const QByteArray& key, const QString& home);

} // namespace orvel
