#pragma once

#include <QString>

#include <vector>

namespace orvel {

// A JSON array of hashed ids of hosted media still to delete, kept in the application's data
// folder so that a deletion survives a failed request and a quit.
class RemoteDeletionJournal {
public:
    // "<data folder>/<bundle id>/pending-remote-deletions.json"; the folder is made on first use.
    static QString url();
    // Missing, unreadable or not an array of plain ids: empty.
    static std::vector<QString> load(const QString& journal);
    static void add(const QString& hashedId, const QString& journal);
    static void remove(const QString& hashedId, const QString& journal);

    // Shared with the other id lists of the data folder.
    static QString dataFolder();
    static std::vector<QString> loadIds(const QString& path);
    static void saveIds(const QString& path, const std::vector<QString>& ids);
};

} // namespace orvel
