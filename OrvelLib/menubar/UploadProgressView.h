#pragma once

#include "menubar/UploadProgressModel.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QVBoxLayout;

namespace orvel {

class CopyLinkButton;
class OrvelLabel;
class SymbolView;

// The upload queue's progress under the panel's content: a card for the upload that runs now
// (status, percentage, Cancel while preparing; then the copy-link button once it can be shared)
// and a line counting the uploads still waiting. Redraws whenever the model changes.
class UploadProgressView : public QWidget {
    Q_OBJECT
public:
    explicit UploadProgressView(UploadProgressModel* model, QWidget* parent = nullptr);

    // The texts of a task's card, as shown.
    static QString titleText(const UploadProgressModel::Task& task);
    static QString percentText(double progress);
    static QString symbolName(const UploadProgressModel::Task& task);
    static QString waitingText(int count);

    // For tests and screenshots: the parts on screen now.
    QWidget* card() const { return m_card; }
    QAbstractButton* cancelButton() const;
    CopyLinkButton* copyLinkButton() const { return m_copyLink; }
    QString shownTitle() const;
    QString shownPercent() const;
    QString shownWaiting() const;

private:
    void build();
    void refresh();

    QPointer<UploadProgressModel> m_model;
    QWidget* m_card = nullptr;
    SymbolView* m_statusSymbol = nullptr;
    OrvelLabel* m_title = nullptr;
    OrvelLabel* m_percent = nullptr;
    QAbstractButton* m_cancel = nullptr;
    QWidget* m_progressBar = nullptr;
    CopyLinkButton* m_copyLink = nullptr;
    OrvelLabel* m_dateLine = nullptr;
    QWidget* m_waiting = nullptr;
    OrvelLabel* m_waitingText = nullptr;
};

} // namespace orvel
