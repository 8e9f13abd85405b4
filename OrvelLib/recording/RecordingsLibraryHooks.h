#pragma once

#include <optional>

namespace orvel {

class RecordingsRemoteServices;
class SettingsManager;
class TavimoAPIClient;
class TavimoAuthManager;
class UploadManager;
struct RecordingUploadTask;
struct UploadTask;

// Connects the recordings window to the upload queue, the signed-in session and the hosting
// client, which the library itself cannot see.
class RecordingsLibraryHooks {
public:
    struct Sources {
        UploadManager* uploads = nullptr;
        TavimoAuthManager* session = nullptr;
        TavimoAPIClient* client = nullptr;
        SettingsManager* settings = nullptr;
    };

    // Installs the calls into services and relays the queue's and the session's changes.
    static void install(RecordingsRemoteServices& services, Sources sources);
    // The shared queue, session, client and settings into the shared services.
    static void installShared();

    static RecordingUploadTask libraryTask(const UploadTask& task);
};

} // namespace orvel
