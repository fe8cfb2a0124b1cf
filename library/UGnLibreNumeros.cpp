// Rounding of payroll amounts, the pieces of flat-file records (fixed-width
// texts, amounts with an explicit separator), and the two readers of the
// suite's text-settings file.

#include "UGnLibre.h"

#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Formatting.h"
#include "platform/core/IniFile.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <compare>

using namespace platform;

namespace {

// "0", "0.0", "0.00", ...: the pictures of flat-file amounts, built once
// for the usual counts of decimals.
QString PatronDecimales(int16_t decimales)
{
    static const std::array<QString, 9> frecuentes = [] {
        std::array<QString, 9> p;
        for (int i = 0; i < int(p.size()); ++i)
            p[i] = i == 0 ? QStringLiteral("0") : QStringLiteral("0.") + QString(i, u'0');
        return p;
    }();
    if (decimales < int16_t(frecuentes.size()))
        return frecuentes[decimales];
    return QStringLiteral("0.") + QString(decimales, u'0');
}

// Flat files carry their own separator: the regional one never enters.
const FormatSettings &PuntoDecimal()
{
    static const FormatSettings fs = FormatSettings::invariant();
    return fs;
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
    // The whole amount goes through one picture, so the last digit is rounded
    // exactly as every other amount text of the suite is, and a fraction that
    // rounds up carries into the whole part by itself. The picture works on
    // the magnitude with a fixed point; sign and separator are put in after.
    const int16_t decimales = std::max<int16_t>(pSmDecimales, 0);
    QString texto = FormatFloat(PatronDecimales(decimales), std::fabs(pExNumero), PuntoDecimal());
    if (decimales > 0) {
        const auto punto = texto.indexOf(u'.');
        if (punto >= 0)
            texto.replace(punto, 1, pStSeparador);
    }
    if (std::signbit(pExNumero) && std::any_of(texto.cbegin(), texto.cend(), [](QChar c) {
            return c >= u'1' && c <= u'9';
        }))
        texto.prepend(u'-');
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
