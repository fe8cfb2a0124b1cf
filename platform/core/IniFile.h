#pragma once
// Reading of INI-style settings files. Sections and keys match without regard
// to letter case; the file is read afresh on every call, so a change on disk
// is seen at once. A missing file or key answers the default.

#include <QString>
#include <QStringList>

namespace platform {

class IniFile {
public:
    explicit IniFile(QString fileName);
    const QString &fileName() const { return fileName_; }

    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    int32_t ReadInteger(const QString &section, const QString &key, int32_t defaultValue) const;
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    QStringList ReadSection(const QString &section) const; // the keys, in file order
    QStringList ReadSections() const;

private:
    QString fileName_;
};

} // namespace platform
