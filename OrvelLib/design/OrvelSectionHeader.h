#pragma once

#include <QLabel>

namespace orvel {

// The upper-cased, letter-spaced header over a group of rows.
class OrvelSectionHeader : public QLabel {
public:
    explicit OrvelSectionHeader(const QString& title, QWidget* parent = nullptr);
};

} // namespace orvel
