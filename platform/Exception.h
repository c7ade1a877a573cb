#pragma once
// The base of every exception the system raises: a message and nothing else. Callers that
// report a failure catch std::exception and take its text with ExceptionText.
#include <QString>
#include <exception>
#include <stdexcept>

class Exception : public std::runtime_error {
public:
  explicit Exception(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
  const QString &Message() const { return m_message; }

private:
  QString m_message;
};

// The message of a caught exception: Message() of ours, what() (UTF-8) of any other.
QString ExceptionText(const std::exception &e);
