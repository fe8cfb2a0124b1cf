// Writes the server's settings, as the program knows them, into the README
// between its two markers (or prints them when no file is named), so that
// the README's table never drifts from the settings themselves:
//   vgn_settings_table README.md

#include "server/Config.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char **argv)
{
    const QString table = vgn::server::settingsMarkdownTable();
    if (argc < 2) {
        std::fputs(table.toUtf8().constData(), stdout);
        return 0;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vgn_settings_table: cannot read %s\n", argv[1]);
        return 1;
    }
    QString text = QString::fromUtf8(in.readAll());
    in.close();
    const QString begin = QLatin1String(vgn::server::kSettingsTableBegin);
    const QString end = QLatin1String(vgn::server::kSettingsTableEnd);
    const qsizetype from = text.indexOf(begin);
    const qsizetype to = from < 0 ? -1 : text.indexOf(end, from);
    if (to < 0) {
        std::fprintf(stderr, "vgn_settings_table: %s has no settings table markers\n", argv[1]);
        return 1;
    }
    text.replace(from + begin.size(), to - from - begin.size(), u'\n' + table);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit()) {
        std::fprintf(stderr, "vgn_settings_table: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
