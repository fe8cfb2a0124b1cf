// Rounding of payroll amounts, the pieces of flat-file records (fixed-width
// texts, amounts with an explicit separator), and the two readers of the
// suite's text-settings file.

#include "UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Formatting.h"
#include "platform/core/IniFile.h"

#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>

using namespace platform;

namespace {

bool EsAbierto(const Variant &v)
{
    return v.isNull() || v.isEmpty();
}

std::partial_ordering Comparar(const Variant &a, const Variant &b)
{
    const auto orden = a <=> b;
    if (orden == std::partial_ordering::unordered)
        throw EVariantError(
            QStringLiteral("Los límites %1 y %2 no se pueden comparar en IntersecRangNum").arg(a.toString(), b.toString()));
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
    throw Exception(
        QStringLiteral("Tipo de redondeo inválido para la función RedondearValor: %1").arg(static_cast<int>(pTipoRedondeo)));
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

namespace {

// 10^n in extended precision: exact up to 10^27 (5^27 still fits the 64-bit
// mantissa), the nearest extended value beyond.
long double PotenciaDiez(int n)
{
    static const auto exactas = [] {
        std::array<long double, 28> p{};
        long double v = 1;
        for (long double &e : p) {
            e = v;
            v *= 10;
        }
        return p;
    }();
    return n < int(exactas.size()) ? exactas[size_t(n)] : std::pow(10.0L, static_cast<long double>(n));
}

// The largest power of ten whose multiple of a fraction below one stays an
// extended value.
constexpr int kMaxPotencia = std::numeric_limits<long double>::max_exponent10 - 1;

// x >= 0 with the picture "0": rounded half away from zero to a whole
// number. From 10^18 on the picture falls back to the general form
// ("5E19"), which is no amount; there its 18 significant digits are written
// out in full instead, the places beyond them as zeros.
QString EnCifras(long double x)
{
    // Flat files carry amounts by the hundred thousand: the common case is
    // answered without the picture. Below 10^18 a whole number is its own
    // 18 digits; otherwise the picture's answer is plain whenever the rest
    // lies farther from one half than its 18-digit rounding reaches.
    if (x < 1e18L) {
        static const auto margenes = [] {
            std::array<long double, 18> m{}; // 10^(d - 17) for d digits
            for (size_t d = 0; d < m.size(); ++d)
                m[d] = std::pow(10.0L, static_cast<long double>(int(d) - 17));
            return m;
        }();
        const auto k = static_cast<uint64_t>(x);
        const long double resto = x - static_cast<long double>(k); // exact
        if (resto == 0)
            return QString::number(k);
        size_t d = 0;
        for (uint64_t v = k; v != 0; v /= 10)
            ++d;
        if (d < margenes.size() && (resto >= 0.5L || 0.5L - resto > margenes[d]))
            return QString::number(resto >= 0.5L ? k + 1 : k);
    }
    QString texto = FormatFloat(QStringLiteral("0"), x);
    if (!texto.contains(u'E'))
        return texto;
    // "d.ddddddddddddddddde+x"
    const QString cientifico = FormatFloat(QStringLiteral("0.00000000000000000E+0"), x, FormatSettings::invariant());
    const qsizetype e = cientifico.indexOf(u'E');
    const int exponente = cientifico.mid(e + 1).toInt();
    texto = cientifico.left(1) + cientifico.mid(2, e - 2);
    if (texto.size() < exponente + 1)
        texto += QString(exponente + 1 - texto.size(), u'0');
    return texto;
}

} // namespace

QString TDtmGnLibre::FormatearNumero(long double pExNumero, const QString &pStSeparador, int16_t pSmDecimales) const
{
    if (!std::isfinite(pExNumero))
        throw EConvertError(QStringLiteral("El importe no es un número válido para la función FormatearNumero"));
    const QString cero = QStringLiteral("0");
    // The digits are written from the magnitude, and one '-' goes in front of
    // the whole amount when it shows a digit other than zero.
    const long double magnitud = std::fabs(pExNumero);
    const long double entero = std::trunc(magnitud);
    const long double fraccion = magnitud - entero; // exact
    const int n = pSmDecimales;

    QString digitos;
    bool lleva = false; // the fraction rounded up to a whole unit
    if (n <= 0) {
        // No decimals asked for: the fraction only decides whether the
        // whole part goes one up, and no separator is written.
        lleva = EnCifras(fraccion) != cero;
    } else {
        const int potencia = std::min(n, kMaxPotencia);
        digitos = EnCifras(fraccion * PotenciaDiez(potencia));
        // Further decimals are zeros: the picture's 18 significant digits
        // end long before (for any fraction above 10^-4913).
        if (potencia < n)
            digitos += QString(n - potencia, u'0');
        if (digitos.size() > n) {
            // Rounded up to 10^n: a unit more, and n zeros.
            lleva = true;
            digitos = QString(n, u'0');
        } else if (digitos == cero || digitos.size() < n) {
            digitos = CorregirLongitud(pSmDecimales, digitos, u'D', u'0', u'D');
        }
    }
    // A fraction exists only below 2^63, where one more is still exact.
    const QString enteros = EnCifras(lleva ? entero + 1 : entero);
    const auto conDigito = [](const QString &t) {
        return std::any_of(t.cbegin(), t.cend(), [](QChar c) { return c >= u'1' && c <= u'9'; });
    };
    const bool signo = std::signbit(pExNumero) && (conDigito(enteros) || conDigito(digitos));
    QString texto;
    texto.reserve(enteros.size() + pStSeparador.size() + digitos.size() + 1);
    if (signo)
        texto += u'-';
    texto += enteros;
    if (n > 0) {
        texto += pStSeparador;
        texto += digitos;
    }
    return texto;
}

QString TDtmGnLibre::CorregirLongitud(int16_t pSmLongitud, const QString &pStCadena, QChar pChTruncamiento, QChar pChRelleno,
                                      QChar pChJustificacion) const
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

TArrayVar TDtmGnLibre::IntersecRangNum(const Variant &pVrRango1Izq, const Variant &pVrRango1Der, const Variant &pVrRango2Izq,
                                       const Variant &pVrRango2Der) const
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
    // $XDG_CONFIG_HOME, or ~/.config when it is unset or empty.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/vgn/Textos.ini");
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
