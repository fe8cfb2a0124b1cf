// The commercial day count against QuantLib's 30/360 European count, and
// flat-file amounts against snprintf writing the same text.

#include "library/UGnLibre.h"

#include <benchmark/benchmark.h>

#include <ql/time/date.hpp>
#include <ql/time/daycounters/thirty360.hpp>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace platform;

namespace {

// The same two dates in each library's own type, converted beforehand so that neither side's
// timing includes the conversion.
struct Par {
    TDateTime ini, fin;
    QuantLib::Date qlIni, qlFin;
};

const std::vector<Par> &Pares()
{
    static const std::vector<Par> pares = [] {
        // The fixed seed gives every run the same pairs.
        std::mt19937 gen(42);
        // Days stop at 28, so each draw is a valid date in any month and the 30/360 adjustment of
        // day 31 never applies. The end may fall before the start.
        std::uniform_int_distribution<int> anos(1990, 2030), meses(1, 12), dias(1, 28);
        std::vector<Par> v;
        for (int i = 0; i < 1024; ++i) {
            const int y1 = anos(gen), m1 = meses(gen), d1 = dias(gen);
            const int y2 = anos(gen), m2 = meses(gen), d2 = dias(gen);
            v.push_back({EncodeDate(uint16_t(y1), uint16_t(m1), uint16_t(d1)),
                         EncodeDate(uint16_t(y2), uint16_t(m2), uint16_t(d2)), QuantLib::Date(d1, QuantLib::Month(m1), y1),
                         QuantLib::Date(d2, QuantLib::Month(m2), y2)});
        }
        return v;
    }();
    return pares;
}

void BM_DiasEntreC(benchmark::State &state)
{
    TDtmGnLibre lib;
    const auto &pares = Pares();
    const QString comercial = QStringLiteral("C");
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index over the 1,024 pairs: after 1023 comes 0 again.
        const Par &p = pares[i++ & 1023];
        benchmark::DoNotOptimize(lib.DiasEntre(p.ini, p.fin, comercial));
    }
}
BENCHMARK(BM_DiasEntreC)->Name("DiasEntreC/ours");

void BM_Thirty360(benchmark::State &state)
{
    const QuantLib::Thirty360 europeo(QuantLib::Thirty360::European);
    const auto &pares = Pares();
    size_t i = 0;
    for (auto _ : state) {
        const Par &p = pares[i++ & 1023];
        // The added 1 counts both end days: 1 January to 1 February gives 30 + 1 = 31.
        benchmark::DoNotOptimize(europeo.dayCount(p.qlIni, p.qlFin) + 1);
    }
}
BENCHMARK(BM_Thirty360)->Name("DiasEntreC/baseline");

const std::vector<long double> &Importes()
{
    static const std::vector<long double> importes = [] {
        std::mt19937 gen(7);
        // Whole cents, divided by 100 below: 12345 becomes 123.45, and amounts run from
        // -1,000,000.00 to 1,000,000.00.
        std::uniform_int_distribution<long> centavos(-100000000, 100000000);
        std::vector<long double> v;
        for (int i = 0; i < 1024; ++i)
            v.push_back(centavos(gen) / 100.0L);
        return v;
    }();
    return importes;
}

void BM_FormatearNumero(benchmark::State &state)
{
    TDtmGnLibre lib;
    const auto &importes = Importes();
    const QString coma = QStringLiteral(",");
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lib.FormatearNumero(importes[i++ & 1023], coma, 2));
}
BENCHMARK(BM_FormatearNumero)->Name("FormatearNumero/ours");

// The same text: fixed point, two decimals, the point replaced by the
// separator, handed back as a QString like ours.
void BM_Snprintf(benchmark::State &state)
{
    const auto &importes = Importes();
    size_t i = 0;
    char buf[64];
    for (auto _ : state) {
        // The longest text, "-1000000.00", has 11 characters, well within the buffer.
        std::snprintf(buf, sizeof buf, "%.2Lf", importes[i++ & 1023]);
        // Under a locale whose decimal sign is already a comma, strchr finds no point and the text
        // stays as it is.
        if (char *punto = std::strchr(buf, '.'))
            *punto = ',';
        benchmark::DoNotOptimize(QString::fromLatin1(buf));
    }
}
BENCHMARK(BM_Snprintf)->Name("FormatearNumero/baseline");

} // namespace
