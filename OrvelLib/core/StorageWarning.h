/*
 * Describes one storage problem as a plain value and words it for the user. Each factory sets the
 * kind and the fields belonging to it and leaves the rest zero or empty; message() then reads only
 * the fields of that kind.
 */
#pragma once

#include <QString>

namespace orvel {

// What the storage manager has to say about room for recordings. criticalDiskSpace and
// folderNotWritable block a start. GB figures are decimal gigabytes.
struct StorageWarning {
    enum class Kind { approachingLimit, lowDiskSpace, criticalDiskSpace, folderNotWritable };

    Kind kind = Kind::lowDiskSpace;
    double usedGB = 0;       // approachingLimit
    double thresholdGB = 0;  // approachingLimit
    double availableGB = 0;  // lowDiskSpace, criticalDiskSpace
    QString folder;          // folderNotWritable
    QString reason;          // folderNotWritable: the system's words

    static StorageWarning approachingLimit(double usedGB, double thresholdGB)
    {
        // The values are matched to the fields by position, so reordering the three doubles in the
        // struct would still compile and swap the figures.
        return {Kind::approachingLimit, usedGB, thresholdGB, 0, {}, {}};
    }
    static StorageWarning lowDiskSpace(double availableGB) { return {Kind::lowDiskSpace, 0, 0, availableGB, {}, {}}; }
    static StorageWarning criticalDiskSpace(double availableGB)
    {
        return {Kind::criticalDiskSpace, 0, 0, availableGB, {}, {}};
    }

    static StorageWarning folderNotWritable(const QString& folder, const QString& reason)
    {
        return {Kind::folderNotWritable, 0, 0, 0, folder, reason};
    }

    QString message() const
    {
        switch (kind) {
        case Kind::approachingLimit:
            // Usage is rounded to one decimal and the limit to none: 48.26 and 50 read as "48.3 GB
            // of your 50 GB".
            return QString::asprintf("Your recordings are using %.1f GB of your %.0f GB storage limit.",
                                     usedGB, thresholdGB);
        case Kind::lowDiskSpace:
            return QString::asprintf(
                "You're running low on disk space (%.1f GB left). Recording might stop if you run out.",
                availableGB);
        case Kind::criticalDiskSpace:
            return QString::asprintf("There's not enough disk space to start recording (%.1f GB left). "
                                     "Try deleting some files or changing your storage limit in Settings.",
                                     availableGB);
        case Kind::folderNotWritable:
            // Both texts go into a single arg call, so a "%2" inside the folder name is not taken
            // for a placeholder.
            return QStringLiteral("The recordings folder %1 is not writable (%2). "
                                  "Choose another folder in Settings or fix its permissions.")
                .arg(folder, reason);
        }
        // Reached only if kind holds a value outside the enum.
        return {};
    }

    // Compares the exact figures, not the wording: 4.98 and 5.02 GB left both read "5.0 GB" but
    // are unequal.
    friend bool operator==(const StorageWarning&, const StorageWarning&) = default;
};

} // namespace orvel
