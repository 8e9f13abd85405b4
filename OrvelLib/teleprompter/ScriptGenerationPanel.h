#pragma once

#include "design/ConfirmationCard.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QAbstractButton;

namespace orvel {

class AIScriptGenerator;
class SettingsManager;

// The writer's card over the bottom of the script: a topic and a tone in, the script streamed
// out, then taken into the teleprompter (asking first when it would replace a script), written
// again or thrown away. The generator is shared, so its state outlives the card. Main thread only.
class ScriptGenerationPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int promptCharLimit = 4700;
    enum class Section { input, progress, result };

    ScriptGenerationPanel(AIScriptGenerator& generator, SettingsManager& settings, QWidget* parent = nullptr);
    std::function<void()> onDismiss;
    // The content changed size (the owner places the card again).
    std::function<void()> onLayoutChanged;
    // Where a taken script goes (default: the store's teleprompterText).
    std::function<QString()> currentScript;
    std::function<void(const QString&)> setScript;

    Section section() const;
    void useScript();
    void replaceScript();
    void stopGeneration();
    void discardScript();
    void limitPromptLength();

    QPlainTextEdit* promptField() const { return m_prompt; }
    QLabel* counter() const { return m_counter; }
    QLabel* errorLabel() const { return m_error; }
    QAbstractButton* generateButton() const { return m_generate; }
    QComboBox* toneBox() const { return m_tone; }
    ConfirmationCard* replaceQuestion() const { return m_question; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AIScriptGenerator& m_generator;
    SettingsManager& m_settings;
    QWidget* m_pages[3] = {};
    Section m_section = Section::input;
    QComboBox* m_tone = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_counter = nullptr;
    QAbstractButton* m_generate = nullptr;
    QPlainTextEdit* m_result = nullptr;
    QPointer<ConfirmationCard> m_question;
    bool m_limiting = false;
};

} // namespace orvel
