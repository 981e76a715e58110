#pragma once

#include <QString>

namespace quorvel {

int RegexMatchCount(const QString& pattern, const QString& text);
int DistinctCharCount(const QString& text);
int PasswordStrength(const QString& text); // 0..10

} // namespace quorvel
