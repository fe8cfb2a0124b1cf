// Qt's texts in Spanish as read in Colombia: the program's own catalog,
// asked before Qt's Spanish, gives the print dialog's texts that Qt's catalog
// leaves in English and says "archivo" where Qt's says "fichero"; Qt's other
// Spanish texts stay as they were.
#include "hostapp/ColombianSpanish.h"

#include "platform/ui/Spanish.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace {

class ColombianSpanish : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::LoadSpanishTranslations()) << "Qt's Spanish translations (qt6-translations-l10n) are not installed";
        ASSERT_TRUE(vgnhost::LoadColombianSpanish());
        ASSERT_TRUE(vgnhost::LoadColombianSpanish()); // once per process, and still true
    }
};

TEST_F(ColombianSpanish, QtsTextsReadAsInColombia)
{
    struct Texto {
        const char *contexto;
        const char *fuente;
        const char *esperado;
    } textos[] = {
        // Left in English by Qt's Spanish.
        {"QPrintSettingsOutput", "Pages", "Páginas"},
        {"QPrintSettingsOutput", "Double Sided Printing", "Impresión a doble cara"},
        {"QPrintSettingsOutput", "Long side binding", "Encuadernación por el lado largo"},
        {"QPrintSettingsOutput", "Short side binding", "Encuadernación por el lado corto"},
        {"QPrintDialog", "Invalid Pages Definition", "Definición de páginas no válida"},
        // "fichero" in Qt's Spanish.
        {"QFileDialog", "File &name:", "&Nombre de archivo:"},
        {"QFileDialog", "Files of type:", "Archivos de tipo:"},
        {"QFileDialog", "All Files (*)", "Todos los archivos (*)"},
        {"QFileDialog", "%1 already exists.\nDo you want to replace it?", "El archivo %1 ya existe.\n¿Desea reemplazarlo?"},
        {"QPrintDialog", "Print To File ...", "Imprimir a archivo..."},
        {"QPrintWidget", "Output &file:", "&Archivo de salida:"},
        {"QFileSystemModel", "Invalid filename", "Nombre de archivo no válido"},
        // Qt's own Spanish where it already reads well.
        {"QPrintDialog", "Print", "Imprimir"},
        {"QPrintSettingsOutput", "Copies:", "Copias:"},
        {"QFileDialog", "Save As", "Guardar como"},
    };
    for (const Texto &t : textos) {
        SCOPED_TRACE(t.fuente);
        EXPECT_EQ(QCoreApplication::translate(t.contexto, t.fuente).toStdString(), std::string(t.esperado));
    }
}

TEST_F(ColombianSpanish, ThePrintAndFileDialogsShowThem)
{
    QPrinter printer;
    QPrintDialog impresion(&printer);
    const auto *paginas = impresion.findChild<QRadioButton *>(QStringLiteral("pagesRadioButton"));
    ASSERT_NE(paginas, nullptr);
    EXPECT_EQ(paginas->text(), QStringLiteral("Páginas"));
    const auto *dobleCara = impresion.findChild<QGroupBox *>(QStringLiteral("duplex"));
    ASSERT_NE(dobleCara, nullptr);
    EXPECT_EQ(dobleCara->title(), QStringLiteral("Impresión a doble cara"));
    const auto *ladoLargo = impresion.findChild<QRadioButton *>(QStringLiteral("duplexLong"));
    ASSERT_NE(ladoLargo, nullptr);
    EXPECT_EQ(ladoLargo->text(), QStringLiteral("Encuadernación por el lado largo"));

    QFileDialog archivos;
    archivos.setOption(QFileDialog::DontUseNativeDialog);
    const auto *nombre = archivos.findChild<QLabel *>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(nombre, nullptr);
    EXPECT_EQ(nombre->text(), QStringLiteral("&Nombre de archivo:"));
    const auto *tipo = archivos.findChild<QLabel *>(QStringLiteral("fileTypeLabel"));
    ASSERT_NE(tipo, nullptr);
    EXPECT_EQ(tipo->text(), QStringLiteral("Archivos de tipo:"));
}

} // namespace
