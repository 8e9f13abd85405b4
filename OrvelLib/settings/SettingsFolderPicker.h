#pragma once

#include "service/TavimoProject.h"
#include "settings/SettingsEnvironment.h"

#include <QFrame>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace orvel {

class LinkButton;
class SettingsText;

// The upload folder row: the chosen hosting-service folder, and a popover that lists the folders
// the user may upload to, searches them as the user types (0.3 s after the last key), and offers
// to create one. The choice goes to the settings store. Main thread.
class SettingsFolderPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxVisibleRows = 5;
    static constexpr int rowHeight = 32;
    static constexpr int searchDelayMs = 300;

    SettingsFolderPicker(const SettingsEnvironment& env, std::function<void()> onCreateFolder, QWidget* parent = nullptr);
    ~SettingsFolderPicker() override;

    void expand();
    void loadInitialFolders();
    void searchTextChanged(const QString& text);
    void clearSearch();
    void selectFolder(const TavimoProject& folder);
    void createNewFolder();

    // State, for tests and screenshots.
    QWidget* popover() const { return m_popover; }
    QLineEdit* searchField() const { return m_search; }
    const std::vector<TavimoProject>& results() const { return m_results; }
    bool isSearching() const { return m_isSearching; }
    bool canCreateFolders() const { return m_canCreateFolders; }
    bool loadFailed() const { return m_loadFailed; }
    QString buttonText() const;
    // What the popover's list shows: its rows' texts.
    QStringList listedTexts() const;

private:
    void sync();
    void rebuildList();
    void runSearch(QString text, uint64_t generation);

    const SettingsEnvironment& m_env;
    std::function<void()> m_onCreateFolder;
    LinkButton* m_button;
    QWidget* m_warning;
    QFrame* m_popover;
    QLineEdit* m_search;
    QWidget* m_clear;
    QWidget* m_listArea;
    QVBoxLayout* m_list;
    QWidget* m_createBlock;
    QTimer m_debounce;
    QString m_pendingSearch;
    std::vector<TavimoProject> m_results;
    bool m_isSearching = false;
    bool m_canCreateFolders = true;
    bool m_loadFailed = false;
    uint64_t m_generation = 0;  // a newer load or search makes older answers stale
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The "New folder" dialog of the settings window: a name, "Cancel" and "Create"; a failed
// creation shows its reason and keeps the name.
class NewFolderDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* permissionText =
        "You don't have permission to create folders. Contact your Tavimo account admin.";
    NewFolderDialog(const SettingsEnvironment& env, QWidget* parent);
    void present();
    void cancel();
    void submit();
    QLineEdit* nameField() const { return m_name; }
    QString message() const;
    QWidget* createButton() const { return m_create; }

private:
    void sync();
    const SettingsEnvironment& m_env;
    SettingsText* m_message;
    QLineEdit* m_name;
    QWidget* m_create;
    std::optional<QString> m_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvel
