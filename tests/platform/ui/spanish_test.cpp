// The desktop in Spanish on a system without regional settings: the test
// program runs itself again under LANG=C.UTF-8, where the (otherwise
// disabled) cases of SpanishDesktopUnderC check what the operator sees.
#include "platform/core/DateTime.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Formatting.h"
#include "platform/ui/Application.h"
#include "platform/ui/Spanish.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

using namespace platform;

namespace {

const char *kInner = "VGN_SPANISH_UNDER_C";

TEST(SpanishDesktop, RegionalSettingsOfASystemWithoutThem)
{
    struct Case {
        QLocale system;
        QLocale expected;
    } cases[] = {
        {QLocale::c(), QLocale(QLocale::Spanish, QLocale::Colombia)},
        {QLocale(QLocale::Spanish, QLocale::Mexico), QLocale(QLocale::Spanish, QLocale::Mexico)},
        {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::English, QLocale::UnitedStates)},
    };
    const QLocale saved;
    for (const Case &c : cases) {
        EXPECT_EQ(UseRegionalLocale(c.system), c.expected) << c.system.name().toStdString();
        EXPECT_EQ(QLocale(), c.expected);
    }
    QLocale::setDefault(saved);
    const FormatSettings fromC = FormatSettings::fromSystem(QLocale::c());
    EXPECT_EQ(fromC, FormatSettings::spanishColombia());
    EXPECT_EQ(fromC.ShortDateFormat, QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(fromC.DecimalSeparator, u',');
    EXPECT_EQ(fromC.ThousandSeparator, u'.');
    // A system that has regional settings keeps them.
    EXPECT_EQ(FormatSettings::fromSystem(QLocale(QLocale::English, QLocale::UnitedStates)).DecimalSeparator, u'.');
}

TEST(SpanishDesktop, UnderTheCLocaleDatesNumbersAndButtonsAreSpanish)
{
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.insert(QString::fromLatin1(kInner), QStringLiteral("1"));
    inner.setProcessEnvironment(env);
    inner.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SpanishDesktopUnderC.*"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(inner.waitForFinished(120000));
    const QString out = QString::fromUtf8(inner.readAllStandardOutput() + inner.readAllStandardError());
    EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << out.toStdString();
}

class SpanishDesktopUnderC : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty(kInner))
            << "run by SpanishDesktop.UnderTheCLocaleDatesNumbersAndButtonsAreSpanish";
        ASSERT_EQ(QLocale::system().language(), QLocale::C);
    }
};

TEST_F(SpanishDesktopUnderC, DISABLED_DatesAndNumbersFollowSpanishColombia)
{
    // The process-wide settings, as every date and number text reads them.
    const FormatSettings &fs = formatSettings();
    EXPECT_EQ(fs.ShortDateFormat, QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(fs.DecimalSeparator, u',');
    EXPECT_EQ(fs.ThousandSeparator, u'.');
    EXPECT_EQ(DateToStr(EncodeDate(2026, 12, 25)), QStringLiteral("25/12/2026"));
    EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 1234567.5), QStringLiteral("1.234.567,50"));
}

TEST_F(SpanishDesktopUnderC, DISABLED_MessageBoxButtonsAreSpanish)
{
    UseRegionalLocale();
    ASSERT_TRUE(LoadSpanishTranslations()) << "Qt's Spanish translations (qt6-translations-l10n) are not installed";
    struct Case {
        uint32_t flags;
        QStringList buttons;
    } cases[] = {
        {MB_OK, {"Aceptar"}},
        {MB_OKCANCEL, {"Aceptar", "Cancelar"}},
        {MB_YESNO, {"Sí", "No"}},
    };
    for (const Case &c : cases) {
        QStringList seen;
        // The real box, as the operator sees it; read and closed once shown.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton *b : box->buttons())
                seen << b->text().remove(u'&');
            box->buttons().front()->click();
        });
        Application().MessageBox(QStringLiteral("¿Continuar?"), QStringLiteral("Prueba"), c.flags);
        seen.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(seen, expected);
    }
}

} // namespace
