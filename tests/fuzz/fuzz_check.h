#pragma once
// What a fuzz target found. Under libFuzzer a finding aborts, so that the
// fuzzer keeps the input; replayed by the corpus test it is a test failure
// that names the input.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vgn::fuzz {

struct Finding : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void report(const std::string &what);

inline void check(bool ok, const std::string &what)
{
    if (!ok)
        report(what);
}

// The targets; each answers 0, as libFuzzer expects.
int sqlText(const uint8_t *data, size_t size);
int dataPacket(const uint8_t *data, size_t size);
int request(const uint8_t *data, size_t size);
int params(const uint8_t *data, size_t size);
int format(const uint8_t *data, size_t size);
int filter(const uint8_t *data, size_t size);
int qbe(const uint8_t *data, size_t size);

} // namespace vgn::fuzz
