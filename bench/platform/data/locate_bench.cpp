// Exact locates on a large in-memory dataset, as the territorial lookups do
// them, against a plain hash of the same keys. Both sides are memory-bound,
// and so is whatever else runs on the machine: the pair is measured in turn,
// VGN_BENCH_PAIRS times (default 5), so that both meet the same load, and
// the table gives the ratio of each turn.

#include "BenchPairs.h"
#include "platform/data/ClientDataSet.h"

#include <QHash>
#include <benchmark/benchmark.h>
#include <random>

using namespace platform;

namespace {

// Rows loaded by both benchmarks and lookups made in each timed iteration. It must stay at or
// below 271,182, since a larger index would overflow the int product in keyOf.
constexpr int kRows = 100000;

QString keyOf(int i)
{
    return QStringLiteral("K%1").arg(i * 7919 % 1000003, 7, 10, QLatin1Char('0'));
}

// The same 100,000 lookups, in a shuffled order, for both sides.
const std::vector<int> &lookupOrder()
{
    static const std::vector<int> order = [] {
        std::vector<int> v(kRows);
        for (int i = 0; i < kRows; ++i)
            v[static_cast<size_t>(i)] = i;
        // A fixed seed repeats the same permutation on every run, so the timings stay comparable.
        std::mt19937 rng(42);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }();
    return order;
}

void BM_LocateOurs(benchmark::State &state)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("cod"), ftString, 10);
    cds.FieldDefs().Add(QStringLiteral("nom_mpio"), ftString, 30);
    cds.CreateDataSet();
    cds.DisableControls();
    for (int i = 0; i < kRows; ++i)
        cds.AppendRecord({Variant(keyOf(i)), Variant(QStringLiteral("Nombre %1").arg(i))});
    cds.EnableControls();
    // Keys are built before the timed loop, so the cost of formatting them is not measured.
    std::vector<QString> keys;
    for (int i : lookupOrder())
        keys.push_back(keyOf(i));
    TField *name = cds.FieldByName(QStringLiteral("nom_mpio"));
    for (auto _ : state) {
        int found = 0;
        for (const QString &k : keys)
            if (cds.Locate(QStringLiteral("cod"), Variant(k)))
                found += !name->IsNull();
        if (found != kRows)
            state.SkipWithError("a key was not found");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LocateBaseline(benchmark::State &state)
{
    QHash<QString, QString> hash;
    hash.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        hash.insert(keyOf(i), QStringLiteral("Nombre %1").arg(i));
    std::vector<QString> keys;
    for (int i : lookupOrder())
        keys.push_back(keyOf(i));
    for (auto _ : state) {
        int found = 0;
        for (const QString &k : keys) {
            // constFind neither detaches the hash nor copies the value, which keeps the baseline
            // lean.
            auto it = hash.constFind(k);
            if (it != hash.constEnd())
                found += !it->isNull();
        }
        if (found != kRows)
            state.SkipWithError("a key was not found");
        benchmark::DoNotOptimize(found);
    }
    // One iteration is a full pass of 100,000 lookups, hence the factor.
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

namespace {

const bool locateRegistered = vgn::bench::registerPairs(
    {{"Locate/ours", "Locate/baseline", BM_LocateOurs, BM_LocateBaseline}}, vgn::bench::envCount("VGN_BENCH_PAIRS", 5),
    [](benchmark::internal::Benchmark *b) { b->Unit(benchmark::kMillisecond)->Repetitions(1); });

} // namespace
