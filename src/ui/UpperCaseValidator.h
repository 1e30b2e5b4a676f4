#pragma once

#include <QValidator>

namespace mvkl {

// Turns letters to capitals as they are typed or pasted; refuses nothing.
class UpperCaseValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

} // namespace mvkl
