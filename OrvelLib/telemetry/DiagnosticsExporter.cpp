/*
 * Builds a zip of logs, recording event logs and a short description, and puts it where the user
 * asked. The work happens in a uniquely named private folder: planned files are copied in,
 * about.txt is written, the folder is zipped beside itself, and the result is copied next to the
 * destination and renamed over it. Failures travel back as optional errors carrying a readable
 * message, and the first one ends the export. A guard removes the work folder on the way out, so
 * the finished archive has to reach its destination before that scope ends.
 */
#include "telemetry/DiagnosticsExporter.h"

#include "core/BundleInfo.h"
#include "telemetry/ProductionLog.h"
#include "platform/StateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {

namespace {

using ExportError = DiagnosticsExporter::ExportError;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Builds the message from an error number the caller has already saved, since later calls may
// overwrite errno. The three values are substituted in one pass, so a path that contains text such
// as %3 is left as it is.
ExportError fileError(const QString& what, const QString& path, int code)
{
    return {QStringLiteral("%1 \u201C%2\u201D failed: %3").arg(what, QDir::toNativeSeparators(path), systemError(code))};
}

// Converts a path to the bytes the POSIX and zip calls expect. The result is a temporary, so its
// constData() is valid just until the end of the calling expression.
QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Closes a descriptor when it goes.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) { }
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Closes now and reports a late write error (some file systems only tell at close).
    int release()
    {
        // The descriptor is given up whatever close returns; setting it to -1 keeps the destructor
        // from closing the same number again, which by then could belong to another file.
        const int result = ::close(fd);
        fd = -1;
        return result;
    }
};

// Writes the whole buffer, since write may take less than it was given: if 65536 bytes are asked
// for and 4096 accepted, the loop goes on with the remaining 61440. An interrupted call is
// repeated; on other errors errno is left for the caller.
bool writeAll(int fd, const char* data, ssize_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, size_t(length));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

// Why a copy stopped: the system's error code and whether reading the source or writing the copy
// failed.
struct CopyFailure {
    int code = 0;
    bool writing = false;
};

// Copies the regular file at `source` into a new file (O_EXCL, so an existing file there makes it
// fail). The source is opened without following a link and without blocking, then checked, so a
// pipe or a link swapped in after listing cannot hang or widen the copy.
std::optional<CopyFailure> copyFile(const QString& source, const QString& destination, mode_t mode)
{
    FileDescriptor in(::open(encoded(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.fd < 0)
        return CopyFailure{errno, false};
    struct stat st{};
    // Checks the opened descriptor and not the path, so the file tested is the very one that gets
    // read. A folder, pipe or device is turned away with EINVAL, before a destination file is
    // created.
    if (::fstat(in.fd, &st) != 0)
        return CopyFailure{errno, false};
    if (!S_ISREG(st.st_mode))
        return CopyFailure{EINVAL, false};
    // The mode is what the caller asks for at most, as the process umask still takes bits away. In
    // the failure returns errno is copied into the result before the destructors close the
    // descriptors, so their close calls can't change the code.
    FileDescriptor out(::open(encoded(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.fd < 0)
        return CopyFailure{errno, true};
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return CopyFailure{errno, false};
        }
        if (got == 0)
            break;
        if (!writeAll(out.fd, buffer, got))
            return CopyFailure{errno, true};
    }
    // Pushes the data to the disk before success is reported, so a delayed write error surfaces
    // here. EINVAL and EROFS mean the target doesn't support syncing, which doesn't count as a
    // failed copy.
    if (::fsync(out.fd) != 0 && errno != EINVAL && errno != EROFS)
        return CopyFailure{errno, true};
    if (out.release() != 0)
        return CopyFailure{errno, true};
    return std::nullopt;
}

// Turns a copy failure into a message that names the side at fault: the destination when writing
// failed, the source when reading did.
std::optional<ExportError> copyRegularFile(const QString& source, const QString& destination, mode_t mode)
{
    if (const auto failed = copyFile(source, destination, mode))
        return failed->writing ? fileError(QStringLiteral("Writing"), destination, failed->code)
                               : fileError(QStringLiteral("Reading"), source, failed->code);
    return std::nullopt;
}

std::optional<ExportError> makeFolders(const QString& path)
{
    if (QDir().mkpath(path))
        return std::nullopt;
    // mkpath keeps errno to itself; ask once more for the reason.
    const int code = ::mkdir(encoded(path).constData(), 0700) == 0 ? 0 : errno;
    if (code == 0)
        return std::nullopt;
    return fileError(QStringLiteral("Creating the folder"), path, code);
}

// Files and folders below `root`, relative to it, without following links; only regular files
// and folders are taken.
void collect(const QString& root, const QString& relative, QStringList& files, QStringList& folders)
{
    const QString here = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    const QStringList names =
        QDir(here).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        struct stat st{};
        // lstat describes a link itself and not its target, so links match neither branch below
        // and are left out. An entry that has vanished since the listing is skipped. The path is
        // rebuilt from the root because the collected names are relative.
        if (::lstat(encoded(root + QLatin1Char('/') + path).constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // A folder is recorded before its contents, so parents precede children in the list,
            // and an empty folder still appears.
            folders << path;
            collect(root, path, files, folders);
        } else if (S_ISREG(st.st_mode)) {
            files << path;
        }
    }
}

QString zipErrorText(zip_error_t* error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

// One line of about.txt: a value with a line break in it would add lines.
QString oneLine(QString text)
{
    // Both characters are replaced separately, so a CR LF pair becomes two spaces.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Puts `archive` at `destination`: copied into a new hidden file beside it, then renamed over it,
// so a destination that already exists is only replaced by a whole archive.
std::optional<ExportError> placeArchive(const QString& archive, const QString& destination,
                                        const std::function<bool(const QString&, const QString&)>& replaceFile)
{
    const QFileInfo target(destination);
    // The temporary file sits in the destination's own folder because rename can't cross file
    // systems. For out.zip the name is .out.zip. followed by 16 hexadecimal digits and .part; the
    // random number keeps parallel exports apart.
    const QString temporary = target.absolutePath() + QStringLiteral("/.") + target.fileName()
                              + QStringLiteral(".%1.part").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    // Mode 0666 leaves the final permissions to the user's umask, as for an ordinary saved file,
    // unlike the 0600 copies in the work folder.
    if (const auto failed = copyFile(archive, temporary, 0666)) {
        ::unlink(encoded(temporary).constData());
        // Told by the destination's name: the hidden file beside it means nothing to the user.
        return failed->writing ? fileError(QStringLiteral("Saving"), destination, failed->code)
                               : fileError(QStringLiteral("Reading"), archive, failed->code);
    }
    // Cleared first because a supplied replaceFile may fail without setting errno; an older value
    // would then be reported as the reason. With errno still 0, EIO stands in.
    errno = 0;
    const bool replaced = replaceFile ? replaceFile(temporary, destination)
                                      : ::rename(encoded(temporary).constData(), encoded(destination).constData()) == 0;
    if (!replaced) {
        // Saved before the unlink below, which may set errno itself.
        const int code = errno ? errno : EIO;
        ::unlink(encoded(temporary).constData());
        return fileError(QStringLiteral("Saving"), destination, code);
    }
    return std::nullopt;
}

// Carries out the export step by step; exportArchive wraps it to catch exceptions. The name made
// here becomes both the bundle folder and the top folder inside the zip.
std::optional<ExportError> run(const QString& destination, const QString& recordingsDirectory, ProductionLog& log,
                               const QDateTime& now, const DiagnosticsExporter::Options& options)
{
    const QString name = DiagnosticsBundlePlan::archiveName(now, BundleInfo::shortVersion());
    const QString temporaryRoot = options.temporaryDirectory.isEmpty() ? QDir::tempPath() : options.temporaryDirectory;
    const QString work = temporaryRoot + QStringLiteral("/tavimo-diagnostics-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString bundle = work + QLatin1Char('/') + name;

    const std::vector<DiagnosticsBundlePlan::Entry> entries = DiagnosticsBundlePlan::entries(
        log.logFileURLs(), DiagnosticsExporter::eventLogCandidates(recordingsDirectory),
        DiagnosticsExporter::eventLogLimit);

    // Private to this user: the logs may say more than the user means to share with others here.
    if (::mkdir(encoded(work).constData(), 0700) != 0)
        return fileError(QStringLiteral("Creating the folder"), work, errno);
    // Removed on every way out, an exception's included.
    struct WorkFolder {
        QString path;
        ~WorkFolder() { DiagnosticsExporter::removeItemQuietly(path); }
    } guard{work};

    if (auto failed = makeFolders(bundle))
        return failed;
    // Lists the archive order: about.txt first, though it is written last, then the logs and
    // recordings as planned.
    QStringList order{QStringLiteral("about.txt")};
    for (const DiagnosticsBundlePlan::Entry& entry : entries) {
        const QString target = bundle + QLatin1Char('/') + entry.relativePath;
        // Subfolders come into being as entries need them: logs/a.log creates logs, and with no
        // recordings chosen there is no recordings folder.
        if (auto failed = makeFolders(QFileInfo(target).absolutePath()))
            return failed;
        if (auto failed = copyRegularFile(entry.source, target, 0600))
            return failed;
        order << entry.relativePath;
    }

    const QString about = bundle + QStringLiteral("/about.txt");
    QString aboutError;
    if (!StateFile::writeWhole(about, DiagnosticsExporter::aboutText(now, log).toUtf8(), &aboutError))
        return ExportError{QStringLiteral("Writing \u201C%1\u201D failed: %2").arg(QDir::toNativeSeparators(about), aboutError)};

    const DiagnosticsExporter::ZipResult zipped = DiagnosticsExporter::zipFolder(bundle, order);
    if (zipped.error)
        return zipped.error;
    // The zip lies inside the work folder, so it is copied out while the guard is still alive; the
    // guard runs after the return value is made.
    return placeArchive(zipped.archive, destination, options.replaceFile);
}

} // namespace

std::optional<DiagnosticsExporter::ExportError> DiagnosticsExporter::exportArchive(const QString& destination,
                                                                                   const QString& recordingsDirectory,
                                                                                   ProductionLog& log, const QDateTime& now,
                                                                                   const Options& options)
{
    // Exceptions become ordinary errors here, so callers have one kind of failure to handle. By
    // then unwinding has already removed the work folder.
    try {
        return run(destination, recordingsDirectory, log, now, options);
    } catch (const std::exception& e) {
        return ExportError{QStringLiteral("The diagnostics archive could not be created: %1").arg(QString::fromLocal8Bit(e.what()))};
    } catch (...) {
        return ExportError{QStringLiteral("The diagnostics archive could not be created.")};
    }
}

std::vector<DiagnosticsBundlePlan::Candidate> DiagnosticsExporter::eventLogCandidates(const QString& folder)
{
    std::vector<DiagnosticsBundlePlan::Candidate> out;
    // An empty path would make QDir list the current directory, so it yields no candidates.
    if (folder.isEmpty())
        return out;
    // Unsorted: the order the folder lists them in; hidden files are not listed.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*.events.json")}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Unsorted);
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".events.json")))
            continue;  // the name filter ignores case; the suffix does not
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st{};
        if (::lstat(encoded(path).constData(), &st) != 0)
            continue;
        // Folders and links whose names match the pattern are dropped here, which leaves regular
        // files.
        if (!S_ISREG(st.st_mode))
            continue;
        // Whole milliseconds, with finer parts cut off: 10 s and 250,999,999 ns give 10250.
        const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
        out.push_back({path, QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())});
    }
    return out;
}

QString DiagnosticsExporter::aboutText(const QDateTime& now, const ProductionLog& log)
{
    const QStringList lines{
        QStringLiteral("Tavimo Desktop diagnostics"),
        QStringLiteral("exported: ") + now.toUTC().toString(Qt::ISODate),
        QStringLiteral("version: ") + BundleInfo::shortVersion() + QStringLiteral(" (") + BundleInfo::buildNumber()
            + QLatin1Char(')'),
        QStringLiteral("bundle: ") + BundleInfo::bundleIdentifier(),
        QStringLiteral("Linux: ") + ProductionDiagnostics::operatingSystemText(),
        QStringLiteral("install id: ") + ProductionDiagnostics::installID(),
        QStringLiteral("log directory: ") + log.directory(),
    };
    QString text;
    // Every value passes through oneLine, so the text has exactly one line per list item, each
    // ended by a line feed.
    for (const QString& line : lines)
        text += oneLine(line) + QLatin1Char('\n');
    return text;
}

// Zips the folder into a sibling named after it with .zip added, with the folder itself as the top
// entry. Returns either the archive's path or an error; after a failed step the partial archive is
// removed.
DiagnosticsExporter::ZipResult DiagnosticsExporter::zipFolder(const QString& folder, const QStringList& order)
{
    const QFileInfo info(folder);
    const QString top = info.fileName();
    const QString archive = info.absolutePath() + QLatin1Char('/') + top + QStringLiteral(".zip");
    // An older archive has to go first, because ZIP_EXCL below refuses an existing file.
    removeItemQuietly(archive);

    QStringList files;
    QStringList folders;
    collect(folder, QString(), files, folders);
    // The named files first, in the given order; the rest by path.
    std::map<QString, int> rank;
    // If a name occurs twice in the order, emplace keeps its first position.
    for (int i = 0; i < order.size(); ++i)
        rank.emplace(order[i], i);
    std::stable_sort(files.begin(), files.end(), [&](const QString& a, const QString& b) {
        const auto ra = rank.find(a);
        const auto rb = rank.find(b);
        // Files missing from the order share the rank one past its end. With two names in the
        // order, they get ranks 0 and 1 and the others 2; the stable sort keeps those in the
        // sequence collect found them.
        const int ia = ra == rank.end() ? int(order.size()) : ra->second;
        const int ib = rb == rank.end() ? int(order.size()) : rb->second;
        return ia < ib;
    });

    int code = 0;
    zip_t* zip = zip_open(encoded(archive).constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        return {{}, ExportError{QStringLiteral("Creating \u201C%1\u201D failed: %2").arg(archive, text)}};
    }
    auto fail = [&]() -> ZipResult {
        // The error text belongs to the zip handle, so it is copied before zip_discard frees the
        // handle.
        const QString text = zipErrorText(zip_get_error(zip));
        zip_discard(zip);
        removeItemQuietly(archive);
        return {{}, ExportError{QStringLiteral("Zipping \u201C%1\u201D failed: %2").arg(folder, text)}};
    };

    // Unix modes go in the upper 16 bits of the external attributes: a file's 0100644 is 0x81A4
    // and becomes 0x81A40000. Unpacking tools that honour them restore these modes, not the
    // private ones of the work folder.
    constexpr zip_uint32_t folderMode = (S_IFDIR | 0755u) << 16;
    constexpr zip_uint32_t fileMode = (S_IFREG | 0644u) << 16;
    QSet<QString> added;
    auto addFolder = [&](const QString& relative) {
        const QString entry = relative.isEmpty() ? top + QLatin1Char('/') : top + QLatin1Char('/') + relative + QLatin1Char('/');
        // Files in the same folder ask for it repeatedly, and adding an existing name is an error
        // in libzip, so a known folder counts as done.
        if (added.contains(entry))
            return true;
        const zip_int64_t index = zip_dir_add(zip, entry.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            return false;
        added.insert(entry);
        return zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, folderMode) == 0;
    };
    if (!addFolder(QString()))
        return fail();
    for (const QString& relative : files) {
        // Each file's folders just before it, so the listing reads in the order it was planned.
        const QStringList parts = relative.split(QLatin1Char('/'));
        // Walks the parents from the outside in: a/b/c.log adds a, then a/b. A file directly in
        // the top folder has one part and skips the loop.
        for (int depth = 1; depth < parts.size(); ++depth)
            if (!addFolder(parts.mid(0, depth).join(QLatin1Char('/'))))
                return fail();
        // The source just remembers the path; the data is read during zip_close, so the files have
        // to stay in place until then.
        zip_source_t* source = zip_source_file(zip, encoded(folder + QLatin1Char('/') + relative).constData(), 0, -1);
        if (!source)
            return fail();
        const QString entry = top + QLatin1Char('/') + relative;
        const zip_int64_t index = zip_file_add(zip, entry.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // Ownership passes to the archive when the add succeeds, so the source is freed here
            // solely after a failed add.
            zip_source_free(source);
            return fail();
        }
        if (zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0
            || zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, fileMode) != 0)
            return fail();
    }
    for (const QString& relative : folders)  // empty folders too
        if (!addFolder(relative))
            return fail();
    // Compression and writing happen here, so read errors and a full disk can show up at this
    // point. A failed close leaves the handle open, which is why fail() can still read its error
    // and discard it.
    if (zip_close(zip) != 0)
        return fail();

    struct stat st{};
    if (::lstat(encoded(archive).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, ExportError{QStringLiteral("The diagnostics archive could not be created.")}};
    return {archive, std::nullopt};
}

// Deletes a file, a link or a whole folder tree and ignores failures, which suits cleanup that has
// no one to report to. A missing path is no error. Because lstat is used, a link to a folder is
// unlinked and its target left alone.
void DiagnosticsExporter::removeItemQuietly(const QString& path)
{
    if (path.isEmpty())
        return;
    struct stat st{};
    if (::lstat(encoded(path).constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(encoded(path).constData());
}

} // namespace orvel
