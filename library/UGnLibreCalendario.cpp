// Calendar and time arithmetic of the general library: the actual calendar
// and the commercial one of twelve 30-day months that payroll periods use.

#include "UGnLibre.h"

#include "platform/core/Exceptions.h"

#include <array>
#include <cmath>

using namespace platform;

namespace {

// One table per process: every instance of the module starts and reads the
// same five stopwatches.
std::array<TDateTime, 5> gDtCronometros{};

// Both tables are indexed by month number minus one, so entry 0 is January; NombreMes checks the
// range before it looks anything up.
const std::array<const char16_t *, 12> kMesesLargos = {u"ENERO",      u"FEBRERO", u"MARZO",     u"ABRIL",
                                                       u"MAYO",       u"JUNIO",   u"JULIO",     u"AGOSTO",
                                                       u"SEPTIEMBRE", u"OCTUBRE", u"NOVIEMBRE", u"DICIEMBRE"};
const std::array<const char16_t *, 12> kMesesCortos = {u"ENE", u"FEB", u"MAR", u"ABR", u"MAY", u"JUN",
                                                       u"JUL", u"AGO", u"SEP", u"OCT", u"NOV", u"DIC"};

// Narrows a day count to the 16-bit result of the public functions. It raises EMathError instead
// of letting the cast wrap: 32767 days is a little under 90 years, so a long span can reach the
// limit. The function name passed in only serves the message.
int16_t DiasEnRango(int64_t dias, const char *funcion)
{
    if (dias < INT16_MIN || dias > INT16_MAX)
        throw EMathError(
            QStringLiteral("El número de días entre las fechas excede el rango de la función %1").arg(QLatin1String(funcion)));
    return static_cast<int16_t>(dias);
}

// A span in whole milliseconds. The difference of two day fractions is
// rarely exact in binary, so it is rounded rather than cut.
int64_t MilisegundosEntre(TDateTime desde, TDateTime hasta)
{
    return std::llround((hasta.value - desde.value) * MSecsPerDay);
}

// Lets the unit letters of SumaAFecha, SumaAFechaComerc and SumaATiempo come in either case. The
// calendar letters and the stopwatch actions do not pass through here and must be upper case.
QChar Mayuscula(QChar c)
{
    return c.toUpper();
}

} // namespace

bool TDtmGnLibre::EsBisiesto(uint16_t Year) const
{
    return Year % 4 == 0;
}

uint16_t TDtmGnLibre::Year(TDateTime pTDFecha) const
{
    uint16_t y, m, d;
    DecodeDate(pTDFecha, y, m, d);
    return y;
}

uint16_t TDtmGnLibre::Month(TDateTime pTDFecha) const
{
    uint16_t y, m, d;
    DecodeDate(pTDFecha, y, m, d);
    return m;
}

uint16_t TDtmGnLibre::Day(TDateTime pTDFecha) const
{
    uint16_t y, m, d;
    DecodeDate(pTDFecha, y, m, d);
    return d;
}

// The result is built from the year alone, so any time of day in the argument is dropped.
TDateTime TDtmGnLibre::EneroPrimero(TDateTime pDTFecha) const
{
    return EncodeDate(Year(pDTFecha), 1, 1);
}

TDateTime TDtmGnLibre::DiciembreUltimo(TDateTime pDTFecha) const
{
    return EncodeDate(Year(pDTFecha), 12, 31);
}

TDateTime TDtmGnLibre::PrimerDiaDelMes(TDateTime pDTFecha) const
{
    uint16_t y, m, d;
    DecodeDate(pDTFecha, y, m, d);
    return EncodeDate(y, m, 1);
}

// Goes to the same day of the next month, back to its 1st, and then one day less. EncodeDateC cuts
// a day the next month lacks, so 31 January 2023 passes through 28 February and 1 February and
// ends on 31 January. The result is at midnight.
TDateTime TDtmGnLibre::UltimoDiaDelMes(TDateTime pDTFecha) const
{
    return TDateTime(PrimerDiaDelMes(SumaAFecha(1, u'm', pDTFecha, false)).value - 1);
}

// Encodes a date whose month may lie outside 1 to 12 and whose day may be past the end of its
// month. The month is first carried into the year, because the length of the month can only be
// judged once both are final.
TDateTime TDtmGnLibre::EncodeDateC(int16_t pSmAno, int16_t pSmMes, int16_t pSmDia) const
{
    // The direction is fixed once, from the sign of the original month. Month 14 of 2023 becomes
    // month 2 of 2024; month 0 of 2023 becomes month 12 of 2022. The unsigned cast in the loop
    // condition turns zero and negative months into large numbers, so one comparison catches both
    // sides.
    const int16_t direccion = pSmMes > 0 ? 1 : -1;
    while (static_cast<uint16_t>(pSmMes - 1) >= 12) {
        pSmAno = static_cast<int16_t>(pSmAno + direccion);
        pSmMes = static_cast<int16_t>(pSmMes - 12 * direccion);
    }
    // Only days up to 31 are cut back to the end of the month. A day of 32 or more is left as it
    // is, so that EncodeDate refuses it instead of it passing for a month end.
    switch (pSmMes) {
    case 2:
        if (pSmDia >= 29 && pSmDia <= 31)
            pSmDia = EsBisiesto(static_cast<uint16_t>(pSmAno)) ? 29 : 28;
        break;
    case 4:
    case 6:
    case 9:
    case 11:
        if (pSmDia == 31)
            pSmDia = 30;
        break;
    default:
        break;
    }
    // A negative year or day becomes a huge unsigned one, which the encoder
    // rejects like any other date that does not exist.
    return EncodeDate(static_cast<uint16_t>(pSmAno), static_cast<uint16_t>(pSmMes), static_cast<uint16_t>(pSmDia));
}

// Adds an amount of days (D), weeks (S), months (M) or years (A or Y); the amount may be negative.
// Days and weeks are added to the raw value and keep the time of day, while months and years go
// through EncodeDateC and return midnight.
TDateTime TDtmGnLibre::SumaAFecha(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia) const
{
    // The extra day goes in before the unit is applied, so it can change the month that is counted
    // from: 31 January plus one month with the adjustment starts at 1 February and gives 1 March.
    if (pBoAjusteUnDia)
        pTDFecha = TDateTime(pTDFecha.value + 1);
    uint16_t y, m, d;
    switch (Mayuscula(pChUnidad).unicode()) {
    case u'D':
        return TDateTime(pTDFecha.value + pSmCantidad);
    case u'S':
        return TDateTime(pTDFecha.value + 7.0 * pSmCantidad);
    // The day is passed on unchanged and EncodeDateC fits it to the target month: 31 January 2023
    // plus one month asks for 31 February and gets 28 February.
    case u'M':
        DecodeDate(pTDFecha, y, m, d);
        return EncodeDateC(static_cast<int16_t>(y), static_cast<int16_t>(m + pSmCantidad), static_cast<int16_t>(d));
    case u'A':
    case u'Y':
        DecodeDate(pTDFecha, y, m, d);
        return EncodeDateC(static_cast<int16_t>(y + pSmCantidad), static_cast<int16_t>(m), static_cast<int16_t>(d));
    default:
        throw Exception(QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
    }
}

// Differs from SumaAFecha only for days in calendar C; any other unit or calendar is handed over
// with its arguments untouched, including the one-day adjustment, which is therefore not applied
// twice.
TDateTime TDtmGnLibre::SumaAFechaComerc(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia,
                                        QChar pChTipoCalen) const
{
    if (Mayuscula(pChUnidad) != u'D' || pChTipoCalen != u'C')
        return SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);

    // A commercial month has no 31st: every 31st inside the span is a day
    // that does not count, so the end moves one day further for each.
    const double inicio = pTDFecha.value + (pBoAjusteUnDia ? 1 : 0);
    // The count includes both the start day and the unadjusted end day. From 30 January plus 5,
    // the plain end is 4 February; 31 January lies inside, so the result is 5 February.
    int32_t dias31 = 0;
    for (int32_t i = 0; i <= pSmCantidad; ++i)
        if (Day(TDateTime(inicio + i)) == 31)
            ++dias31;
    return TDateTime(inicio + pSmCantidad + dias31);
}

// Brings the last day of a month to day 30 in place, so that every month closes at 30. In 2023, 28
// February becomes 30; in 2024, the 28th stays and the 29th becomes 30. The year and month are
// read but not changed.
void TDtmGnLibre::ValidarLimFecCalCom(uint16_t &pWoYear, uint16_t &pWoMonth, uint16_t &pWoDay) const
{
    if (pWoMonth == 2) {
        if (EsBisiesto(pWoYear) ? pWoDay == 29 : pWoDay == 28)
            pWoDay = 30;
    } else if (pWoDay == 31) {
        pWoDay = 30;
    }
}

// The start-day variant used by DiasEntreConsol: it only turns a 31st into a 30th and leaves the
// end of February alone. The unused year and month keep its parameters the same as those of
// ValidarLimFecCalCom.
void TDtmGnLibre::ValidarLimFecCalComInic(uint16_t &, uint16_t &, uint16_t &pWoDay) const
{
    if (pWoDay == 31)
        pWoDay = 30;
}

namespace {

// The commercial count shared by DiasEntre and DiasEntreConsol; they differ
// only in how the start day is brought into a 30-day month.
template <typename AjusteInicio>
int64_t DiasComerciales(const TDtmGnLibre &lib, TDateTime ini, TDateTime fin, AjusteInicio ajusteInicio,
                        bool inicioFebreroSinAjuste)
{
    uint16_t y1, m1, d1, y2, m2, d2;
    DecodeDate(ini, y1, m1, d1);
    DecodeDate(fin, y2, m2, d2);
    // Captures by reference, so it must be called after the days have been adjusted. The terms are
    // widened to signed 64 bits because the decoded parts are unsigned and a later month may have
    // the smaller day.
    auto cuenta = [&] { return (int64_t(y2) - y1) * 360 + (int64_t(m2) - m1) * 30 + (int64_t(d2) - d1); };
    // A period from the end of one February to the day before the end of a
    // later one spans whole commercial months.
    if (m1 == 2 && m2 == 2 && ini.value == lib.UltimoDiaDelMes(ini).value && fin.value + 1 == lib.UltimoDiaDelMes(fin).value) {
        // The end day is moved onto the last of February so that it too becomes 30. With
        // DiasEntre, 28 February 2023 to 27 February 2025 becomes day 30 to day 30, which is 720.
        // No extra day is added at the return, since this step already counted it.
        ++d2;
        ajusteInicio(y1, m1, d1);
        lib.ValidarLimFecCalCom(y2, m2, d2);
        return cuenta();
    }
    // Outside the February case above, both start adjustments give the same day: in other months
    // each only turns 31 into 30. The choice between them therefore matters only in that branch.
    if (!(inicioFebreroSinAjuste && m1 == 2))
        ajusteInicio(y1, m1, d1);
    lib.ValidarLimFecCalCom(y2, m2, d2);
    // Both ends count, hence the one added: 1 to 31 January becomes day 1 to day 30, and 29 + 1
    // gives 30.
    return cuenta() + 1;
}

} // namespace

// Days from start to end, counting both, by the actual calendar (A) or the commercial one (C).
// Only the first character of the type is read; an empty text or another letter gives 0 and no
// error.
int16_t TDtmGnLibre::DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const
{
    if (pStTipoDeCalentario.isEmpty())
        return 0;
    if (pStTipoDeCalentario[0] == u'A')
        return DiasEnRango(int64_t(DaysBetween(pDTFechaIni, pDTFechaFin)) + 1, "DiasEntre");
    if (pStTipoDeCalentario[0] == u'C') {
        auto ajuste = [this](uint16_t &y, uint16_t &m, uint16_t &d) { ValidarLimFecCalCom(y, m, d); };
        return DiasEnRango(DiasComerciales(*this, pDTFechaIni, pDTFechaFin, ajuste, true), "DiasEntre");
    }
    return 0;
}

// Same contract as DiasEntre, but the actual count works on elapsed milliseconds, so the time of
// day matters and an end before the start can give a negative result.
int16_t TDtmGnLibre::DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const
{
    if (pStTipoDeCalentario.isEmpty())
        return 0;
    if (pStTipoDeCalentario[0] == u'A') {
        // One day is added before the division cuts to whole days. From 08:00 on the 1st to 07:00
        // on the 2nd is 23 + 24 = 47 hours, which gives 1 day; at 08:00 on the 2nd it would be 2.
        const int64_t ms = MilisegundosEntre(pDTFechaIni, pDTFechaFin) + int64_t(MSecsPerDay);
        return DiasEnRango(ms / int64_t(MSecsPerDay), "DiasEntreConsol");
    }
    if (pStTipoDeCalentario[0] == u'C') {
        auto ajuste = [this](uint16_t &y, uint16_t &m, uint16_t &d) { ValidarLimFecCalComInic(y, m, d); };
        return DiasEnRango(DiasComerciales(*this, pDTFechaIni, pDTFechaFin, ajuste, false), "DiasEntreConsol");
    }
    return 0;
}

// Adds an amount of hours (H), minutes (M), seconds (S) or milliseconds (L) to a time of day and
// carries the excess upwards. An unknown unit adds nothing and returns the same time; any date
// part of the argument is lost.
TDateTime TDtmGnLibre::SumaATiempo(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const
{
    uint16_t hora, minuto, segundo, milisegundo;
    DecodeTime(pTDTiempo, hora, minuto, segundo, milisegundo);
    int32_t h = hora, m = minuto, s = segundo, ms = milisegundo;
    int32_t *campo = nullptr;
    switch (Mayuscula(pChUnidad).unicode()) {
    case u'H':
        campo = &h;
        break;
    case u'M':
        campo = &m;
        break;
    case u'S':
        campo = &s;
        break;
    case u'L':
        campo = &ms;
        break;
    default:
        break;
    }
    if (campo) {
        *campo += pSmCantidad;
        // Nothing is borrowed from the next field up: a time taken below the
        // start of its field does not exist, exactly like an hour past 23.
        if (*campo < 0)
            throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    }
    // The carry must run from the smallest field to the largest, since each step may overflow the
    // next. 10:59:59 plus 61 seconds gives 120 seconds, then 61 minutes, and ends as 11:01:00.
    // Hours are not wrapped at 24, so passing midnight is refused by EncodeTime.
    s += ms / 1000;
    ms %= 1000;
    m += s / 60;
    s %= 60;
    h += m / 60;
    m %= 60;
    return EncodeTime(uint16_t(h), uint16_t(m), uint16_t(s), uint16_t(ms));
}

// The conversion itself is the test, so whatever toDateTime accepts counts as a date. Only the two
// conversion errors mean no; any other exception goes through to the caller.
bool TDtmGnLibre::EsFecha(const Variant &pVrFecha) const
{
    try {
        (void)pVrFecha.toDateTime();
        return true;
    } catch (const EVariantError &) {
        return false;
    } catch (const EConvertError &) {
        return false;
    }
}

// An upper-case C selects the full name and any other letter the three-letter one. A month outside
// 1 to 12 gives an empty text.
QString TDtmGnLibre::NombreMes(int16_t pSmMes, QChar pChTipo) const
{
    if (pSmMes < 1 || pSmMes > 12)
        return {};
    return QString::fromUtf16(pChTipo == u'C' ? kMesesLargos[pSmMes - 1] : kMesesCortos[pSmMes - 1]);
}

TDateTime TDtmGnLibre::Cronometro(uint8_t pByCronometro, QChar pChAccion) const
{
    if (pChAccion != u'I' && pChAccion != u'R')
        throw Exception(QStringLiteral("Accion inválida para la función Cronometro"));
    if (pByCronometro < 1 || pByCronometro > gDtCronometros.size())
        throw Exception(QStringLiteral("Cronómetro inválido para la función Cronometro: %1").arg(pByCronometro));
    TDateTime &slot = gDtCronometros[pByCronometro - 1];
    const TDateTime ahora = Now();
    if (pChAccion == u'I') {
        slot = ahora;
        return ahora;
    }
    return TDateTime(ahora.value - slot.value);
}

void TDtmGnLibre::IniciarCronometro(uint8_t pByCronometro) const
{
    Cronometro(pByCronometro, u'I');
}

TDateTime TDtmGnLibre::GetTiempoCronometro(uint8_t pByCronometro) const
{
    return Cronometro(pByCronometro, u'R');
}

// Breaks the span down from days to seconds, each step working on what the previous one left.
// 90061000 ms gives "1D:1H:1M:1S."; the figures are not padded with zeros and leftover
// milliseconds are dropped.
QString TDtmGnLibre::TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const
{
    constexpr int64_t msDia = 86400000, msHora = 3600000, msMinuto = 60000, msSegundo = 1000;
    const int64_t total = MilisegundosEntre(pDtHorInic, pDtHorFina);
    const int64_t dias = total / msDia;
    const int64_t horas = (total - dias * msDia) / msHora;
    const int64_t resto = total - dias * msDia - horas * msHora;
    const int64_t minutos = resto / msMinuto;
    const int64_t segundos = (resto - minutos * msMinuto) / msSegundo;
    return QStringLiteral("%1D:%2H:%3M:%4S.").arg(dias).arg(horas).arg(minutos).arg(segundos);
}
