// libFuzzer's entry for one target, chosen at compile time.
#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace vgn::fuzz {
[[noreturn]] void report(const std::string &what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    std::abort();
}
} // namespace vgn::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return vgn::fuzz::VGN_FUZZ_ENTRY(data, size);
}
