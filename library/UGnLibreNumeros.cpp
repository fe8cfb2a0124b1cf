// Rounding of payroll amounts, the pieces of flat-file records (fixed-width
// texts, amounts with an explicit separator), and the two readers of the
// suite's text-settings file.

#include "UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Formatting.h"
#include "platform/core/IniFile.h"

#include <QDir>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <compare>

using namespace platform;

namespace {

constexpr std::array<uint64_t, 20> kPotencias10 = [] {
    std::array<uint64_t, 20> p{};
    uint64_t v = 1;
    for (auto &e : p) {
        e = v;
        v *= 10;
    }
    return p;
}();

// The 18 significant digits of a positive extended value, correctly rounded
// (ties to even on the exact binary value, as the library conversions do),
// computed in 128-bit integers: v = m * 2^e exactly, and v * 10^s for the s
// that leaves 18 digits before the point. Covers 0.01 <= v < 10^18, every
// amount a flat file carries; false sends the caller to the general
// conversion. The result is digits[0..count) and v = 0.d1 d2 ... x 10^exponent.
bool DieciochoCifras(long double v, char *digits, int &count, int &exponent)
{
    int e2 = 0;
    const long double f = std::frexp(v, &e2); // v = f * 2^e2, 0.5 <= f < 1
    const auto m = static_cast<uint64_t>(std::ldexp(f, 64));
    const int shift = 64 - e2; // v = m / 2^shift
    if (shift <= 0 || shift > 127)
        return false;
    // floor(log10(v)) is this estimate or one more.
    int exp10 = static_cast<int>(std::floor((e2 - 1) * 0.30102999566398119521L));
    constexpr uint64_t desde = 100000000000000000ULL, hasta = 1000000000000000000ULL;
    for (int intento = 0; intento < 3; ++intento) {
        const int s = 17 - exp10;
        if (s < 0 || s >= int(kPotencias10.size()))
            return false;
        const unsigned __int128 n = static_cast<unsigned __int128>(m) * kPotencias10[s];
        unsigned __int128 q = n >> shift;
        const unsigned __int128 resto = n - (q << shift);
        const unsigned __int128 mitad = static_cast<unsigned __int128>(1) << (shift - 1);
        if (resto > mitad || (resto == mitad && (q & 1)))
            ++q;
        if (q >= hasta) {
            ++exp10;
            continue;
        }
        if (q < desde) {
            --exp10;
            continue;
        }
        auto entero = static_cast<uint64_t>(q);
        for (int i = 17; i >= 0; --i) {
            digits[i] = char('0' + entero % 10);
            entero /= 10;
        }
        count = 18;
        exponent = exp10 + 1;
        return true;
    }
    return false;
}

bool EsAbierto(const Variant &v)
{
    return v.isNull() || v.isEmpty();
}

std::partial_ordering Comparar(const Variant &a, const Variant &b)
{
    const auto orden = a <=> b;
    if (orden == std::partial_ordering::unordered)
        throw EVariantError(QStringLiteral("Los límites %1 y %2 no se pueden comparar en IntersecRangNum")
                                .arg(a.toString(), b.toString()));
    return orden;
}

} // namespace

long double TDtmGnLibre::RedondearFloat(long double pExNumero, int16_t pSmPotenciaDiez) const
{
    // The unit is taken in single precision on purpose: results are whole
    // numbers of that unit, which is what amounts stored by older processes hold.
    const float unidad = static_cast<float>(std::pow(10.0L, static_cast<long double>(pSmPotenciaDiez)));
    if (unidad == 0.0f)
        throw EMathError(QStringLiteral("Floating point division by zero"));
    if (std::isinf(unidad))
        throw EMathError(QStringLiteral("Floating point overflow"));
    const long double u = unidad;
    long double q = pExNumero / u;
    const long double entero = std::trunc(q);
    q = (q - entero < 0.5L) ? entero : entero + 1;
    return q * u;
}

long double TDtmGnLibre::RedondearValor(long double pNumeroARedondear, int32_t pNumeroDeRedondeo,
                                        TTipoRedondeo pTipoRedondeo) const
{
    if (pNumeroDeRedondeo == 0)
        throw EMathError(QStringLiteral("Floating point division by zero"));
    const long double m = pNumeroDeRedondeo;
    const double q = static_cast<double>(pNumeroARedondear / m);
    const double entero = std::trunc(q);
    const double fraccion = q - entero;
    if (fraccion <= 0)
        return m * static_cast<long double>(q);
    switch (pTipoRedondeo) {
    case trNormal:
        return m * static_cast<long double>(fraccion < 0.5 ? entero : entero + 1);
    case trPorArriba:
        return m * static_cast<long double>(entero + 1);
    case trPorAbajo:
        return m * static_cast<long double>(entero);
    }
    throw Exception(QStringLiteral("Tipo de redondeo inválido para la función RedondearValor: %1")
                        .arg(static_cast<int>(pTipoRedondeo)));
}

long double TDtmGnLibre::RedondearVenez(long double pExNumero) const
{
    long double x = pExNumero;
    // The whole part is held as a 64-bit integer: an amount beyond it (or
    // no number at all) has no whole part to keep.
    if (!(std::fabs(x) < 9223372036854775808.0L))
        throw EMathError(QStringLiteral("Invalid floating point operation"));
    const auto t = static_cast<long double>(static_cast<int64_t>(std::trunc(x)));
    const long double c = (x - t) * 100;
    const auto fraccionC = static_cast<double>(c - std::trunc(c));
    // The digit after the cents, itself rounded from the digits behind it
    // (ties to even, the floating-point unit's own rounding).
    const long double d = std::nearbyint(static_cast<long double>(fraccionC) * 10);
    if (d >= 5)
        x = t + (std::trunc(c) + 1) / 100;
    const long double y = x * 100;
    const long double entero = std::trunc(y);
    return (entero + std::trunc((y - entero) * 2)) / 100;
}

long double TDtmGnLibre::FormatearFloat(const QString &pStFormato, long double pExNumero) const
{
    return StrToFloat(FormatFloat(pStFormato, pExNumero));
}

QString TDtmGnLibre::FormatFloatDef(const QString &Format, const Variant &Value, long double Default) const
{
    if (EsNumero(Value))
        return FormatFloat(Format, Value.toExtended());
    return FormatFloat(Format, Default);
}

QString TDtmGnLibre::FStFormatearFlotante(long double PExValFlot) const
{
    QString texto = FloatToStr(PExValFlot);
    const auto coma = texto.indexOf(u',');
    if (coma >= 0)
        texto[coma] = u'.';
    return texto;
}

QString TDtmGnLibre::FormatearNumero(long double pExNumero, const QString &pStSeparador, int16_t pSmDecimales) const
{
    // The amount is rounded as the float picture "0.00..." rounds it: its 18
    // significant digits first, then half away from zero at the last decimal
    // asked for, so a fraction that rounds up carries into the whole part by
    // itself. Flat files are written by the hundred thousand, hence the digits
    // are produced here rather than through a picture parsed on every call.
    if (!std::isfinite(pExNumero))
        throw EConvertError(QStringLiteral("El importe no es un número válido para la función FormatearNumero"));
    const int decimales = std::max<int16_t>(pSmDecimales, 0);

    const long double magnitud = std::fabs(pExNumero);
    char buf[48];
    int cifras = 0;   // significant digits in buf
    int exponente = 0; // magnitude = 0.d1 d2 ... x 10^exponente
    if (magnitud != 0) {
        if (!DieciochoCifras(magnitud, buf, cifras, exponente)) {
            const auto res = std::to_chars(buf, buf + sizeof buf, magnitud, std::chars_format::scientific, 17);
            // "d.ddddddddddddddddde[+-]x": gather the digits at the front of buf.
            const char *p = buf;
            const char *fin = res.ptr;
            char digitos[20];
            digitos[cifras++] = *p++;
            if (p < fin && *p == '.')
                ++p;
            while (p < fin && *p != 'e')
                digitos[cifras++] = *p++;
            int e10 = 0;
            if (p < fin) {
                ++p;
                if (*p == '+')
                    ++p;
                std::from_chars(p, fin, e10);
            }
            exponente = e10 + 1;
            std::memcpy(buf, digitos, size_t(cifras));
        }

        // Keep the digits down to the last decimal, rounding half away.
        const int conservar = exponente + decimales;
        if (conservar < cifras) {
            if (conservar < 0) {
                cifras = 0;
            } else {
                const bool arriba = buf[conservar] >= '5';
                cifras = conservar;
                if (arriba) {
                    int i = conservar - 1;
                    while (i >= 0 && buf[i] == '9')
                        --i;
                    if (i < 0) {
                        buf[0] = '1';
                        cifras = 1;
                        ++exponente;
                    } else {
                        ++buf[i];
                        cifras = i + 1;
                    }
                }
            }
        }
        while (cifras > 0 && buf[cifras - 1] == '0')
            --cifras;
    }
    auto digito = [&](int i) { return i >= 0 && i < cifras ? char16_t(buf[i]) : u'0'; };

    QString texto;
    texto.reserve(std::max(exponente, 1) + decimales + int(pStSeparador.size()) + 1);
    // An amount that rounds to zero carries no sign.
    if (std::signbit(pExNumero) && cifras > 0)
        texto += u'-';
    if (cifras == 0 || exponente <= 0)
        texto += u'0';
    else
        for (int i = 0; i < exponente; ++i)
            texto += QChar(digito(i));
    if (decimales > 0) {
        texto += pStSeparador;
        for (int i = 0; i < decimales; ++i)
            texto += QChar(digito(exponente + i));
    }
    return texto;
}

QString TDtmGnLibre::CorregirLongitud(int16_t pSmLongitud, const QString &pStCadena, QChar pChTruncamiento,
                                      QChar pChRelleno, QChar pChJustificacion) const
{
    const qsizetype largo = pStCadena.size();
    if (largo == pSmLongitud)
        return pStCadena;
    if (pSmLongitud <= 0)
        return {};
    if (largo > pSmLongitud) {
        if (pChTruncamiento == u'D')
            return pStCadena.left(pSmLongitud);
        if (pChTruncamiento == u'I')
            return pStCadena.right(pSmLongitud);
        return {};
    }
    const QString relleno(pSmLongitud - largo, pChRelleno);
    if (pChJustificacion == u'D')
        return relleno + pStCadena;
    if (pChJustificacion == u'I')
        return pStCadena + relleno;
    return {};
}

QString TDtmGnLibre::FormatearFecha(TDateTime pTDFecha, const QString &pStFormato) const
{
    return FormatDateTime(pStFormato.toLower(), pTDFecha);
}

bool TDtmGnLibre::EsNumero(const Variant &pVrNumero) const
{
    try {
        (void)pVrNumero.toDouble();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

TArrayPalabras TDtmGnLibre::SepararPalabras(const QString &pStFrase) const
{
    TArrayPalabras palabras;
    QString palabra;
    // A word made only of blanks and control characters is no word.
    auto cerrar = [&] {
        for (QChar c : palabra) {
            if (c.unicode() > 0x20) {
                palabras.append(palabra);
                break;
            }
        }
        palabra.clear();
    };
    for (QChar c : pStFrase) {
        if (c == u' ')
            cerrar();
        else
            palabra += c;
    }
    cerrar();
    return palabras;
}

TArrayVar TDtmGnLibre::IntersecRangNum(const Variant &pVrRango1Izq, const Variant &pVrRango1Der,
                                       const Variant &pVrRango2Izq, const Variant &pVrRango2Der) const
{
    Variant izquierda;
    if (EsAbierto(pVrRango1Izq))
        izquierda = EsAbierto(pVrRango2Izq) ? Variant::null() : pVrRango2Izq;
    else if (EsAbierto(pVrRango2Izq))
        izquierda = pVrRango1Izq;
    else
        izquierda = Comparar(pVrRango1Izq, pVrRango2Izq) > 0 ? pVrRango1Izq : pVrRango2Izq;

    Variant derecha;
    if (EsAbierto(pVrRango1Der))
        derecha = EsAbierto(pVrRango2Der) ? Variant::null() : pVrRango2Der;
    else if (EsAbierto(pVrRango2Der))
        derecha = pVrRango1Der;
    else
        derecha = Comparar(pVrRango1Der, pVrRango2Der) < 0 ? pVrRango1Der : pVrRango2Der;

    if (!izquierda.isNull() && !derecha.isNull() && Comparar(izquierda, derecha) > 0)
        return {Variant::null(), Variant::null()};
    return {izquierda, derecha};
}

QString TDtmGnLibre::RutaTextosIni()
{
    const QString ruta = qEnvironmentVariable("VGN_TEXTOS_INI");
    if (!ruta.isEmpty())
        return ruta;
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Velmo\\Version\\Textos.ini");
#else
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/vgn/Textos.ini");
#endif
}

QString TDtmGnLibre::FechaServidor(TDateTime pDTFecha) const
{
    const QString formato =
        IniFile(RutaTextosIni()).ReadString(QStringLiteral("FormatoFechaServidor"), QStringLiteral("Formato"), {});
    if (formato.isEmpty())
        throw Exception(QStringLiteral("No se ha configurado un formato para fecha de servidor"));
    return FormatDateTime(formato, pDTFecha);
}

int16_t TDtmGnLibre::VersionMSSQL() const
{
    constexpr int16_t porDefecto = 65;
    const QString texto =
        IniFile(RutaTextosIni()).ReadString(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), QStringLiteral("65"));
    int32_t version = 0;
    if (!TryStrToInt(texto, version) || version < INT16_MIN || version > INT16_MAX)
        return porDefecto;
    return static_cast<int16_t>(version);
}
