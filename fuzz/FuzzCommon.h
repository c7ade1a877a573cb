#pragma once
// What the fuzz targets share: turning the fuzzer's bytes into a text, and a check that
// aborts (so libFuzzer records the input) whatever the build type.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);    \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace fuzz {

// Bytes starting with FF FE (never UTF-8) are the UTF-16LE code units that follow, so the
// fuzzer can also hand in unpaired surrogates; anything else is UTF-8, as a message body is.
inline QString textOf(const uint8_t *data, size_t size) {
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    QString s;
    s.reserve(qsizetype((size - 2) / 2));
    for (size_t i = 2; i + 1 < size; i += 2) s += QChar(char16_t(data[i] | (data[i + 1] << 8)));
    return s;
  }
  return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace fuzz
