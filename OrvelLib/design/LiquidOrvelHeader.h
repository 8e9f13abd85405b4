#pragma once

#include <QWidget>

#include <functional>

namespace orvel {

class OrvelButton;

// A header row: a back button (chevron and title) on the leading side, an optional trailing view.
class LiquidOrvelHeader : public QWidget {
public:
    LiquidOrvelHeader(const QString& title, std::function<void()> onBack, QWidget* trailing = nullptr,
                      QWidget* parent = nullptr);
    OrvelButton* backButton() const { return m_back; }

private:
    OrvelButton* m_back;
};

} // namespace orvel
