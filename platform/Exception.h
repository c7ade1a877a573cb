#pragma once
// The general exception of the system: a message and nothing else.
#include <QString>
#include <stdexcept>

class Exception : public std::runtime_error {
public:
  explicit Exception(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
  const QString &Message() const { return m_message; }

private:
  QString m_message;
};
