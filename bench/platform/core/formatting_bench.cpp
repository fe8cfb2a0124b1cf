// The picture formatters against the standard ways of writing the same text:
// snprintf for numbers, QDateTime::toString for dates. Every pair is checked
// to produce identical text for every input before anything is timed.

#include "platform/core/Formatting.h"

#include <QDateTime>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

constexpr size_t Count = 1024; // a power of two, so the index wraps with a mask

const FormatSettings &settings()
{
    static const FormatSettings fs = FormatSettings::invariant();
    return fs;
}

// Amounts from cents to hundreds of millions, none of them near a half cent,
// where snprintf (binary value, ties to even) and the picture (18 decimal
// digits, ties away from zero) would part ways.
const std::vector<double> &amounts()
{
    static const std::vector<double> values = [] {
        std::vector<double> v;
        v.reserve(Count);
        uint32_t seed = 12345;
        for (size_t i = 0; i < Count; ++i) {
            seed = seed * 1103515245u + 12345u;
            const double magnitude = double(uint64_t(1) << (i % 35)) / 100.0;
            const double cents = double(seed % 1000) / 1000.0 + 0.0013;
            double x = magnitude + cents * magnitude;
            x = double(int64_t(x * 100.0)) / 100.0 + 0.0021; // stays well away from the half cent
            v.push_back(i % 3 == 0 ? -x : x);
        }
        return v;
    }();
    return values;
}

QString snprintfFixed2(double value)
{
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.2f", value);
    return QString::fromLatin1(buf, n);
}

// "%.2f" with the thousands groups put in by hand: the usual way to get
// "#,##0.00" out of the C library.
QString snprintfGrouped2(double value)
{
    char raw[64];
    const int n = std::snprintf(raw, sizeof raw, "%.2f", value);
    char out[96];
    int o = 0;
    int i = 0;
    if (raw[0] == '-')
        out[o++] = raw[i++];
    const char *point = static_cast<const char *>(std::memchr(raw, '.', size_t(n)));
    const int intEnd = point ? int(point - raw) : n;
    for (; i < intEnd; ++i) {
        out[o++] = raw[i];
        const int left = intEnd - i - 1;
        if (left > 0 && left % 3 == 0)
            out[o++] = ',';
    }
    for (; i < n; ++i)
        out[o++] = raw[i];
    return QString::fromLatin1(out, o);
}

template <typename Ours, typename Baseline> bool sameOutput(benchmark::State &state, Ours ours, Baseline baseline)
{
    for (size_t i = 0; i < Count; ++i) {
        const QString a = ours(i);
        const QString b = baseline(i);
        if (a != b) {
            const std::string msg = "outputs differ: " + a.toStdString() + " vs " + b.toStdString();
            state.SkipWithError(msg.c_str());
            return false;
        }
    }
    return true;
}

const QString groupedPicture = QStringLiteral("#,##0.00");
const QString fixedPicture = QStringLiteral("0.00");

auto oursGrouped = [](size_t i) { return FormatFloat(groupedPicture, amounts()[i], settings()); };
auto baseGrouped = [](size_t i) { return snprintfGrouped2(amounts()[i]); };
auto oursFixed = [](size_t i) { return FormatFloat(fixedPicture, amounts()[i], settings()); };
auto baseFixed = [](size_t i) { return snprintfFixed2(amounts()[i]); };

template <typename F> void run(benchmark::State &state, F f)
{
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(i));
        i = (i + 1) & (Count - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_FormatFloatGrouped(benchmark::State &state)
{
    if (sameOutput(state, oursGrouped, baseGrouped))
        run(state, oursGrouped);
}
void BM_FormatFloatGroupedBaseline(benchmark::State &state)
{
    if (sameOutput(state, oursGrouped, baseGrouped))
        run(state, baseGrouped);
}
void BM_FormatFloatFixed(benchmark::State &state)
{
    if (sameOutput(state, oursFixed, baseFixed))
        run(state, oursFixed);
}
void BM_FormatFloatFixedBaseline(benchmark::State &state)
{
    if (sameOutput(state, oursFixed, baseFixed))
        run(state, baseFixed);
}

// Moments spread over two centuries, whole seconds (the formats show no
// milliseconds, and QDateTime would carry them differently).
struct Moments {
    std::vector<TDateTime> ours;
    std::vector<QDateTime> qt;
};

const Moments &moments()
{
    static const Moments m = [] {
        Moments r;
        uint32_t seed = 777;
        for (size_t i = 0; i < Count; ++i) {
            seed = seed * 1103515245u + 12345u;
            const QDate date = QDate(1900, 1, 1).addDays(qint64(seed % 73000));
            const int second = int((seed >> 8) % 86400);
            const QTime time(second / 3600, second / 60 % 60, second % 60);
            r.ours.push_back(EncodeDateTime(uint16_t(date.year()), uint16_t(date.month()), uint16_t(date.day()),
                                            uint16_t(time.hour()), uint16_t(time.minute()), uint16_t(time.second()), 0));
            // UTC spares Qt the time zone look-up: the strongest baseline.
            r.qt.push_back(QDateTime(date, time, Qt::UTC));
        }
        return r;
    }();
    return m;
}

const QString numericPicture = QStringLiteral("dd/mm/yyyy hh:nn:ss");
const QString numericQt = QStringLiteral("dd/MM/yyyy hh:mm:ss");
const QString namesPicture = QStringLiteral("dddd d 'of' mmmm yyyy");
const QString namesQt = QStringLiteral("dddd d 'of' MMMM yyyy");

auto oursNumeric = [](size_t i) { return FormatDateTime(numericPicture, moments().ours[i], settings()); };
auto baseNumeric = [](size_t i) { return moments().qt[i].toString(numericQt); };
auto oursNames = [](size_t i) { return FormatDateTime(namesPicture, moments().ours[i], settings()); };
auto baseNames = [](size_t i) { return moments().qt[i].toString(namesQt); };

void BM_FormatDateTime(benchmark::State &state)
{
    if (sameOutput(state, oursNumeric, baseNumeric))
        run(state, oursNumeric);
}
void BM_FormatDateTimeBaseline(benchmark::State &state)
{
    if (sameOutput(state, oursNumeric, baseNumeric))
        run(state, baseNumeric);
}
void BM_FormatDateTimeNames(benchmark::State &state)
{
    if (sameOutput(state, oursNames, baseNames))
        run(state, oursNames);
}
void BM_FormatDateTimeNamesBaseline(benchmark::State &state)
{
    if (sameOutput(state, oursNames, baseNames))
        run(state, baseNames);
}

} // namespace

BENCHMARK(BM_FormatFloatGrouped)->Name("FormatFloat/ours");
BENCHMARK(BM_FormatFloatGroupedBaseline)->Name("FormatFloat/baseline");
BENCHMARK(BM_FormatFloatFixed)->Name("FormatFloatFixed/ours");
BENCHMARK(BM_FormatFloatFixedBaseline)->Name("FormatFloatFixed/baseline");
BENCHMARK(BM_FormatDateTime)->Name("FormatDateTime/ours");
BENCHMARK(BM_FormatDateTimeBaseline)->Name("FormatDateTime/baseline");
BENCHMARK(BM_FormatDateTimeNames)->Name("FormatDateTimeNames/ours");
BENCHMARK(BM_FormatDateTimeNamesBaseline)->Name("FormatDateTimeNames/baseline");
