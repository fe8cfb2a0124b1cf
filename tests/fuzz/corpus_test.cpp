// Replays the committed fuzz corpora (seeds and every input a fuzzer once
// found) through the same targets that the fuzzers run.

#include "fuzz_check.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace vgn::fuzz {
// Throws instead of ending the process, so the replay loop can catch the finding, name the corpus
// file that caused it and go on to the remaining inputs.
[[noreturn]] void report(const std::string &what)
{
    throw Finding(what);
}
} // namespace vgn::fuzz

namespace {

struct Target {
    // Serves as both the corpus subdirectory and the test name's suffix, so it must keep to
    // characters valid in both: "sqltext" reads VGN_FUZZ_CORPUS_DIR/sqltext.
    const char *name;
    int (*run)(const uint8_t *, size_t);
};

class FuzzCorpusTest : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpusTest, EveryInputPasses)
{
    const QDir dir(QStringLiteral(VGN_FUZZ_CORPUS_DIR "/") + QLatin1String(GetParam().name));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    // A missing directory also lists as empty; without this check the loop would run zero times
    // and the test would pass.
    ASSERT_FALSE(files.isEmpty()) << "no corpus in " << dir.path().toStdString();
    for (const QString &name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = f.readAll();
        try {
            // The return value is ignored: a Finding marks the input as failed, while any other
            // exception leaves the loop and skips the files after it.
            GetParam().run(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        } catch (const vgn::fuzz::Finding &e) {
            ADD_FAILURE() << name.toStdString() << ": " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzCorpusTest,
                         ::testing::Values(Target{"sqltext", vgn::fuzz::sqlText}, Target{"datapacket", vgn::fuzz::dataPacket},
                                           Target{"request", vgn::fuzz::request}, Target{"params", vgn::fuzz::params},
                                           Target{"format", vgn::fuzz::format}, Target{"filter", vgn::fuzz::filter},
                                           Target{"qbe", vgn::fuzz::qbe}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
