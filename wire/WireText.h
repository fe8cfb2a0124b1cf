#pragma once
// Text between the contract's strings (UTF-8 bytes in std::string) and
// QString, the one conversion both tiers use. Kept apart from WireValue.h so
// that a file that only moves text needs no generated code.

#include <QByteArray>
#include <QString>
#include <string>

namespace vgn::wire {

inline QString qstr(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

} // namespace vgn::wire
