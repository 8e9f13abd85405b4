#pragma once

#include <QString>

#include <vector>

namespace orvel {

// One piece of an address field: valid when the whole piece looks like an e-mail address.
struct ParsedToken {
    enum class Kind { valid, invalid };
    Kind kind = Kind::invalid;
    QString text;
    bool operator==(const ParsedToken&) const = default;
};

class MailAddressParser {
public:
    // Splits at commas, semicolons, line breaks, tabs and spaces; trims; drops empty pieces.
    static std::vector<ParsedToken> parse(const QString& text);
};

} // namespace orvel
